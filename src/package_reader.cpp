#include "package_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace {

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// How many bytes of the buffer lie at and after the current position.
size_t Buffered(const TPackageFile& file) {
    // A position before the buffer wraps around to a distance past its end.
    uint64_t into = file.Position - file.BufferStart;
    return into < file.BufferFill ? file.BufferFill - static_cast<size_t>(into) : 0;
}

// Makes a buffer of `size` bytes that starts with the `keep` bytes at the
// current position. Its bytes are zeroed when it is made, so that reading
// past what the file gave never meets memory that was never written.
bool MakeBuffer(TPackageFile& file, size_t size, size_t keep) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]());
    if (!buffer) {
        file.NoMemory = true;
        file.Failed = true;
        return false;
    }
    if (keep > 0)
        memcpy(buffer.get(), AheadBytes(file), keep);
    file.Buffer = std::move(buffer);
    file.BufferSize = size;
    return true;
}

// The part of ReadAhead that reads: the unread bytes are moved to the front
// of the buffer, which grows first when `count` needs it, and the rest is
// filled from the file. It fills a whole buffer, or only what
// SeekPackageBeforeBlock announced, and never reads past the size the file
// had when it was opened: a request past the end would come back short and
// make the system read once more only to learn that the file has ended.
[[gnu::noinline]] size_t Refill(TPackageFile& file, size_t count) {
    size_t have = Buffered(file);
    size_t target = std::max(count, file.NextRefill > 0 ? file.NextRefill : PackageBufferSize);
    file.NextRefill = 0;
    uint64_t left = BytesLeft(file);
    if (left < target)
        target = static_cast<size_t>(left);
    // When the file has nothing more to give and the buffer has room for
    // `count` bytes here, the bytes stay where they are: a table read later
    // may lie just before them.
    if (have > 0 && target <= have &&
        file.BufferSize - static_cast<size_t>(file.Position - file.BufferStart) >= count)
        return have;
    size_t size = std::max(target, PackageBufferSize);
    if (size > file.BufferSize) {
        if (!MakeBuffer(file, size, have))
            return 0;
    } else if (have > 0 && file.Position != file.BufferStart) {
        memmove(file.Buffer.get(), AheadBytes(file), have);
    }
    file.BufferStart = file.Position;
    file.BufferFill = have;
    if (target > have)
        file.BufferFill += ReadOsFileAt(file.Handle, file.Position + have, file.Buffer.get() + have,
                                        target - have);
    return file.BufferFill;
}

// Of `have` bytes ahead in the buffer, those the reads may take: the buffer
// may hold bytes past the object bound, read before it was set.
size_t WithinBound(const TPackageFile& file, size_t have) {
    uint64_t left = BytesLeft(file);
    return have < left ? have : static_cast<size_t>(left);
}

// Ends a read that found fewer bytes than it needed.
TOutcome Short(TPackageFile& file) {
    file.Failed = true;
    return TOutcome::ReadFailed;
}

// Decodes one compact index at `at` and moves `at` past it; it looks at no
// more than MaxCompactIndexSize bytes.
[[gnu::always_inline]] inline int32_t DecodeCompactIndex(const uint8_t*& at) {
    uint8_t b0 = *at++;
    uint32_t magnitude = b0 & 0x3Fu;
    if (b0 & 0x40u) {
        uint8_t b1 = *at++;
        magnitude |= static_cast<uint32_t>(b1 & 0x7Fu) << 6;
        if (b1 & 0x80u) {
            uint8_t b2 = *at++;
            magnitude |= static_cast<uint32_t>(b2 & 0x7Fu) << 13;
            if (b2 & 0x80u) {
                uint8_t b3 = *at++;
                magnitude |= static_cast<uint32_t>(b3 & 0x7Fu) << 20;
                if (b3 & 0x80u) {
                    // The fifth byte is taken whole; its top bits fall off
                    // the 32-bit value.
                    uint8_t b4 = *at++;
                    magnitude |= static_cast<uint32_t>(b4) << 27;
                }
            }
        }
    }
    // Negation wraps in two's complement, done unsigned to stay defined.
    uint32_t value = (b0 & 0x80u) ? 0u - magnitude : magnitude;
    return static_cast<int32_t>(value);
}

// Four raw bytes, little-endian, at `at`; moves `at` past them.
uint32_t DecodeUInt32(const uint8_t*& at) {
    uint32_t value = Le32(at);
    at += 4;
    return value;
}

} // namespace

bool OpenPackage(TPackageFile& file, const std::string& path) {
    file = TPackageFile{};
    file.Handle = OpenForReading(path, file.Size);
    return file.Handle != InvalidOsFile;
}

void ClosePackage(TPackageFile& file) {
    if (file.Handle != InvalidOsFile)
        CloseOsFile(file.Handle);
    file = TPackageFile{};
}

void SeekPackage(TPackageFile& file, uint64_t offset) {
    file.Position = offset;
    file.NextRefill = 0;
    file.End = UINT64_MAX;
}

void SeekPackageBeforeBlock(TPackageFile& file, uint64_t offset, size_t leading) {
    file.Position = offset;
    file.End = UINT64_MAX;
    // Bytes the buffer holds already cost nothing; only a refill is cut short.
    file.NextRefill = Buffered(file) > 0 ? 0 : leading;
}

uint64_t BytesLeft(const TPackageFile& file) {
    uint64_t end = std::min(file.Size, file.End);
    return end > file.Position ? end - file.Position : 0;
}

size_t ReadAhead(TPackageFile& file, size_t count) {
    if (file.Failed)
        return 0;
    size_t have = Buffered(file);
    return have >= count ? have : Refill(file, count);
}

size_t ReadPackageBytes(TPackageFile& file, void* buffer, size_t count) {
    auto out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        size_t have = WithinBound(file, ReadAhead(file, std::min(count - done, PackageBufferSize)));
        if (have == 0)
            break;
        size_t take = std::min(have, count - done);
        memcpy(out + done, AheadBytes(file), take);
        file.Position += take;
        done += take;
    }
    if (done < count)
        file.Failed = true;
    return done;
}

void SkipPackageBytes(TPackageFile& file, uint64_t count) {
    if (file.Failed)
        return;
    if (count > BytesLeft(file))
        file.Failed = true;
    else
        file.Position += count;
}

int32_t ReadCompactIndex(TPackageFile& file) {
    size_t have = WithinBound(file, ReadAhead(file, MaxCompactIndexSize));
    if (have == 0) {
        Short(file);
        return 0;
    }
    const uint8_t* start = AheadBytes(file);
    const uint8_t* at = start;
    int32_t value = DecodeCompactIndex(at);
    size_t used = static_cast<size_t>(at - start);
    if (used > have)
        Short(file);
    else
        file.Position += used;
    return value;
}

TOutcome ReadPackageHeader(TPackageFile& file, TPackageHeader& header) {
    uint8_t raw[PackageHeaderSize];
    if (ReadPackageBytes(file, raw, sizeof raw) != sizeof raw)
        return file.NoMemory ? TOutcome::NoMemory : TOutcome::ReadFailed;
    header.Signature = Le32(raw + 0);
    header.Version = Le16(raw + 4);
    header.Licensee = Le16(raw + 6);
    header.PackageFlags = Le32(raw + 8);
    header.NameCount = Le32(raw + 12);
    header.NameOffset = Le32(raw + 16);
    header.ExportCount = Le32(raw + 20);
    header.ExportOffset = Le32(raw + 24);
    header.ImportCount = Le32(raw + 28);
    header.ImportOffset = Le32(raw + 32);
    if (!IsPackageSignature(header.Signature))
        return TOutcome::NotAPackage;
    return TOutcome::Done;
}

namespace {

// The frame of every table reader: nothing at all for a count of 0;
// otherwise a seek to the table, then one entry after another until the
// count is reached or one fails. Each decoder returns Done, ReadFailed or
// NoMemory; a buffer that could not be made or grown counts as NoMemory.
template <typename TDecode>
TOutcome ReadTable(TPackageFile& file, uint32_t count, uint32_t offset, TDecode decode) {
    if (count == 0)
        return TOutcome::Done;
    SeekPackage(file, offset);
    for (uint32_t done = 0; done < count; ++done) {
        TOutcome outcome = decode();
        if (outcome != TOutcome::Done)
            return file.NoMemory ? TOutcome::NoMemory : outcome;
    }
    return TOutcome::Done;
}

// The longest entry of each table on disk: a name in the length form is its
// length byte, up to 255 bytes of text and the flag word; an export has five
// compact indexes and two raw words; an import three and one.
constexpr size_t MaxLengthNameEntry = 1 + 255 + 4;
constexpr size_t MaxExportEntry = 5 * MaxCompactIndexSize + size_t{2} * 4;
constexpr size_t MaxImportEntry = 3 * MaxCompactIndexSize + 4;
// The shortest zero-terminated name: its zero and the flag word.
constexpr size_t MinTerminatedNameEntry = 1 + 4;

// Makes a new text block for a name of `length` bytes. A block of the usual
// size holds many names; a longer name has one of its own.
[[gnu::noinline]] bool GrowText(TNameTable& names, size_t length) {
    // Every offset in the new block, which starts at TextSize, must fit in
    // 32 bits.
    uint64_t left = UINT32_MAX - names.TextSize;
    if (length > left)
        return false;
    auto size = static_cast<size_t>(std::min<uint64_t>(std::max(TextBlockSize, length), left));
    std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
    if (!block)
        return false;
    char* start = block.get();
    if (!AppendEntry(names.TextBlocks, TTextBlock{std::move(block), names.TextSize}))
        return false;
    names.TextEnd = start;
    names.TextRoom = size;
    return true;
}

// Short names are copied this many bytes at a time, each step one fixed
// move, which costs far less than a copy of a length known only now. The
// last step may run past the name by less than a step: it is taken only
// where the source holds that many more bytes and the text block has room
// for them, which the next name overwrites.
constexpr size_t TextCopyStep = 16;

// Adds a name at the end of the table; false, with the table as it was,
// when memory runs out. `readable` bytes at `text` may be read, at least
// `length`.
[[gnu::always_inline]] inline bool StoreName(TNameTable& names, const uint8_t* text, size_t length,
                                             size_t readable, uint32_t flags) {
    if (length > names.TextRoom && !GrowText(names, length))
        return false;
    TNameTableItem item;
    item.Offset = names.TextSize;
    item.Length = static_cast<uint32_t>(length);
    item.Flags = flags;
    if (!AppendEntry(names.Items, item))
        return false;
    if (readable - length >= TextCopyStep && names.TextRoom - length >= TextCopyStep) {
        for (size_t at = 0; at < length; at += TextCopyStep)
            memcpy(names.TextEnd + at, text + at, TextCopyStep);
    } else if (length > 0) {
        memcpy(names.TextEnd, text, length);
    }
    names.TextEnd += length;
    names.TextRoom -= length;
    names.TextSize += static_cast<uint32_t>(length);
    return true;
}

// A name in the length form: one plain byte L, even when it is 64 or more
// (it is never the start of a longer compact index), then L bytes that hold
// the text and its terminating zero, then the flag word. All L bytes are
// kept: NameText ends the text at its first zero, or takes all L bytes when
// there is none, when the name is looked up, which a few names are, while
// every name of every table is read.
TOutcome DecodeLengthName(TPackageFile& file, TNameTable& names) {
    size_t have = ReadAhead(file, MaxLengthNameEntry);
    if (have == 0)
        return Short(file);
    const uint8_t* at = AheadBytes(file);
    size_t length = at[0];
    size_t used = 1 + length + 4;
    if (used > have)
        return Short(file);
    if (!StoreName(names, at + 1, length, have - 1, Le32(at + 1 + length)))
        return TOutcome::NoMemory;
    file.Position += used;
    return TOutcome::Done;
}

// A zero-terminated name, the form below version 64, then the flag word. A
// name has no longest form: the read-ahead is asked for more, twice as much
// each time, until the zero is in view, and the end of the file ends the
// search. Each round looks only at the bytes that the last one had not seen.
TOutcome DecodeTerminatedName(TPackageFile& file, TNameTable& names) {
    size_t want = MinTerminatedNameEntry;
    size_t seen = 0;
    size_t length = 0;
    for (;;) {
        size_t have = ReadAhead(file, want);
        if (have == 0)
            return Short(file);
        const uint8_t* at = AheadBytes(file);
        const void* zero = memchr(at + seen, 0, have - seen);
        if (zero != nullptr) {
            length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - at);
            break;
        }
        if (have < want)
            return Short(file);
        if (have > SIZE_MAX / 2) {
            file.NoMemory = true;
            return Short(file);
        }
        seen = have;
        want = 2 * have;
    }
    size_t used = length + MinTerminatedNameEntry;
    size_t have = ReadAhead(file, used);
    if (have < used)
        return Short(file);
    const uint8_t* at = AheadBytes(file);
    if (!StoreName(names, at, length, have, Le32(at + length + 1)))
        return TOutcome::NoMemory;
    file.Position += used;
    return TOutcome::Done;
}

// The object tables' entries are decoded straight into their place in the
// table, and counted in once whole. The read-ahead lets `fields` read the
// longest form of an entry, `longest` bytes, whatever the file gave; the
// bytes the entry actually took must then lie within what it gave.
template <typename TItem, typename TFields>
[[gnu::always_inline]] inline TOutcome
DecodeObjectEntry(TPackageFile& file, TTableEntries<TItem>& items, size_t longest, TFields fields) {
    TItem* item = NewEntrySlot(items);
    if (item == nullptr)
        return TOutcome::NoMemory;
    size_t have = ReadAhead(file, longest);
    if (have == 0)
        return Short(file);
    const uint8_t* start = AheadBytes(file);
    const uint8_t* at = start;
    fields(*item, at);
    size_t used = static_cast<size_t>(at - start);
    if (used > have)
        return Short(file);
    file.Position += used;
    KeepEntrySlot(items);
    return TOutcome::Done;
}

TOutcome DecodeExport(TPackageFile& file, TTableEntries<TExportTableItem>& items) {
    return DecodeObjectEntry(file, items, MaxExportEntry,
                             [](TExportTableItem& item, const uint8_t*& at) {
                                 item.ClassIndex = DecodeCompactIndex(at);
                                 item.SuperIndex = DecodeCompactIndex(at);
                                 item.PackageIndex = static_cast<int32_t>(DecodeUInt32(at));
                                 item.ObjectName = DecodeCompactIndex(at);
                                 item.ObjectFlags = static_cast<int32_t>(DecodeUInt32(at));
                                 item.SerialSize = DecodeCompactIndex(at);
                                 // An export without data has no offset
                                 // either: the engine writes one only after
                                 // a size that is not 0. Eight of 437 real
                                 // packages of four games hold such exports
                                 // (class 0, name None), among them
                                 // AnnouncerAssault_DEMO.uax with 238.
                                 item.SerialOffset =
                                     item.SerialSize != 0 ? DecodeCompactIndex(at) : 0;
                             });
}

TOutcome DecodeImport(TPackageFile& file, TTableEntries<TImportTableItem>& items) {
    return DecodeObjectEntry(file, items, MaxImportEntry,
                             [](TImportTableItem& item, const uint8_t*& at) {
                                 item.ClassPackage = DecodeCompactIndex(at);
                                 item.ClassName = DecodeCompactIndex(at);
                                 item.PackageIndex = static_cast<int32_t>(DecodeUInt32(at));
                                 item.ObjectName = DecodeCompactIndex(at);
                             });
}

} // namespace

std::string_view NameText(const TNameTable& names, const TNameTableItem& item) {
    if (item.Length == 0)
        return {};
    // The name lies in the last block that starts at or before it.
    size_t low = 0, high = EntryCount(names.TextBlocks);
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (EntryAt(names.TextBlocks, middle).Start <= item.Offset)
            low = middle + 1;
        else
            high = middle;
    }
    const TTextBlock& block = EntryAt(names.TextBlocks, low - 1);
    std::string_view bytes(block.Bytes.get() + (item.Offset - block.Start), item.Length);
    return bytes.substr(0, bytes.find('\0'));
}

TOutcome ReadNameTable(TPackageFile& file, const TPackageHeader& header, TNameTable& names) {
    names = TNameTable{};
    if (header.Version >= FirstVersionWithNameLength)
        return ReadTable(file, header.NameCount, header.NameOffset,
                         [&] { return DecodeLengthName(file, names); });
    return ReadTable(file, header.NameCount, header.NameOffset,
                     [&] { return DecodeTerminatedName(file, names); });
}

TOutcome ReadExportTable(TPackageFile& file, const TPackageHeader& header,
                         TTableEntries<TExportTableItem>& items) {
    ClearEntries(items);
    return ReadTable(file, header.ExportCount, header.ExportOffset,
                     [&] { return DecodeExport(file, items); });
}

TOutcome ReadImportTable(TPackageFile& file, const TPackageHeader& header,
                         TTableEntries<TImportTableItem>& items) {
    ClearEntries(items);
    return ReadTable(file, header.ImportCount, header.ImportOffset,
                     [&] { return DecodeImport(file, items); });
}

bool FindName(const TPackageTables& tables, int32_t index, std::string_view& name) {
    if (index < 0 || static_cast<uint64_t>(index) >= EntryCount(tables.Names.Items))
        return false;
    name = NameText(tables.Names, EntryAt(tables.Names.Items, static_cast<size_t>(index)));
    return true;
}

TOutcome ResolveClassName(const TPackageTables& tables, size_t exportIndex,
                          std::string_view& name) {
    name = {};
    if (exportIndex >= EntryCount(tables.Exports))
        return TOutcome::Done;
    int32_t reference = EntryAt(tables.Exports, exportIndex).ClassIndex;
    if (reference >= 0)
        return TOutcome::Done;
    // -k is import k-1; computed in 64 bits so that INT32_MIN cannot overflow.
    uint64_t import = static_cast<uint64_t>(-static_cast<int64_t>(reference)) - 1;
    if (import >= EntryCount(tables.Imports))
        return TOutcome::CorruptTables;
    // Below the table's size here, so it fits a size_t on 32-bit targets too.
    if (!FindName(tables, EntryAt(tables.Imports, static_cast<size_t>(import)).ObjectName, name))
        return TOutcome::CorruptTables;
    return TOutcome::Done;
}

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

// The outcome of a read that came back short.
TOutcome ReadOutcome(const TPackageFile& file) {
    return file.NoMemory ? TOutcome::NoMemory : TOutcome::ReadFailed;
}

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
    if (endOffset &&
        static_cast<int64_t>(file.Position) + sound.Size != static_cast<int64_t>(end))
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
