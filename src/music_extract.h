// The music check and the copy of every exported object's data into a file
// of its own in the output folder (the current directory unless -d names
// another).
#pragma once

#include "UTypes.h"
#include "package_reader.h"

// The class name that marks a music package, compared byte for byte.
constexpr const char MusicClassName[] = "Music";

// What the command line asks of the extraction, the same for every package
// of a run.
struct TExtractOptions {
    // -s: a package that holds no music gives its sounds instead.
    bool Sounds = false;
    // -p: a package's files go into a folder named after the package (its
    // file name without the last extension), inside the output folder, and
    // an object of a group into a folder of each of its groups in there,
    // outermost first ("OutdoorAmbience/BThunder/Wolves.wav"). A folder is
    // made with the first file that goes into it or below it; a package
    // that writes none leaves none.
    bool ByPackage = false;
};

// Checks the class of the first export and, for a music package, writes one
// file per export: the object's name, a full stop and the package's
// extension. Prints the "Found" and "Extract" lines, and completes an
// "Extract" line that a failure cuts short. Returns Done when the package
// was handled to the end, otherwise the failure whose message the caller
// prints. The package stays open. `packageName` is the package's bare file
// name, as the report shows it, which names its folder under -p.
TOutcome ExtractMusic(TPackageFile& file, const TPackageTables& tables,
                      const TExtractOptions& options = {}, const std::string& packageName = "");
