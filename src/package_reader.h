// The Unreal package format as this tool reads it: the header, the name
// table and the export and import tables, read into one TPackageTables
// whatever the package's generation, and the lookups of names and classes
// that the extraction makes in them. The reads themselves go through the
// cursor (package_file.h); each generation's header and tables are read by
// a unit of their own (tables_classic.h).
#pragma once

#include "UTypes.h"
#include "package_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Reads the header from the current position (offset 0 of a freshly opened
// package): its first 36 bytes, as the first two generations lay them out,
// and from version 249 on the third generation's header (tables_ue3.h).
// ReadFailed (or NoMemory) when fewer than 36 bytes arrive, NotAPackage when
// the signature is neither of the two (IsPackageSignature); nothing else is
// validated. A third generation's header that does not read whole leaves
// the 36 bytes' reading and ThirdGeneration unset, with Done: the report
// shows it, and the package then ends with "Error read file.".
TOutcome ReadPackageHeader(TPackageFile& file, TPackageHeader& header);

// Makes the cursor read the package that the tables describe, once its
// header is reported: the file itself, or for a package compressed with
// LZO1X the decompressed package (OpenCompressedPackage). ReadFailed for a
// third generation's header that did not read whole (ReadPackageHeader);
// UnknownCompression for any other compression (zlib, LZX, or chunks
// without a flag), and then nothing more of the package is read.
TOutcome OpenPackageContents(TPackageFile& file, const TPackageHeader& header);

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

// The frame of every table reader: nothing at all for a count of 0;
// otherwise a seek to the table, then one entry after another until the
// count is reached or one fails. Each decoder returns Done, ReadFailed or
// NoMemory; a buffer that could not be made or grown counts as NoMemory.
template <typename TDecode>
TOutcome ReadTableFrame(TPackageFile& file, uint32_t count, uint32_t offset, TDecode decode) {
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

// Makes a new text block for a name of `length` bytes. A block of the usual
// size holds many names; a longer name has one of its own. False when
// memory runs out or the text would pass 4 GiB.
[[gnu::noinline]] bool GrowText(TNameTable& names, size_t length);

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

// The text of an object's name: the name-table entry that `index` selects
// and, for a `number` N above 0 (the third generation's), "_" and N-1 after
// it, so that the name 7 with the number 1 reads "SoundNodeWave_0". False
// when the index selects no entry.
bool ObjectNameText(const TPackageTables& tables, int32_t index, int32_t number, std::string& name);

// Whether export `exportIndex` has an imported class of exactly the name
// `text`, and number 0; false for any other class, and for damaged
// references (ResolveClassName reports those).
bool ClassIsImportNamed(const TPackageTables& tables, size_t exportIndex, std::string_view text);
