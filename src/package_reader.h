// The Unreal package format as this tool reads it: the compact index, the
// header, the name table and the export and import tables.
//
// Every read goes through a TPackageFile, a cursor over the open package
// with a read-ahead buffer and a sticky error. A decoder asks the cursor for
// the bytes of the longest entry of its kind (ReadAhead), gets as many as
// the file still holds, decodes from them in place and consumes what the
// entry used; an entry that needs more than the file gave is a short read.
// Once a read comes back short, Failed stays set and every later read yields
// nothing, so damaged input never becomes garbage that is acted on, and
// never loops: each read either advances or fails.
#pragma once

#include "UTypes.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct TPackageFile {
    TOsFile Handle = InvalidOsFile;
    uint64_t Size = 0;     // the file's size when it was opened
    uint64_t Position = 0; // offset of the next byte to be read
    bool Failed = false;   // a read came back short; sticky until closed
    bool NoMemory = false; // the buffer could not be made (Failed is set too)

    // Buffer holds the file's bytes [BufferStart, BufferStart + BufferFill)
    // and has room for BufferSize bytes. It is made at the first read.
    std::unique_ptr<uint8_t[]> Buffer;
    size_t BufferSize = 0;
    uint64_t BufferStart = 0;
    size_t BufferFill = 0;
    size_t NextRefill = 0; // when not 0, the most the next refill asks for

    // Where reads stop besides the file's end: the end of the object being
    // read, while a sound object is read and copied (ReadSoundObject), and
    // otherwise no bound. Every seek lifts it.
    uint64_t End = UINT64_MAX;
};

// The buffer's usual size. Entries of a fixed longest form are far shorter;
// only a zero-terminated name may need more, and the buffer then grows.
constexpr size_t PackageBufferSize = size_t{64} * 1024;

// Opens a regular file for reading. False when it cannot be opened or is not
// a regular file.
bool OpenPackage(TPackageFile& file, const std::string& path);

// Closes the package; closing one that is not open does nothing.
void ClosePackage(TPackageFile& file);

// Moves to an absolute offset and lifts the object bound (End). Costs
// nothing; a position past the end of the file makes the next read short.
void SeekPackage(TPackageFile& file, uint64_t offset);

// Moves to an absolute offset from which only a few leading bytes (at most
// `leading`) are read, such as an object's leading bytes and size, before
// its data, which is copied straight from the file. When the offset lies
// outside the buffer, the refill asks for only those bytes, not for a whole
// buffer of object data that nothing would look at.
void SeekPackageBeforeBlock(TPackageFile& file, uint64_t offset, size_t leading);

// How many bytes the file holds after the current position, up to the
// object bound (End) when one is set. The file is taken to be as long as it
// was when it was opened.
uint64_t BytesLeft(const TPackageFile& file);

// The read-ahead: makes `count` bytes from the current position contiguous
// in the buffer, or all that the file holds after it when that is less, and
// returns how many lie there (possibly more than `count`); they start at
// AheadBytes. When `count` is at most PackageBufferSize, `count` bytes may
// be read from AheadBytes even where the file gave fewer (the rest are
// earlier bytes or zeros), so that a decoder may decode a whole entry before
// it checks that the entry lies within what it was given. Returns 0 once
// the cursor has failed, or when the buffer cannot be made or grown (then
// NoMemory and Failed are set). Nothing is consumed.
size_t ReadAhead(TPackageFile& file, size_t count);

// The bytes at the current position, after ReadAhead.
inline const uint8_t* AheadBytes(const TPackageFile& file) {
    return file.Buffer.get() + static_cast<size_t>(file.Position - file.BufferStart);
}

// Reads `count` bytes into `buffer`, none past BytesLeft. Returns how many
// arrived; fewer than `count` sets Failed. After a failure it reads nothing.
size_t ReadPackageBytes(TPackageFile& file, void* buffer, size_t count);

// Moves the cursor `count` bytes on without reading them; when fewer than
// that are left (BytesLeft), it sets Failed instead. A skip over a large
// value costs nothing.
void SkipPackageBytes(TPackageFile& file, uint64_t count);

// The most bytes one compact index takes.
constexpr size_t MaxCompactIndexSize = 5;

// Decodes one compact index: a signed integer of one to five bytes. The first
// byte holds the sign (bit 7), a continuation flag (bit 6) and the lowest six
// bits; the next three hold a continuation flag (bit 7) and seven bits each;
// a fifth byte, if reached, is taken whole. The arithmetic is 32-bit and
// wraps. Consumes exactly the bytes of the index; when the file (or the
// object bound) ends inside it the result is meaningless and Failed is set.
int32_t ReadCompactIndex(TPackageFile& file);

// Reads the 36-byte header from the current position (offset 0 of a freshly
// opened package). ReadFailed (or NoMemory) when fewer than 36 bytes arrive,
// NotAPackage when the signature is neither of the two (IsPackageSignature);
// nothing else is validated.
TOutcome ReadPackageHeader(TPackageFile& file, TPackageHeader& header);

// Each table reader seeks to the table's offset and reads its count of
// entries into the table, which grows with the entries actually read: a
// huge count in a small file costs only what the file holds, and nothing is
// reserved from the count or the file's size. A count of 0 reads nothing
// and leaves the position alone. The outcome is Done, ReadFailed when the
// file ends inside an entry, or NoMemory when the entries read so far fill
// the memory there is; then the table holds the entries read before the one
// that failed.
TOutcome ReadNameTable(TPackageFile& file, const TPackageHeader& header, TNameTable& names);
TOutcome ReadExportTable(TPackageFile& file, const TPackageHeader& header,
                         TTableEntries<TExportTableItem>& items);
TOutcome ReadImportTable(TPackageFile& file, const TPackageHeader& header,
                         TTableEntries<TImportTableItem>& items);

// The text of a name of `names`, up to its first zero byte; valid while the
// table is.
std::string_view NameText(const TNameTable& names, const TNameTableItem& item);

// The text of the name-table entry that a name index selects; false when it
// selects none.
bool FindName(const TPackageTables& tables, int32_t index, std::string_view& name);

// The name of the class of export `exportIndex`. Only an imported class
// (a negative reference -k, import entry k-1) has a name here, and only the
// import's own ObjectName counts: its package plays no part. A class that
// is 0, an export, or the class of an export that does not exist has no
// name: the outcome is Done and `name` is empty. CorruptTables when the
// class reference or the import's name lies outside its table.
TOutcome ResolveClassName(const TPackageTables& tables, size_t exportIndex, std::string_view& name);

// The class name that marks a sound, compared byte for byte.
constexpr const char SoundClassName[] = "Sound";

// Where a sound object's data lies, as ReadSoundObject finds it.
struct TSoundObject {
    std::string_view FileType; // the file type's name ("WAV"), as stored
    int32_t Size = 0;          // the data's size, as stored; it may be negative
};

// How many bytes the walks to the sounds' data of one package may cover
// between them (ReadSoundObject's `walkLeft`): the file's size once for
// every layout of a sound object that its version may have. The objects of
// a package do not overlap, so the walks of an honest package cover less;
// objects that all begin at one long run of properties would otherwise
// cost its length once per export.
uint64_t SoundWalkBudget(const TPackageFile& file, const TPackageHeader& header);

// Reads the sound object of export `item` up to its data. Engines lay a
// sound object out in one of a few ways (the layouts, package_reader.cpp):
// tagged properties up to the name "None", the file type (a name index),
// above version 61 the absolute offset where the data ends, the data's size
// (a compact index), the data; some engines add bytes before the properties
// or after the file type. At version 61 and below only the first layout
// exists. Above it every layout is tried in turn, and the first whose end
// offset is its data's start plus its size is the object's; a property's
// value is skipped, never read.
//
// Every read lies within the object, SerialOffset up to SerialOffset +
// SerialSize, and within the file. On Done the cursor stands at the data
// and stays bounded by the object's end (End) until the next seek, so that
// data running past the object is as short as data running past the file.
// When no layout holds, the outcome is the first layout's failure:
// ReadFailed when something cannot be read whole within both bounds (or
// the object's offset or size is negative), CorruptTables when a name index
// lies outside the name table, UnknownSoundLayout when it reads whole but
// its data does not end where its end offset says.
//
// Each try takes what it covers from `walkLeft` (start it at
// SoundWalkBudget); a try that would cover more is a short read.
TOutcome ReadSoundObject(TPackageFile& file, const TPackageTables& tables,
                         const TExportTableItem& item, TSoundObject& sound, uint64_t& walkLeft);
