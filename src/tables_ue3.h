// The header and tables of the engine's third generation (version 249 and
// above). Known to work on versions 512 to 868 of licensee 0: the six real
// packages of real-ue3/ (versions 512, 820, 845, 860 and 868) prove every
// field read here; other versions are read by the same rules, each field
// where its version puts it.
#pragma once

#include "package_file.h"

// Reads the third generation's header from offset 8 (after the signature,
// version and licensee, which ReadPackageHeader has read): the header size,
// the folder name, the flags, the three tables' counts and offsets, then
// the fields up to the compression flags and the chunk table, whose place
// in the file it notes (ChunkTableOffset) and skips. ReadFailed (or
// NoMemory) when the header does not lie whole in the file.
TOutcome ReadUe3Header(TPackageFile& file, TPackageHeader& header);

// The tables as ReadNameTable, ReadExportTable and ReadImportTable
// (package_reader.h) describe them. A name is a counted string (single
// bytes, or UTF-16 units when the count is negative, of which those above
// 0xFF become '?') and a 64-bit flag word; names of objects in the tables
// are 8 bytes, a name index and a number.
TOutcome ReadUe3NameTable(TPackageFile& file, const TPackageHeader& header, TNameTable& names);
TOutcome ReadUe3ExportTable(TPackageFile& file, const TPackageHeader& header,
                            TTableEntries<TExportTableItem>& items);
TOutcome ReadUe3ImportTable(TPackageFile& file, const TPackageHeader& header,
                            TTableEntries<TImportTableItem>& items);
