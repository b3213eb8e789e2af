// The music check and the copy of every exported object's data into a file
// of its own in the output folder (the current directory unless -d names
// another).
#pragma once

#include "UTypes.h"
#include "package_reader.h"

// The class name that marks a music package, compared byte for byte.
constexpr const char MusicClassName[] = "Music";

// Checks the class of the first export and, for a music package, writes one
// file per export: the object's name, a full stop and the package's
// extension. Prints the "Found" and "Extract" lines, and completes an
// "Extract" line that a failure cuts short. Returns Done when the package
// was handled to the end, otherwise the failure whose message the caller
// prints. The package stays open.
TOutcome ExtractMusic(TPackageFile& file, const TPackageTables& tables);
