#include "sound_node_wave.h"

#include <algorithm>
#include <string_view>

namespace {

// A bool's value takes one byte from this version on, four before; a byte
// property names its enum from this one on. DM-FirstMap_2_LOC_int.upk
// (version 512) holds bools of 4 bytes; the packages of 820 to 868 have no
// bools or byte properties in their sounds, and are read as their versions
// say.
constexpr uint16_t FirstVersionWithByteBool = 673;
constexpr uint16_t FirstVersionWithEnumName = 633;

// Each block's flags, element count, size and offset.
constexpr uint64_t BlockHeadSize = 16;

// A name of 8 bytes (an index and a number) at the cursor, looked up.
TOutcome ReadName(TPackageFile& file, const TPackageTables& tables, std::string_view& name,
                  int32_t& number) {
    const auto index = static_cast<int32_t>(ReadPackageU32(file));
    number = static_cast<int32_t>(ReadPackageU32(file));
    if (file.Failed)
        return ReadOutcome(file);
    return FindName(tables, index, name) ? TOutcome::Done : TOutcome::CorruptTables;
}

// Walks the tagged properties up to "None" (with the number 0), skipping
// every value.
TOutcome SkipProperties(TPackageFile& file, const TPackageTables& tables) {
    const uint16_t version = tables.Header.Version;
    // Each property takes at least 24 bytes, so the walk ends within the
    // object whatever it holds.
    for (;;) {
        std::string_view name;
        int32_t number = 0;
        TOutcome outcome = ReadName(file, tables, name, number);
        if (outcome != TOutcome::Done)
            return outcome;
        if (name == "None" && number == 0)
            return TOutcome::Done;
        std::string_view type;
        outcome = ReadName(file, tables, type, number);
        if (outcome != TOutcome::Done)
            return outcome;
        const auto size = static_cast<int32_t>(ReadPackageU32(file));
        SkipPackageBytes(file, 4); // the array index
        // A struct's name, or from version 633 a byte property's enum name,
        // takes 8 bytes; a bool's value 1 or 4.
        if (type == "StructProperty" ||
            (type == "ByteProperty" && version >= FirstVersionWithEnumName))
            SkipPackageBytes(file, 8);
        else if (type == "BoolProperty")
            SkipPackageBytes(file, version >= FirstVersionWithByteBool ? 1 : 4);
        if (size < 0)
            return Short(file);
        SkipPackageBytes(file, static_cast<uint64_t>(size));
        if (file.Failed)
            return ReadOutcome(file);
    }
}

// Reads one block's head at the cursor and proves it; on Done the cursor
// stands after the block's bytes.
TOutcome ReadBlock(TPackageFile& file, uint64_t objectEnd, TWaveBlock& block) {
    if (file.Position > objectEnd || objectEnd - file.Position < BlockHeadSize)
        return TOutcome::UnknownSoundLayout;
    // Only the head goes through the buffer: the block's bytes are copied
    // straight from the file, and should not be read twice.
    const uint64_t bound = file.End;
    SeekPackageBeforeBlock(file, file.Position, BlockHeadSize);
    file.End = bound;
    const uint32_t flags = ReadPackageU32(file);
    const uint32_t count = ReadPackageU32(file);
    const uint32_t size = ReadPackageU32(file);
    const uint32_t offset = ReadPackageU32(file);
    if (file.Failed)
        return ReadOutcome(file);
    // Flags other than 0 would mean bytes stored elsewhere or compressed,
    // which no real sound holds; a size above INT32_MAX is a negative one.
    if (flags != 0 || count != size || size > static_cast<uint32_t>(INT32_MAX) ||
        offset != file.Position || objectEnd - file.Position < size)
        return TOutcome::UnknownSoundLayout;
    block.Offset = offset;
    block.Size = size;
    SkipPackageBytes(file, size);
    return file.Failed ? ReadOutcome(file) : TOutcome::Done;
}

} // namespace

uint64_t SoundNodeWaveWalkBudget(const TPackageFile& file) {
    return file.Size;
}

TOutcome ReadSoundNodeWave(TPackageFile& file, const TPackageTables& tables,
                           const TExportTableItem& item, TSoundNodeWave& wave, uint64_t& walkLeft) {
    wave = TSoundNodeWave{};
    if (item.SerialOffset < 0 || item.SerialSize < 0)
        return TOutcome::ReadFailed;
    const auto start = static_cast<uint64_t>(item.SerialOffset);
    const auto size = static_cast<uint64_t>(item.SerialSize);
    // A real object's net index and properties take a few hundred bytes;
    // the refill before them asks for no more, so that the sound after
    // them is not read twice.
    SeekPackageBeforeBlock(file, start, static_cast<size_t>(std::min<uint64_t>(size, 1024)));
    // The walk stops at the object's end, and at what is left of the
    // package's walks: objects that overlap cannot make every sound walk
    // the same long run of properties again.
    file.End = start + std::min(size, walkLeft);
    SkipPackageBytes(file, 4); // the net index
    TOutcome outcome = file.Failed ? ReadOutcome(file) : SkipProperties(file, tables);
    walkLeft -= std::min(walkLeft, file.Position - start);
    if (outcome != TOutcome::Done)
        return outcome;
    // The blocks are bounded by the object alone: their bytes are skipped,
    // never walked.
    file.End = start + size;
    outcome = ReadBlock(file, start + size, wave.Imported);
    if (outcome == TOutcome::Done)
        outcome = ReadBlock(file, start + size, wave.Compressed);
    if (outcome != TOutcome::Done)
        wave = TSoundNodeWave{};
    return outcome;
}
