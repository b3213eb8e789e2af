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
#include <string_view>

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
