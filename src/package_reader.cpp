#include "package_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p) {
    return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Every read names its offset, so that reaching a table or an object costs
// no seek of its own.
size_t ReadAtPosition(TPackageFile& file, void* buffer, size_t count) {
    return ReadOsFileAt(file.Handle, file.Position, buffer, count);
}

// Refills the buffer from the current position; false when nothing is left.
// It asks for a whole buffer, or for what SeekPackageBeforeBlock left in
// NextRefill. Near the end of the file it asks for no more than the file
// held when it was opened: a request past the end would come back short and
// make the system read once more only to learn that the file has ended. Past
// that size it asks for a whole buffer, so a file that has grown still reads
// on.
bool Refill(TPackageFile& file) {
    if (!file.Buffer) {
        file.Buffer.reset(new (std::nothrow) uint8_t[PackageBufferSize]);
        if (!file.Buffer) {
            file.NoMemory = true;
            return false;
        }
    }
    size_t want = PackageBufferSize;
    if (file.NextRefill > 0 && file.NextRefill < want)
        want = file.NextRefill;
    file.NextRefill = 0;
    uint64_t left = BytesLeft(file);
    if (left > 0 && left < want)
        want = static_cast<size_t>(left);
    file.BufferStart = file.Position;
    file.BufferFill = ReadAtPosition(file, file.Buffer.get(), want);
    return file.BufferFill > 0;
}

// How many bytes of the buffer lie at and after the current position.
size_t Buffered(const TPackageFile& file) {
    if (file.Position < file.BufferStart || file.Position - file.BufferStart >= file.BufferFill)
        return 0;
    return file.BufferFill - static_cast<size_t>(file.Position - file.BufferStart);
}

// The bytes that Buffered counts. Only called when that count is not 0.
const uint8_t* BufferedBytes(const TPackageFile& file) {
    return file.Buffer.get() + static_cast<size_t>(file.Position - file.BufferStart);
}

// Decodes one compact index from the bytes that `next` yields in turn; it
// asks for exactly the bytes of the index.
template <typename TNextByte>
[[gnu::always_inline]] inline int32_t DecodeCompactIndex(TNextByte next) {
    uint8_t b0 = next();
    uint32_t magnitude = b0 & 0x3Fu;
    if (b0 & 0x40u) {
        uint8_t b1 = next();
        magnitude |= static_cast<uint32_t>(b1 & 0x7Fu) << 6;
        if (b1 & 0x80u) {
            uint8_t b2 = next();
            magnitude |= static_cast<uint32_t>(b2 & 0x7Fu) << 13;
            if (b2 & 0x80u) {
                uint8_t b3 = next();
                magnitude |= static_cast<uint32_t>(b3 & 0x7Fu) << 20;
                if (b3 & 0x80u) {
                    // The fifth byte is taken whole; its top bits fall off
                    // the 32-bit value.
                    uint8_t b4 = next();
                    magnitude |= static_cast<uint32_t>(b4) << 27;
                }
            }
        }
    }
    // Negation wraps in two's complement, done unsigned to stay defined.
    uint32_t value = (b0 & 0x80u) ? 0u - magnitude : magnitude;
    return static_cast<int32_t>(value);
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

bool PackageIsOpen(const TPackageFile& file) {
    return file.Handle != InvalidOsFile;
}

void SeekPackage(TPackageFile& file, uint64_t offset) {
    file.Position = offset;
    file.NextRefill = 0;
}

void SeekPackageBeforeBlock(TPackageFile& file, uint64_t offset, size_t leading) {
    file.Position = offset;
    // Bytes the buffer holds already cost nothing; only a refill is cut short.
    file.NextRefill = Buffered(file) > 0 ? 0 : leading;
}

uint64_t BytesLeft(const TPackageFile& file) {
    return file.Size > file.Position ? file.Size - file.Position : 0;
}

size_t ReadPackageBytes(TPackageFile& file, void* buffer, size_t count) {
    if (file.Failed)
        return 0;
    auto out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        size_t have = Buffered(file);
        if (have == 0) {
            // A large remainder goes straight into the caller's memory: the
            // data of a music object is never copied through the buffer.
            if (count - done >= PackageBufferSize) {
                size_t got = ReadAtPosition(file, out + done, count - done);
                file.Position += got;
                done += got;
                break;
            }
            if (!Refill(file))
                break;
            have = Buffered(file);
        }
        size_t take = std::min(have, count - done);
        memcpy(out + done, BufferedBytes(file), take);
        file.Position += take;
        done += take;
    }
    if (done < count)
        file.Failed = true;
    return done;
}

uint8_t ReadPackageByte(TPackageFile& file) {
    if (!file.Failed && Buffered(file) > 0)
        return file.Buffer[static_cast<size_t>(file.Position++ - file.BufferStart)];
    uint8_t byte = 0;
    ReadPackageBytes(file, &byte, 1);
    return byte;
}

uint32_t ReadUInt32(TPackageFile& file) {
    // The tables' fixed fields are taken from the buffer in place when it
    // holds them, the common case.
    if (!file.Failed && Buffered(file) >= 4) {
        uint32_t value = Le32(BufferedBytes(file));
        file.Position += 4;
        return value;
    }
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (ReadPackageBytes(file, bytes, 4) != 4)
        return 0;
    return Le32(bytes);
}

int32_t ReadCompactIndex(TPackageFile& file) {
    // When the buffer holds the longest index, it is decoded in place, with
    // no test per byte; otherwise byte by byte, which may refill or fail.
    if (!file.Failed && Buffered(file) >= MaxCompactIndexSize) {
        const uint8_t* start = BufferedBytes(file);
        const uint8_t* at = start;
        int32_t value = DecodeCompactIndex([&] { return *at++; });
        file.Position += static_cast<uint64_t>(at - start);
        return value;
    }
    return DecodeCompactIndex([&] { return ReadPackageByte(file); });
}

THeaderOutcome ReadPackageHeader(TPackageFile& file, TPackageHeader& header) {
    uint8_t raw[PackageHeaderSize];
    if (ReadPackageBytes(file, raw, sizeof raw) != sizeof raw)
        return THeaderOutcome::TooShort;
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
    if (header.Signature != PackageSignature)
        return THeaderOutcome::NotAPackage;
    return THeaderOutcome::Accepted;
}

namespace {

// How a table entry's decoding went.
enum class TEntry {
    Done,     // decoded and stored
    Short,    // the file ended inside it
    NoMemory, // it could not be stored
    NotHere,  // it does not lie whole in the bytes given; read it from the file
};

// The entry decoders read from one of two sources. TInPlace takes the bytes
// straight out of the package's buffer with no test per byte; the table
// frame hands it only entries whose longest form the buffer holds whole,
// with WideReadSlack bytes more, so that it may read eight bytes at once
// wherever a field of the entry starts.
// TThroughFile reads through the package's cursor, which refills and fails
// at the end of the file; it takes the entries that the buffer's end cuts.
struct TInPlace {
    const uint8_t* At;
    const uint8_t* End;

    static bool Intact() { return true; }
    uint8_t Byte() { return *At++; }
    uint32_t UInt32() {
        uint32_t value = Le32(At);
        At += 4;
        return value;
    }
    // The same decoding as DecodeCompactIndex, on the next eight bytes at
    // once: each byte's bits are moved to their place in the value, and the
    // continuation bits say how many of them count.
    int32_t Index() {
        uint64_t bytes = Le64(At);
        uint32_t magnitude = static_cast<uint32_t>(bytes) & 0x3Fu;
        size_t length = 1;
        if (bytes & 0x40u) {
            magnitude |= static_cast<uint32_t>(bytes >> 2) & 0x00001FC0u;
            length = 2;
            if (bytes & 0x8000u) {
                magnitude |= static_cast<uint32_t>(bytes >> 3) & 0x000FE000u;
                length = 3;
                if (bytes & 0x800000u) {
                    magnitude |= static_cast<uint32_t>(bytes >> 4) & 0x07F00000u;
                    length = 4;
                    if (bytes & 0x80000000u) {
                        // The fifth byte whole; its top bits fall off.
                        magnitude |= static_cast<uint32_t>(bytes >> 5) & 0xF8000000u;
                        length = 5;
                    }
                }
            }
        }
        At += length;
        // Negation, when the sign bit is set, as two's complement: all ones
        // from the sign bit, then flip and add one, done unsigned to stay
        // defined.
        uint32_t negative = static_cast<uint32_t>(static_cast<int8_t>(bytes) >> 7);
        return static_cast<int32_t>((magnitude ^ negative) - negative);
    }
    // `count` bytes, left where they are.
    const uint8_t* Bytes(size_t count, uint8_t*) {
        const uint8_t* bytes = At;
        At += count;
        return bytes;
    }
};

struct TThroughFile {
    TPackageFile& File;

    bool Intact() const { return !File.Failed; }
    uint8_t Byte() { return ReadPackageByte(File); }
    uint32_t UInt32() { return ReadUInt32(File); }
    int32_t Index() { return ReadCompactIndex(File); }
    // `count` bytes, copied into `copy`, which holds at least that many.
    const uint8_t* Bytes(size_t count, uint8_t* copy) {
        ReadPackageBytes(File, copy, count);
        return copy;
    }
};

// The frame of every table reader: nothing at all for a count of 0;
// otherwise a seek to the table, then entries decoded by `decode` until the
// count is reached or one fails. While the buffer holds at least `fit`
// bytes (the longest form of an entry, and the slack of TInPlace's wide
// reads) entries are decoded in place, many
// at a time; the few that the buffer's end cuts, and any that `decode`
// finds not to lie whole in the buffer, are read through the file, which
// refills the buffer for the next ones.
template <typename TDecode>
TTableOutcome ReadTable(TPackageFile& file, uint32_t count, uint32_t offset, size_t fit,
                        TDecode decode) {
    if (count == 0)
        return TTableOutcome::Read;
    SeekPackage(file, offset);
    uint32_t done = 0;
    while (done < count) {
        TEntry entry = TEntry::NotHere;
        size_t have = file.Failed ? 0 : Buffered(file);
        if (have >= fit) {
            TInPlace in{BufferedBytes(file), BufferedBytes(file) + have};
            const uint8_t* start = in.At;
            const uint8_t* last = in.End - fit; // the last start of an entry that surely fits
            while (done < count && in.At <= last) {
                entry = decode(in);
                if (entry != TEntry::Done)
                    break;
                ++done;
            }
            file.Position += static_cast<uint64_t>(in.At - start);
            if (entry == TEntry::NoMemory)
                return TTableOutcome::NoMemory;
            if (entry != TEntry::NotHere)
                continue;
        }
        TThroughFile through{file};
        entry = decode(through);
        if (entry == TEntry::Short || file.Failed)
            return file.NoMemory ? TTableOutcome::NoMemory : TTableOutcome::Short;
        if (entry == TEntry::NoMemory)
            return TTableOutcome::NoMemory;
        ++done;
    }
    return TTableOutcome::Read;
}

// The longest entry of each table on disk: a name in the length form is its
// length byte, up to 255 bytes of text and the flag word; an export has five
// compact indexes and two raw words; an import three and one.
constexpr size_t MaxLengthNameEntry = 1 + 255 + 4;
constexpr size_t MaxExportEntry = 5 * MaxCompactIndexSize + size_t{2} * 4;
constexpr size_t MaxImportEntry = 3 * MaxCompactIndexSize + 4;
// The shortest zero-terminated name: its zero and the flag word.
constexpr size_t MinTerminatedNameEntry = 1 + 4;
// What TInPlace may read past an entry's last byte: the rest of an eight-byte
// read that starts at its last field.
constexpr size_t WideReadSlack = 8;

// Makes a new text block for the name under construction, whose first
// `keep` bytes lie at TextEnd, and `more` bytes after them. A block of the
// usual size holds many names; a longer name has one of its own, which
// doubles as the name grows through the file. When the name is alone in the
// last block, the new block takes that one's place, so a long name costs
// only twice its length even at the moment of the copy.
[[gnu::noinline]] bool GrowText(TNameTable& names, size_t keep, size_t more) {
    // Every offset in the new block, which starts at TextSize, must fit in
    // 32 bits.
    uint64_t left = UINT32_MAX - names.TextSize;
    if (more > left || keep > left - more)
        return false;
    uint64_t size = std::max<uint64_t>({TextBlockSize, uint64_t{keep} + more, uint64_t{keep} * 2});
    size = std::min(size, left);
    if (size > SIZE_MAX)
        return false;
    std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!block)
        return false;
    char* start = block.get();
    if (keep > 0)
        memcpy(start, names.TextEnd, keep);
    if (names.TextBlockStart != nullptr && names.TextEnd == names.TextBlockStart) {
        size_t last = (EntryCount(names.TextBlocks) - 1) & (TableBlockEntries - 1);
        names.TextBlocks.Tail[last].Bytes = std::move(block);
    } else if (!AppendEntry(names.TextBlocks, TTextBlock{std::move(block), names.TextSize})) {
        return false;
    }
    names.TextBlockStart = start;
    names.TextEnd = start;
    names.TextRoom = static_cast<size_t>(size);
    return true;
}

// Makes room for `more` bytes after the `keep` bytes of the name under
// construction.
inline bool ReserveText(TNameTable& names, size_t keep, size_t more) {
    return more <= names.TextRoom - keep || GrowText(names, keep, more);
}

// Stores the entry of the name under construction, whose `length` bytes lie
// at TextEnd, and moves TextEnd past them.
inline bool FinishName(TNameTable& names, size_t length, uint32_t flags) {
    TNameTableItem item;
    item.Offset = names.TextSize;
    item.Length = static_cast<uint32_t>(length);
    item.Flags = flags;
    if (!AppendEntry(names.Items, item))
        return false;
    names.TextEnd += length;
    names.TextRoom -= length;
    names.TextSize += static_cast<uint32_t>(length);
    return true;
}

// Adds a name at the end of the table; false, with the table as it was,
// when memory runs out.
inline bool StoreName(TNameTable& names, const uint8_t* text, size_t length, uint32_t flags) {
    if (length > 0) {
        if (!ReserveText(names, 0, length))
            return false;
        memcpy(names.TextEnd, text, length);
    }
    return FinishName(names, length, flags);
}

// A name in the length form: one plain byte L, even when it is 64 or more
// (it is never the start of a longer compact index), then L bytes that hold
// the text and its terminating zero; the text ends at the first zero, or
// takes all L bytes when there is none. Then the flag word.
TEntry DecodeLengthName(TThroughFile& in, TNameTable& names) {
    uint8_t copy[255];
    size_t length = in.Byte();
    const uint8_t* text = in.Bytes(length, copy);
    uint32_t flags = in.UInt32();
    if (!in.Intact())
        return TEntry::Short;
    return StoreName(names, text, length, flags) ? TEntry::Done : TEntry::NoMemory;
}

// In place the L bytes are copied sixteen at a time, zero and all, and the
// name is stored with length L: NameText ends the text at its first zero
// when the name is looked up, which a few names are, while every name of
// every table is read. The last read stays within the entry's longest form
// (L is at most 255), and the room reserved covers the last write; bytes
// copied after the L bytes are overwritten by the next name.
TEntry DecodeLengthName(TInPlace& in, TNameTable& names) {
    constexpr size_t Step = 16;
    size_t length = in.Byte();
    const uint8_t* text = in.At;
    in.At += length;
    if (length > 0) {
        if (!ReserveText(names, 0, length + Step))
            return TEntry::NoMemory;
        char* out = names.TextEnd;
        for (size_t at = 0; at < length; at += Step)
            memcpy(out + at, text + at, Step);
    }
    uint32_t flags = in.UInt32();
    return FinishName(names, length, flags) ? TEntry::Done : TEntry::NoMemory;
}

// A zero-terminated name, the form below version 64, then the flag word.
// In place it is decoded only when its zero and flag word lie in the buffer
// too; a name has no longest form, so one that runs past the buffer's end is
// left to the reader through the file.
TEntry DecodeTerminatedName(TInPlace& in, TNameTable& names) {
    size_t room = static_cast<size_t>(in.End - in.At) - 4;
    const void* zero = memchr(in.At, 0, room);
    if (zero == nullptr)
        return TEntry::NotHere;
    size_t used = static_cast<size_t>(static_cast<const uint8_t*>(zero) - in.At);
    const uint8_t* text = in.At;
    in.At += used + 1;
    uint32_t flags = in.UInt32();
    return StoreName(names, text, used, flags) ? TEntry::Done : TEntry::NoMemory;
}

// Through the file the text goes into the text block run by run as the
// buffer holds it, however long it is. A name cut off by the end of the file
// fails.
TEntry DecodeTerminatedName(TThroughFile& in, TNameTable& names) {
    TPackageFile& file = in.File;
    size_t length = 0;
    for (;;) {
        size_t have = file.Failed ? 0 : Buffered(file);
        if (have == 0) {
            // A one-byte read refills the buffer, or fails at the end.
            uint8_t c = ReadPackageByte(file);
            if (file.Failed)
                return TEntry::Short;
            if (c == 0)
                break;
            if (!ReserveText(names, length, 1))
                return TEntry::NoMemory;
            names.TextEnd[length++] = static_cast<char>(c);
            continue;
        }
        const uint8_t* start = BufferedBytes(file);
        const void* zero = memchr(start, 0, have);
        size_t take = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : have;
        if (take > 0) {
            if (!ReserveText(names, length, take))
                return TEntry::NoMemory;
            memcpy(names.TextEnd + length, start, take);
            length += take;
        }
        file.Position += take;
        if (zero) {
            file.Position += 1;
            break;
        }
    }
    uint32_t flags = ReadUInt32(file);
    if (file.Failed)
        return TEntry::Short;
    return FinishName(names, length, flags) ? TEntry::Done : TEntry::NoMemory;
}

// The object tables' entries are decoded straight into their place in the
// table, and counted in once whole.
template <typename TSource>
TEntry DecodeExport(TSource& in, TTableEntries<TExportTableItem>& items) {
    TExportTableItem* item = NextEntry(items);
    if (item == nullptr)
        return TEntry::NoMemory;
    item->ClassIndex = in.Index();
    item->SuperIndex = in.Index();
    item->PackageIndex = static_cast<int32_t>(in.UInt32());
    item->ObjectName = in.Index();
    item->ObjectFlags = static_cast<int32_t>(in.UInt32());
    item->SerialSize = in.Index();
    item->SerialOffset = in.Index();
    if (!in.Intact())
        return TEntry::Short;
    KeepNextEntry(items);
    return TEntry::Done;
}

template <typename TSource>
TEntry DecodeImport(TSource& in, TTableEntries<TImportTableItem>& items) {
    TImportTableItem* item = NextEntry(items);
    if (item == nullptr)
        return TEntry::NoMemory;
    item->ClassPackage = in.Index();
    item->ClassName = in.Index();
    item->PackageIndex = static_cast<int32_t>(in.UInt32());
    item->ObjectName = in.Index();
    if (!in.Intact())
        return TEntry::Short;
    KeepNextEntry(items);
    return TEntry::Done;
}

} // namespace

bool AppendName(TNameTable& names, std::string_view text, uint32_t flags) {
    return StoreName(names, reinterpret_cast<const uint8_t*>(text.data()), text.size(), flags);
}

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

TTableOutcome ReadNameTable(TPackageFile& file, const TPackageHeader& header, TNameTable& names) {
    names = TNameTable{};
    if (header.Version >= FirstVersionWithNameLength)
        return ReadTable(file, header.NameCount, header.NameOffset,
                         MaxLengthNameEntry + WideReadSlack,
                         [&](auto& in) { return DecodeLengthName(in, names); });
    return ReadTable(file, header.NameCount, header.NameOffset, MinTerminatedNameEntry,
                     [&](auto& in) { return DecodeTerminatedName(in, names); });
}

TTableOutcome ReadExportTable(TPackageFile& file, const TPackageHeader& header,
                              TTableEntries<TExportTableItem>& items) {
    ClearEntries(items);
    return ReadTable(file, header.ExportCount, header.ExportOffset, MaxExportEntry + WideReadSlack,
                     [&](auto& in) { return DecodeExport(in, items); });
}

TTableOutcome ReadImportTable(TPackageFile& file, const TPackageHeader& header,
                              TTableEntries<TImportTableItem>& items) {
    ClearEntries(items);
    return ReadTable(file, header.ImportCount, header.ImportOffset, MaxImportEntry + WideReadSlack,
                     [&](auto& in) { return DecodeImport(in, items); });
}

bool FindName(const TPackageTables& tables, int32_t index, std::string_view& name) {
    if (index < 0 || static_cast<uint64_t>(index) >= EntryCount(tables.Names.Items))
        return false;
    name = NameText(tables.Names, EntryAt(tables.Names.Items, static_cast<size_t>(index)));
    return true;
}

TClassLookup ResolveClassName(const TPackageTables& tables, size_t exportIndex,
                              std::string_view& name) {
    if (exportIndex >= EntryCount(tables.Exports))
        return TClassLookup::NotImported;
    int32_t reference = EntryAt(tables.Exports, exportIndex).ClassIndex;
    if (reference >= 0)
        return TClassLookup::NotImported;
    // -k is import k-1; computed in 64 bits so that INT32_MIN cannot overflow.
    uint64_t import = static_cast<uint64_t>(-static_cast<int64_t>(reference)) - 1;
    if (import >= EntryCount(tables.Imports))
        return TClassLookup::Corrupt;
    // Below the table's size here, so it fits a size_t on 32-bit targets too.
    if (!FindName(tables, EntryAt(tables.Imports, static_cast<size_t>(import)).ObjectName, name))
        return TClassLookup::Corrupt;
    return TClassLookup::Resolved;
}
