// The tool's own texts, printed exactly as they stand here.
#pragma once

constexpr const char BannerText[] =
    "Tessaril v1.0 by the Tessaril developers [https://tessaril.example.org/]";
constexpr const char UsageText[] =
    "Usage: Brovask.exe <filename or filemask> - extract files from package";
// What --help prints after the usage line: one line per option.
constexpr const char* const OptionHelpLines[] = {
    "  -d DIR            write the extracted files into the folder DIR, made if missing",
    "  -s, --sounds      also extract the sounds of packages that hold no music",
    "  -p, --by-package  put each package's files into a folder named after the package",
    "  -h, --help        print this help and exit",
    "  --version         print the version line and exit",
    "  --                end the options: every later argument is a file name or mask",
};
constexpr const char SeparatorText[] = "==============================================";
constexpr const char NoFilesFound[] = "0 files found";
constexpr const char ErrorOpenFile[] = "Error open file.";
constexpr const char ErrorReadFile[] = "Error read file.";
constexpr const char ErrorCreateFile[] = "Error create file.";
constexpr const char ErrorWriteFile[] = "Error write file.";
constexpr const char NotUnrealPackage[] = "Unknown format or not Unreal Package.";
constexpr const char NotMusic[] = "Not found \"Music\" object in this file.";
constexpr const char CorruptTables[] = "Corrupt package tables.";
constexpr const char NotEnoughMemory[] = "Not enough memory.";
constexpr const char UnknownSoundLayout[] = "Unknown sound layout in this file.";
constexpr const char UnknownCompression[] = "Unknown compression in this file.";
// The last line of a run with -s or -p in which later objects replaced
// files that the same run had written; the count follows.
constexpr const char ReplacedByRunText[] =
    "Files of this run replaced by later objects of the same name: ";
// The last line of a run that Windows started in a window of its own.
constexpr const char PressEnterText[] = "Press Enter to close this window.";

// The lines that stop a run before any package is read, when -d is given
// without a folder or names one that cannot be used. The folder's name, as
// typed, stands between the quotes of the latter three.
constexpr const char NoFolderGiven[] = "Option -d needs a folder name.";
constexpr const char FolderIsNoFolder[] = "\" is not a folder.";
constexpr const char FolderNotCreated[] = "\" cannot be created.";
constexpr const char FolderNotWritable[] = "\" cannot be written.";
constexpr const char FolderLineStart[] = "Output folder \"";
