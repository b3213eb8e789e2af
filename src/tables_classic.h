// The header and tables of the engine's first two generations (versions
// below 249): a 36-byte header; names in the length form (from version 64)
// or zero-terminated; exports and imports of compact indexes.
#pragma once

#include "package_file.h"

// Reads the 36-byte header from the current position (offset 0 of a freshly
// opened package). ReadFailed (or NoMemory) when fewer than 36 bytes arrive,
// NotAPackage when the signature is neither of the two (IsPackageSignature);
// nothing else is validated.
TOutcome ReadClassicHeader(TPackageFile& file, TPackageHeader& header);

// The tables as ReadNameTable, ReadExportTable and ReadImportTable
// (package_reader.h) describe them.
TOutcome ReadClassicNameTable(TPackageFile& file, const TPackageHeader& header, TNameTable& names);
TOutcome ReadClassicExportTable(TPackageFile& file, const TPackageHeader& header,
                                TTableEntries<TExportTableItem>& items);
TOutcome ReadClassicImportTable(TPackageFile& file, const TPackageHeader& header,
                                TTableEntries<TImportTableItem>& items);
