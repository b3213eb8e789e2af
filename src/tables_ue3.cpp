#include "tables_ue3.h"

#include "package_reader.h"

namespace {

// The versions at which the third generation's header and tables gain a
// field. The real packages prove those around them: version 512
// (DM-FirstMap_2_LOC_int.upk) has the depends offset and an export's
// component map, but neither the thumbnail table nor the GUID table;
// versions 820 to 868 (EngineSounds_820.upk, FemaleVoice1_SouthAfrican_SF.upk,
// A_Weapon_Pistol.upk, EngineSounds.upk, MutatH0r_Content.upk) have both
// tables and no component map. Every field from the generations'
// per-generation net object count to an export's own package flags is
// there in all of them.
constexpr uint16_t FirstVersionWithFolderName = 269;
constexpr uint16_t FirstVersionWithNetObjects = 322;
constexpr uint16_t FirstVersionWithCookerVersion = 277;
constexpr uint16_t FirstVersionWithCompression = 334;
constexpr uint16_t FirstVersionWithDependsOffset = 415;
constexpr uint16_t FirstVersionWithExportPackageFlags = 475;
constexpr uint16_t FirstVersionWithoutComponentMap = 543;
constexpr uint16_t FirstVersionWithThumbnails = 584;
constexpr uint16_t FirstVersionWithGuidTable = 623;

// A name's text is at most this many characters, as the engine limits it;
// a longer count is a damaged table, not a reason to read further.
constexpr uint32_t MaxNameCharacters = 1024;

// Skips `count` entries of `size` bytes each, computed in 64 bits so that a
// hostile count cannot wrap; a skip past the file's end fails the cursor.
void SkipEntries(TPackageFile& file, uint32_t count, uint32_t size) {
    SkipPackageBytes(file, static_cast<uint64_t>(count) * size);
}

// Skips a counted string: single bytes for a positive count, UTF-16 units
// for a negative one.
void SkipCountedString(TPackageFile& file) {
    const auto count = static_cast<int32_t>(ReadPackageU32(file));
    if (count >= 0)
        SkipPackageBytes(file, static_cast<uint64_t>(count));
    else
        SkipPackageBytes(file, 2 * (0 - static_cast<uint64_t>(static_cast<int64_t>(count))));
}

// The longest name entry: the count, the text in UTF-16, the flag word.
constexpr size_t MaxNameEntry = 4 + size_t{2} * MaxNameCharacters + 8;

TOutcome DecodeName(TPackageFile& file, TNameTable& names) {
    size_t have = ReadAhead(file, MaxNameEntry);
    if (have < 4)
        return Short(file);
    const uint8_t* at = AheadBytes(file);
    const auto count = static_cast<int32_t>(Le32(at));
    const bool wide = count < 0;
    const uint64_t characters = wide ? 0 - static_cast<uint64_t>(static_cast<int64_t>(count))
                                     : static_cast<uint64_t>(count);
    if (characters > MaxNameCharacters)
        return Short(file);
    const size_t textBytes = static_cast<size_t>(characters) * (wide ? 2 : 1);
    const size_t used = 4 + textBytes + 8;
    if (used > have)
        return Short(file);
    const uint32_t flags = Le32(at + 4 + textBytes);
    bool stored = false;
    if (!wide) {
        stored = StoreName(names, at + 4, textBytes, have - 4, flags);
    } else {
        // Each UTF-16 unit becomes one byte: itself below 0x100, '?' above
        // (the names the tool prints and writes are byte strings).
        uint8_t text[MaxNameCharacters];
        for (size_t i = 0; i < characters; ++i) {
            const uint16_t unit = Le16(at + 4 + 2 * i);
            text[i] = unit < 0x100 ? static_cast<uint8_t>(unit) : static_cast<uint8_t>('?');
        }
        stored = StoreName(names, text, static_cast<size_t>(characters),
                           static_cast<size_t>(characters), flags);
    }
    if (!stored)
        return TOutcome::NoMemory;
    file.Position += used;
    return TOutcome::Done;
}

// An import: the class's package and the class (names of 8 bytes), the
// outer, the object's name.
constexpr size_t ImportEntrySize = 28;

TOutcome DecodeImport(TPackageFile& file, TTableEntries<TImportTableItem>& items) {
    TImportTableItem* item = NewEntrySlot(items);
    if (item == nullptr)
        return TOutcome::NoMemory;
    if (ReadAhead(file, ImportEntrySize) < ImportEntrySize)
        return Short(file);
    const uint8_t* at = AheadBytes(file);
    item->ClassPackage = static_cast<int32_t>(Le32(at));
    item->ClassName = static_cast<int32_t>(Le32(at + 8));
    item->PackageIndex = static_cast<int32_t>(Le32(at + 16));
    item->ObjectName = static_cast<int32_t>(Le32(at + 20));
    item->ObjectNumber = static_cast<int32_t>(Le32(at + 24));
    file.Position += ImportEntrySize;
    KeepEntrySlot(items);
    return TOutcome::Done;
}

// An export's leading fields: class, super, outer, the name (8 bytes), the
// archetype, 64-bit object flags, the serial size and offset.
constexpr size_t ExportLeadingSize = 40;

TOutcome DecodeExport(TPackageFile& file, uint16_t version,
                      TTableEntries<TExportTableItem>& items) {
    TExportTableItem* item = NewEntrySlot(items);
    if (item == nullptr)
        return TOutcome::NoMemory;
    if (ReadAhead(file, ExportLeadingSize) < ExportLeadingSize)
        return Short(file);
    const uint8_t* at = AheadBytes(file);
    item->ClassIndex = static_cast<int32_t>(Le32(at));
    item->SuperIndex = static_cast<int32_t>(Le32(at + 4));
    item->PackageIndex = static_cast<int32_t>(Le32(at + 8));
    item->ObjectName = static_cast<int32_t>(Le32(at + 12));
    item->ObjectNumber = static_cast<int32_t>(Le32(at + 16));
    // The archetype at 20 plays no part here; of the 64-bit object flags
    // the low word is kept.
    item->ObjectFlags = static_cast<int32_t>(Le32(at + 24));
    item->SerialSize = static_cast<int32_t>(Le32(at + 32));
    item->SerialOffset = static_cast<int32_t>(Le32(at + 36));
    file.Position += ExportLeadingSize;
    // Before version 543 a map of components (a count, then 12 bytes each)
    // stands between the offset and the export flags.
    if (version < FirstVersionWithoutComponentMap)
        SkipEntries(file, ReadPackageU32(file), 12);
    SkipPackageBytes(file, 4); // the export flags
    if (version >= FirstVersionWithNetObjects) {
        SkipEntries(file, ReadPackageU32(file), 4); // net object counts
        SkipPackageBytes(file, 16);                 // the package's GUID
    }
    if (version >= FirstVersionWithExportPackageFlags)
        SkipPackageBytes(file, 4);
    if (file.Failed)
        return ReadOutcome(file);
    KeepEntrySlot(items);
    return TOutcome::Done;
}

} // namespace

TOutcome ReadUe3Header(TPackageFile& file, TPackageHeader& header) {
    const uint16_t version = header.Version;
    SeekPackage(file, 8);
    header.HeaderSize = ReadPackageU32(file);
    if (version >= FirstVersionWithFolderName)
        SkipCountedString(file);
    header.PackageFlags = ReadPackageU32(file);
    header.NameCount = ReadPackageU32(file);
    header.NameOffset = ReadPackageU32(file);
    header.ExportCount = ReadPackageU32(file);
    header.ExportOffset = ReadPackageU32(file);
    header.ImportCount = ReadPackageU32(file);
    header.ImportOffset = ReadPackageU32(file);
    if (version >= FirstVersionWithDependsOffset)
        SkipPackageBytes(file, 4);
    if (version >= FirstVersionWithGuidTable)
        SkipPackageBytes(file, 12); // the GUID table's offset and counts
    if (version >= FirstVersionWithThumbnails)
        SkipPackageBytes(file, 4);
    SkipPackageBytes(file, 16); // the package's GUID
    // The generations: a count, then each one's export and name counts and,
    // from version 322, its net object count.
    SkipEntries(file, ReadPackageU32(file), version >= FirstVersionWithNetObjects ? 12 : 8);
    SkipPackageBytes(file, 4); // the engine version
    if (version >= FirstVersionWithCookerVersion)
        SkipPackageBytes(file, 4);
    if (version >= FirstVersionWithCompression) {
        header.CompressionFlags = ReadPackageU32(file);
        header.ChunkCount = ReadPackageU32(file);
        header.ChunkTableOffset = file.Position;
        // Each chunk: its uncompressed offset and size, its compressed
        // offset and size.
        SkipEntries(file, header.ChunkCount, 16);
    }
    header.HeaderEnd = file.Position;
    if (file.Failed)
        return ReadOutcome(file);
    return TOutcome::Done;
}

TOutcome ReadUe3NameTable(TPackageFile& file, const TPackageHeader& header, TNameTable& names) {
    names = TNameTable{};
    return ReadTableFrame(file, header.NameCount, header.NameOffset,
                          [&] { return DecodeName(file, names); });
}

TOutcome ReadUe3ExportTable(TPackageFile& file, const TPackageHeader& header,
                            TTableEntries<TExportTableItem>& items) {
    ClearEntries(items);
    return ReadTableFrame(file, header.ExportCount, header.ExportOffset,
                          [&] { return DecodeExport(file, header.Version, items); });
}

TOutcome ReadUe3ImportTable(TPackageFile& file, const TPackageHeader& header,
                            TTableEntries<TImportTableItem>& items) {
    ClearEntries(items);
    return ReadTableFrame(file, header.ImportCount, header.ImportOffset,
                          [&] { return DecodeImport(file, items); });
}
