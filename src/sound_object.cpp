#include "sound_object.h"

#include <algorithm>
#include <iterator>

namespace {

// The size codes 0 to 4 of a property: the value's size in bytes. Codes 5,
// 6 and 7 give it in the next 1, 2 or 4 bytes.
constexpr uint8_t FixedValueSizes[] = {1, 2, 4, 12, 16};

// The property types that the walk treats apart: a bool's value is its
// array flag, with no bytes of its own; a struct names its struct.
constexpr uint8_t BoolProperty = 3;
constexpr uint8_t StructProperty = 10;

// The layouts of a sound object that real packages show, tried in this
// order. Version and licensee do not tell them apart (SWAT 4 and UT2003
// share licensee 27); above version 61 the end offset does: the 4 bytes
// just before the data's size are the absolute offset where the data ends,
// right in every real sound above 61. Laid out otherwise, the same bytes
// give an end offset that is not where the data ends. At version 61 and
// below only the first layout exists, without an end offset.
struct TSoundLayout {
    uint8_t LeadingBytes;       // skipped before the properties
    uint8_t BytesAfterFileType; // skipped between the file type and the end offset
};

constexpr TSoundLayout SoundLayouts[] = {
    // Properties from the object's first byte to "None", the file type, the
    // end offset, the size, the data: every sound of DMatch.uax and
    // VRikers.uax (Unreal, version 61, without the end offset),
    // LadderSounds.uax (Tactical Ops, 66), Activates.uax (an Unreal
    // Tournament server, 69) and Potions.uax (Shrek 2, 126).
    {0, 0},
    // A 4-byte value between the file type and the end offset, the float
    // 1.0 in every real sound: PlayerSounds.uax, DistantBooms.uax and
    // AnnouncerAssault_DEMO.uax (UT2004, 127, licensee 29), and
    // BD_MP5SD_S.uax (Killing Floor, 128, licensee 29).
    {0, 4},
    // 12 bytes before the properties (03 00 00 00 00 00 00 00 01 00 00 00
    // in every real sound), then as the first: SW_FR.uax (SWAT 4, 129,
    // licensee 27). Read from the object's first byte, its properties would
    // name "Core".
    {12, 0},
    // 24 bytes between the file type and the end offset: a zero word, the
    // sound's length in seconds (a float), its sample frames, bits per
    // sample, channels and sample rate, which agree with the RIFF header of
    // every real sound: Ch6WizardCard.uax and FootSteps.uax (a game of
    // 2002, version 83, licensee 0). With no bytes or 4 bytes there, their
    // end offsets do not hold.
    {0, 24},
};

// How many layouts a package of `version` may lay its sounds out in.
size_t SoundLayoutsOf(uint16_t version) {
    return version > LastVersionWithShortObjectHeader ? std::size(SoundLayouts) : 1;
}

// A sound object's properties, file type and size rarely take more bytes
// than this; the refill before them asks for no more, so that the data
// after them, which is copied straight from the file, is not read twice.
constexpr size_t SoundLeadingBytes = 64;

// A name index read at the cursor, looked up in the name table.
TOutcome ReadNameIndex(TPackageFile& file, const TPackageTables& tables, std::string_view& name) {
    int32_t index = ReadCompactIndex(file);
    if (file.Failed)
        return ReadOutcome(file);
    return FindName(tables, index, name) ? TOutcome::Done : TOutcome::CorruptTables;
}

// A little-endian value of `width` bytes (1, 2 or 4) read at the cursor.
uint32_t ReadLittleEndian(TPackageFile& file, size_t width) {
    uint8_t raw[4] = {0, 0, 0, 0};
    ReadPackageBytes(file, raw, width);
    return Le32(raw);
}

// Reads one tagged property after its name, and skips its value.
TOutcome SkipProperty(TPackageFile& file, const TPackageTables& tables) {
    uint8_t info = 0;
    ReadPackageBytes(file, &info, 1);
    if (file.Failed)
        return ReadOutcome(file);
    uint8_t type = info & 0x0F;
    uint8_t sizeCode = (info >> 4) & 0x07;
    bool arrayFlag = (info & 0x80) != 0;
    if (type == StructProperty) {
        std::string_view structName;
        TOutcome outcome = ReadNameIndex(file, tables, structName);
        if (outcome != TOutcome::Done)
            return outcome;
    }
    uint32_t valueSize = 0;
    if (sizeCode < sizeof FixedValueSizes)
        valueSize = FixedValueSizes[sizeCode];
    else
        valueSize = ReadLittleEndian(file, sizeCode == 5 ? 1 : sizeCode == 6 ? 2 : 4);
    // An array index: one byte whose top bit is clear, or two bytes when its
    // top bits are 10, or four when they are 11.
    if (arrayFlag && type != BoolProperty) {
        uint8_t first = 0;
        ReadPackageBytes(file, &first, 1);
        if ((first & 0x80) != 0)
            SkipPackageBytes(file, (first & 0x40) != 0 ? 3 : 1);
    }
    if (type != BoolProperty)
        SkipPackageBytes(file, valueSize);
    return file.Failed ? ReadOutcome(file) : TOutcome::Done;
}

// Reads a sound object laid out as `layout` from the cursor, its first
// byte, up to its data; with `endOffset`, its end offset must be where the
// data ends. On Done the cursor stands at the data.
TOutcome TrySoundLayout(TPackageFile& file, const TPackageTables& tables,
                        const TSoundLayout& layout, bool endOffset, TSoundObject& sound) {
    SkipPackageBytes(file, layout.LeadingBytes);
    // Each property takes at least two bytes, so the walk ends within the
    // object whatever it holds.
    for (;;) {
        std::string_view name;
        TOutcome outcome = ReadNameIndex(file, tables, name);
        if (outcome != TOutcome::Done)
            return outcome;
        if (name == "None")
            break;
        outcome = SkipProperty(file, tables);
        if (outcome != TOutcome::Done)
            return outcome;
    }
    TOutcome outcome = ReadNameIndex(file, tables, sound.FileType);
    if (outcome != TOutcome::Done)
        return outcome;
    SkipPackageBytes(file, layout.BytesAfterFileType);
    const uint32_t end = endOffset ? ReadLittleEndian(file, 4) : 0;
    sound.Size = ReadCompactIndex(file);
    if (file.Failed)
        return ReadOutcome(file);
    // Computed in 64 bits, where a negative size cannot wrap.
    if (endOffset && static_cast<int64_t>(file.Position) + sound.Size != static_cast<int64_t>(end))
        return TOutcome::UnknownSoundLayout;
    return TOutcome::Done;
}

} // namespace

uint64_t SoundWalkBudget(const TPackageFile& file, const TPackageHeader& header) {
    return file.Size * SoundLayoutsOf(header.Version);
}

TOutcome ReadSoundObject(TPackageFile& file, const TPackageTables& tables,
                         const TExportTableItem& item, TSoundObject& sound, uint64_t& walkLeft) {
    sound = TSoundObject{};
    if (item.SerialOffset < 0 || item.SerialSize < 0)
        return TOutcome::ReadFailed;
    const uint64_t start = static_cast<uint64_t>(item.SerialOffset);
    const uint64_t size = static_cast<uint64_t>(item.SerialSize);
    const size_t layouts = SoundLayoutsOf(tables.Header.Version);
    const bool endOffset = tables.Header.Version > LastVersionWithShortObjectHeader;
    TOutcome firstFailure = TOutcome::Done;
    for (size_t n = 0; n < layouts; ++n) {
        SeekPackageBeforeBlock(file, start,
                               static_cast<size_t>(std::min<uint64_t>(size, SoundLeadingBytes)));
        // The try stops at the object's end, and at what is left of the
        // package's walks: objects that overlap cannot make every sound
        // walk the same long run of properties again.
        file.End = start + std::min(size, walkLeft);
        TOutcome outcome = TrySoundLayout(file, tables, SoundLayouts[n], endOffset, sound);
        walkLeft -= file.Position - start;
        if (outcome == TOutcome::Done) {
            file.End = start + size;
            return TOutcome::Done;
        }
        if (file.NoMemory)
            return TOutcome::NoMemory;
        if (n == 0)
            firstFailure = outcome;
        // The next layout reads the object afresh.
        file.Failed = false;
    }
    sound = TSoundObject{};
    file.Failed = true;
    return firstFailure;
}
