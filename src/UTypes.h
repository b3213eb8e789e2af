// The records shared by the package reader, the extraction and the report.
//
// They hold the values exactly as the package stores them; nothing here is
// validated. The reader decodes every field from little-endian bytes, so the
// layout of these structs in memory never has to match the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

// The first four bytes of an Unreal package: C1 83 2A 9E in file order.
constexpr uint32_t PackageSignature = 0x9E2A83C1u;

// Killing Floor's packages begin with C2 83 2A 9E, the usual signature with
// its first byte one higher, and are ordinary packages after it
// (BD_MP5SD_S.uax, version 128, licensee 29).
constexpr uint32_t OtherPackageSignature = 0x9E2A83C2u;

// Whether four bytes read little-endian are the signature of a package.
constexpr bool IsPackageSignature(uint32_t signature) {
    return signature == PackageSignature || signature == OtherPackageSignature;
}

// Size of the fixed header at offset 0.
constexpr uint32_t PackageHeaderSize = 36;

// Names carry a length byte from this version on; older ones are zero-terminated.
constexpr uint16_t FirstVersionWithNameLength = 64;

// From the version after this one a music object has four more leading bytes.
constexpr uint16_t LastVersionWithShortObjectHeader = 61;

// From this version on a package is of the engine's third generation: a
// header that grows with the version, names of 8 bytes in the tables, and
// compressed packages (tables_ue3.h).
constexpr uint16_t FirstThirdGenerationVersion = 249;

// How the work on one package ended: normally (Done), or on the failure
// whose message line ends the package's report.
enum class TOutcome {
    Done,
    ReadFailed,         // the file ended, or could not be read, where data was due
    NotAPackage,        // the signature is wrong
    NoMemory,           // memory ran out
    CorruptTables,      // a reference lies outside its table
    NotMusic,           // the first export is not of class "Music"
    UnknownSoundLayout, // a sound object read whole, but its data is not where it says
    UnknownCompression, // the package is compressed in a way the tool does not read
    CreateFailed,       // an output file could not be made or put in place
    WriteFailed,        // an output file did not take all of its bytes
};

struct TPackageHeader {
    uint32_t Signature = 0;
    uint16_t Version = 0;
    uint16_t Licensee = 0; // read with the header, used nowhere
    uint32_t PackageFlags = 0;
    uint32_t NameCount = 0;
    uint32_t NameOffset = 0;
    uint32_t ExportCount = 0;
    uint32_t ExportOffset = 0;
    uint32_t ImportCount = 0;
    uint32_t ImportOffset = 0;
    // The third generation's (tables_ue3.h); 0 in the first two. The chunk
    // table's entries are read only for a compressed package
    // (compressed_package.h), from ChunkTableOffset in the file.
    // Set when the header was read whole as the third generation's; a
    // package of version 249 or above whose header does not read so keeps
    // the first two generations' reading of its 36 bytes, which the report
    // shows before "Error read file.".
    bool ThirdGeneration = false;
    uint32_t HeaderSize = 0;
    uint32_t CompressionFlags = 0;
    uint32_t ChunkCount = 0;
    uint64_t ChunkTableOffset = 0;
    // Where the header as read ends in the file: no compressed chunk may lie
    // before it.
    uint64_t HeaderEnd = 0;
};

// A name's text lies in the text of its table (TNameTable); the entry says
// where. The length form's L bytes are kept as they are, with the
// terminating zero and whatever follows it; NameText (package_reader.h)
// gives the text that counts, up to the first zero, as a byte string.
struct TNameTableItem {
    uint32_t Offset = 0; // where its bytes start in the table's text
    uint32_t Length = 0; // how many there are
    uint32_t Flags = 0;
};

// Object references are signed: -k designates import entry k-1, 0 is "none",
// a positive value designates an export.
struct TExportTableItem {
    int32_t ClassIndex = 0;
    int32_t SuperIndex = 0;
    int32_t PackageIndex = 0;
    int32_t ObjectName = 0; // name index
    // The number of the third generation's names: N > 0 makes the name
    // NAME_(N-1) (ObjectNameText); 0 in the first two generations.
    int32_t ObjectNumber = 0;
    int32_t ObjectFlags = 0;
    int32_t SerialSize = 0;   // 0: the export holds no data
    int32_t SerialOffset = 0; // absolute file offset of the object's data; 0 without data
};

struct TImportTableItem {
    int32_t ClassPackage = 0;
    int32_t ClassName = 0;
    int32_t PackageIndex = 0;
    int32_t ObjectName = 0;   // name index
    int32_t ObjectNumber = 0; // as in TExportTableItem
};

// The entries of one table, in file order, kept in blocks of
// TableBlockEntries that never move once made. A table grows a block at a
// time with the entries actually read, and never copies what it holds: a
// growing vector would keep its old and its new storage at once while it
// copies, twice the table at its largest. Every allocation is checked; one
// that fails is a result (AppendEntry returns false), never an exception.
constexpr size_t TableBlockShift = 12;
constexpr size_t TableBlockEntries = size_t{1} << TableBlockShift;

template <typename T> struct TTableEntries {
    std::unique_ptr<std::unique_ptr<T[]>[]> Blocks;
    size_t BlockCount = 0;    // blocks made
    size_t BlockCapacity = 0; // room in Blocks
    size_t Count = 0;         // entries held
    T* Tail = nullptr;        // the last block, where the next entry goes
};

template <typename T> size_t EntryCount(const TTableEntries<T>& table) {
    return table.Count;
}

// The entry at `index`, which must be below EntryCount.
template <typename T> const T& EntryAt(const TTableEntries<T>& table, size_t index) {
    return table.Blocks[index >> TableBlockShift][index & (TableBlockEntries - 1)];
}

// Makes the next block, and room for it in the directory; false when
// memory runs out. Kept out of line: it runs once per TableBlockEntries
// entries.
template <typename T> [[gnu::noinline]] bool AddTableBlock(TTableEntries<T>& table) {
    if (table.BlockCount == table.BlockCapacity) {
        size_t capacity = table.BlockCapacity == 0 ? 16 : 2 * table.BlockCapacity;
        std::unique_ptr<std::unique_ptr<T[]>[]> blocks(new (std::nothrow)
                                                           std::unique_ptr<T[]>[capacity]);
        if (!blocks)
            return false;
        for (size_t i = 0; i < table.BlockCount; ++i)
            blocks[i] = std::move(table.Blocks[i]);
        table.Blocks = std::move(blocks);
        table.BlockCapacity = capacity;
    }
    std::unique_ptr<T[]> block(new (std::nothrow) T[TableBlockEntries]);
    if (!block)
        return false;
    table.Tail = block.get();
    table.Blocks[table.BlockCount++] = std::move(block);
    return true;
}

// Adds an entry at the end; false, with the table as it was, when memory
// runs out.
template <typename T> bool AppendEntry(TTableEntries<T>& table, T item) {
    size_t slot = table.Count & (TableBlockEntries - 1);
    if (slot == 0 && !AddTableBlock(table))
        return false;
    table.Tail[slot] = std::move(item);
    ++table.Count;
    return true;
}

// AppendEntry in two steps, for an entry decoded straight into its place:
// the place for the next entry (nullptr when memory runs out), then
// KeepEntrySlot to count it in.
template <typename T> T* NewEntrySlot(TTableEntries<T>& table) {
    size_t slot = table.Count & (TableBlockEntries - 1);
    if (slot == 0 && !AddTableBlock(table))
        return nullptr;
    return table.Tail + slot;
}

template <typename T> void KeepEntrySlot(TTableEntries<T>& table) {
    ++table.Count;
}

template <typename T> void ClearEntries(TTableEntries<T>& table) {
    table = TTableEntries<T>{};
}

// The name table: its entries, and the text of every name, one name after
// another, in blocks of at least TextBlockSize bytes that never move (a
// longer name has a block of its own). Like the entries, the text grows a
// block at a time and is never copied as it grows. An offset into the text
// counts from the start of the first block; each block says at which offset
// it starts, and a name lies whole in one block. Offsets are 32 bits, so a
// table holds less than 4 GiB of text.
constexpr size_t TextBlockSize = size_t{64} * 1024;

struct TTextBlock {
    std::unique_ptr<char[]> Bytes;
    uint32_t Start = 0; // the offset of its first byte
};

struct TNameTable {
    TTableEntries<TNameTableItem> Items;
    TTableEntries<TTextBlock> TextBlocks; // by their Start, which grows
    char* TextEnd = nullptr;              // where the next name's text goes
    size_t TextRoom = 0;                  // bytes left there
    uint32_t TextSize = 0;                // the offset of TextEnd
};

// Everything read from one package; it lives no longer than the open file.
struct TPackageTables {
    TPackageHeader Header;
    TNameTable Names;
    TTableEntries<TExportTableItem> Exports;
    TTableEntries<TImportTableItem> Imports;
};
