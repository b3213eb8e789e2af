// Brovask: pulls the music out of Unreal-engine music packages.
//
// Every argument is a file name or a wildcard mask. Each entry a search
// yields goes through ProcessPackage on its own; nothing of one package is
// used for the next, and no failure of a package changes the exit status.
#include "Brovask.h"

#include "console.h"
#include "messages.h"
#include "music_extract.h"
#include "package_reader.h"

#include <string>
#include <string_view>

namespace {

struct TFlagText {
    uint32_t Bit;
    const char* Text;
};

// Tested and printed in this order; other bits print nothing.
constexpr TFlagText FlagTexts[] = {
    {0x0001, "Allow downloading package"},
    {0x0002, "Purely optional for clients"},
    {0x0004, "Only needed on the server side"},
    {0x0008, "Loaded from linker with broken import links"},
    {0x0010, "Not trusted"},
    {0x8000, "Client needs to download this package"},
};

// "0x" and eight upper-case hexadecimal digits.
std::string HexWord(uint32_t value) {
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += "0123456789ABCDEF"[(value >> shift) & 0xF];
    return text;
}

// A count and offset line goes out in two halves, the first flushed alone.
void PrintTableLine(const char* countLabel, uint32_t count, const char* offsetLabel,
                    uint32_t offset) {
    ConsoleText(countLabel);
    ConsoleNumber(count);
    ConsoleFlush();
    ConsoleText(offsetLabel);
    ConsoleNumber(offset);
    ConsoleEndLine();
}

void PrintFileLine(const TSearchEntry& entry) {
    ConsoleText("File: \"");
    ConsoleText(entry.Name);
    ConsoleText("\", Size: ");
    ConsoleNumber(entry.Size);
    ConsoleText(" bytes");
    ConsoleEndLine();
}

// The message line that ends the report of a package whose work stopped
// on `outcome`.
const char* OutcomeMessage(TOutcome outcome) {
    switch (outcome) {
    case TOutcome::Done:
        break;
    case TOutcome::ReadFailed:
        return ErrorReadFile;
    case TOutcome::NotAPackage:
        return NotUnrealPackage;
    case TOutcome::NoMemory:
        return NotEnoughMemory;
    case TOutcome::CorruptTables:
        return CorruptTables;
    case TOutcome::NotMusic:
        return NotMusic;
    case TOutcome::UnknownSoundLayout:
        return UnknownSoundLayout;
    case TOutcome::UnknownCompression:
        return UnknownCompression;
    case TOutcome::CreateFailed:
        return ErrorCreateFile;
    case TOutcome::WriteFailed:
        return ErrorWriteFile;
    }
    return "";
}

// Reads the header, prints its report, reads the three tables and extracts
// the music.
TOutcome WorkOnPackage(TPackageFile& file, TPackageTables& tables, const TExtractOptions& options,
                       const std::string& packageName) {
    TOutcome outcome = ReadPackageHeader(file, tables.Header);
    if (outcome != TOutcome::Done)
        return outcome;
    PrintPackageReport(tables.Header);
    outcome = OpenPackageContents(file, tables.Header);
    if (outcome == TOutcome::Done)
        outcome = ReadNameTable(file, tables.Header, tables.Names);
    if (outcome == TOutcome::Done)
        outcome = ReadExportTable(file, tables.Header, tables.Exports);
    if (outcome == TOutcome::Done)
        outcome = ReadImportTable(file, tables.Header, tables.Imports);
    if (outcome == TOutcome::Done)
        outcome = ExtractMusic(file, tables, options, packageName);
    return outcome;
}

} // namespace

void PrintPackageReport(const TPackageHeader& header) {
    ConsoleText("Package ver.  : ");
    ConsoleNumber(header.Version);
    ConsoleEndLine();
    ConsoleLine("Package flags :");
    if (header.ThirdGeneration) {
        // The third generation gives its bits other meanings, and the real
        // packages prove none: the four bits set in exactly the two
        // compressed ones (0x8, 0x80000, 0x800000, 0x2000000) always come
        // together. Each set bit is given by its value.
        for (uint32_t bit = 1; bit != 0; bit <<= 1) {
            if (header.PackageFlags & bit)
                ConsoleLine("  Flag " + HexWord(bit));
        }
    } else {
        for (const TFlagText& flag : FlagTexts) {
            if (header.PackageFlags & flag.Bit)
                ConsoleLine(std::string("  ") + flag.Text);
        }
    }
    PrintTableLine("Name count   : ", header.NameCount,
                   ", Name Table offset  : ", header.NameOffset);
    PrintTableLine("Export count : ", header.ExportCount,
                   ", Export Table offset: ", header.ExportOffset);
    PrintTableLine("Import count : ", header.ImportCount,
                   ", Import Table offset: ", header.ImportOffset);
}

void ProcessPackage(const TSearchEntry& entry, const TExtractOptions& options) {
    // The entry is opened where the search found it, not under its bare
    // name in the current directory, which may hold another file or none.
    // What the search saw is not a regular file is not opened at all: even
    // opening a FIFO or a device can act on it.
    TPackageFile file;
    if (!entry.Regular || !OpenPackage(file, entry.Path)) {
        ConsoleLine(ErrorOpenFile);
        return;
    }
    ConsoleLine(SeparatorText);
    PrintFileLine(entry);

    TPackageTables tables;
    TOutcome outcome = WorkOnPackage(file, tables, options, entry.Name);
    if (outcome != TOutcome::Done) {
        // What was read goes first, so that printing the message has the
        // memory it needs.
        tables = TPackageTables{};
        ConsoleLine(OutcomeMessage(outcome));
    }
    ClosePackage(file);
    // A file or a pipe gets each package's report as soon as it is complete,
    // so that the log of an interrupted run holds every finished package.
    ConsoleWriteOut();
}

namespace {

// The exit statuses besides 0, as sysexits.h names them: the command line
// is wrong, or the output folder cannot be made or used. Every other path
// ends with 0, whatever the packages gave.
constexpr int ExitUsage = 64;
constexpr int ExitCannotCreate = 73;

// Makes `folder` the output folder; false after printing the line that says
// why it cannot be used.
bool TakeOutputFolder(const char* folder) {
    const char* ending = nullptr;
    switch (SetOutputFolder(folder)) {
    case TOutputFolder::Ready:
        return true;
    case TOutputFolder::NotAFolder:
        ending = FolderIsNoFolder;
        break;
    case TOutputFolder::CannotCreate:
        ending = FolderNotCreated;
        break;
    case TOutputFolder::NotWritable:
        ending = FolderNotWritable;
        break;
    }
    ConsoleText(FolderLineStart);
    ConsoleText(folder);
    ConsoleLine(ending);
    return false;
}

// Whether `option` is a cluster of one-letter options as getopt takes them:
// any of "s", "p" and "h", optionally ended by "d", whose folder is the rest
// of the argument or the next one ("-sp", "-spd DIR", "-sdDIR"). Anything
// else that begins with "-" is a file name or mask.
bool IsOptionCluster(std::string_view option) {
    if (option.size() < 2 || option[0] != '-' || option[1] == '-')
        return false;
    for (size_t i = 1; i < option.size(); ++i) {
        if (option[i] == 'd')
            return true;
        if (option[i] != 's' && option[i] != 'p' && option[i] != 'h')
            return false;
    }
    return true;
}

void PrintHelp() {
    ConsoleLine(UsageText);
    for (const char* line : OptionHelpLines)
        ConsoleLine(line);
}

// The run itself; its status is main's.
int Run(int argc, char** argv) {
    SetUpProcessSignals();
    ConsoleLine(BannerText);
    // The options come first, as getopt takes them: "-d DIR" or "-dDIR",
    // "-s" or "--sounds", "-p" or "--by-package", "--help" or "-h",
    // "--version", and clusters of the one-letter ones; "--" ends them. The
    // first argument that is none of these ends them too and is the first
    // pattern, whatever it begins with, so that "Brovask -x" matches a file
    // named "-x". Help and version end the run at once; what follows them
    // is ignored. Of several "-d" the last one counts.
    const char* folder = nullptr;
    TExtractOptions options;
    int first = 1;
    for (; first < argc; ++first) {
        std::string_view option = argv[first];
        if (option == "--version") {
            ConsoleWriteOut();
            return 0;
        }
        if (option == "--") {
            ++first;
            break;
        }
        // A long form stands for its one-letter option.
        if (option == "--help")
            option = "-h";
        else if (option == "--sounds")
            option = "-s";
        else if (option == "--by-package")
            option = "-p";
        if (!IsOptionCluster(option))
            break;
        for (size_t i = 1; i < option.size(); ++i) {
            const char letter = option[i];
            if (letter == 'h') {
                PrintHelp();
                ConsoleWriteOut();
                return 0;
            }
            if (letter == 's') {
                options.Sounds = true;
                continue;
            }
            if (letter == 'p') {
                options.ByPackage = true;
                continue;
            }
            // "d": its folder is the rest of this argument, or the next one.
            if (i + 1 < option.size())
                folder = argv[first] + i + 1;
            else if (first + 1 < argc)
                folder = argv[++first];
            else
                folder = "";
            if (*folder == '\0') {
                ConsoleLine(NoFolderGiven);
                ConsoleWriteOut();
                return ExitUsage;
            }
            break;
        }
    }
    if (first >= argc) {
        ConsoleLine(UsageText);
        ConsoleWriteOut();
        return 0;
    }
    // The folder is taken once, before the first package is read: one that
    // cannot be used stops the run, since every file would fail alike.
    if (folder != nullptr && !TakeOutputFolder(folder)) {
        ConsoleWriteOut();
        return ExitCannotCreate;
    }
    // Sounds and folders per package are where objects of one name meet: a
    // run with either counts how many of its own files later ones replaced,
    // and says so at its end. A run of music alone prints what it always
    // printed, and pays nothing for the count.
    if (options.Sounds || options.ByPackage)
        CountOutputsReplacedByRun();
    // Every argument is a pattern of its own: a Unix shell expands a mask
    // into many arguments before the tool sees them.
    for (int i = first; i < argc; ++i) {
        TSearchEntry entry;
        TDirSearch* search = StartSearch(argv[i], entry);
        if (search == nullptr) {
            ConsoleLine(NoFilesFound);
            continue;
        }
        do {
            ProcessPackage(entry, options);
        } while (NextEntry(search, entry));
        EndSearch(search);
    }
    const uint64_t replaced = OutputsReplacedByRun();
    if (replaced > 0) {
        ConsoleText(ReplacedByRunText);
        ConsoleNumber(replaced);
        ConsoleEndLine();
    }
    ConsoleWriteOut();
    return 0;
}

} // namespace

// Every run, whatever it printed (usage, help, a refused folder or the
// packages' reports), ends with the platform's last word: on Windows, a
// wait for Enter where the program has a console window of its own.
int main(int argc, char** argv) {
    const int status = Run(argc, argv);
    HoldConsoleWindow();
    return status;
}
