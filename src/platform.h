// The operating-system services the tool uses: directory search, files,
// the output folder and standard output. Each platform has one backend
// (platform_posix.cpp, platform_win32.cpp, platform_web.cpp for the page in
// a browser) and the build picks it; the pieces that every backend does
// alike live once in platform_shared.cpp. Nothing above this header knows
// which platform it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using TOsFile = intptr_t;
constexpr TOsFile InvalidOsFile = -1;

// One match of a directory search, described from what the listing (and,
// on POSIX, one stat of the match) told: nothing has been opened yet.
struct TSearchEntry {
    // The bare name, without any directory part, as the report shows it.
    // On Windows it is in the ANSI code page, spelled as FindFirstFileA
    // spells it; a name outside that code page may then look like another.
    std::string Name;
    // What OpenForReading takes to open this very entry. On POSIX the
    // pattern's directory part and Name; on Windows the entry's full wide
    // path in UTF-8, since not every name has an ANSI spelling.
    std::string Path;
    uint64_t Size = 0;
    // Whether it is a regular file (a link counts as what it points to) that
    // Path reaches. Anything else is refused without being opened.
    bool Regular = false;
};

// A running search: the list of its matches (dir_search.h).
struct TDirSearch;

// Starts a search for `pattern` and delivers its first match into `entry`.
// Returns nullptr when nothing matches (then there is nothing to end).
TDirSearch* StartSearch(const std::string& pattern, TSearchEntry& entry);

// Delivers the next match; false when there is none.
bool NextEntry(TDirSearch* search, TSearchEntry& entry);

void EndSearch(TDirSearch* search);

// The names avoid those of the Windows API, which its headers turn into macros.

// Opens a regular file for reading and learns its size, into `size`. The
// caller has looked first (a search entry's Regular) and opens nothing else;
// an entry that is no longer a regular file when it is opened (a directory,
// a FIFO, a device swapped in meanwhile) gives InvalidOsFile and is closed
// again unread, and so does a name that does not exist.
TOsFile OpenForReading(const std::string& path, uint64_t& size);

// Reads up to `count` bytes from the absolute `offset`, in one request where
// the platform allows, without regard to the file's current position. Loops
// over short transfers, so the result is `count` unless the file ended (or
// failed) first.
size_t ReadOsFileAt(TOsFile file, uint64_t offset, void* buffer, size_t count);

void CloseOsFile(TOsFile file);

// The output folder: where every extracted file, and every temporary file
// behind one, is written. It is the current directory unless
// SetOutputFolder names another.
enum class TOutputFolder {
    Ready,        // the folder is there now and will be written into
    NotAFolder,   // something other than a folder stands under the path
    CannotCreate, // it, or a folder above it, could not be made or opened
    NotWritable,  // it is there, but no file may be made in it
};

// Makes `path` the output folder for the rest of the run, creating it and
// every missing folder above it (as mkdir -p does) with the mode a new
// folder gets. Called at most once, before any package is read; on any
// result but Ready nothing has changed and the run must not go on. The
// folder is taken once: on POSIX it is held open and every output
// operation is made relative to it, so that renaming it or swapping a link
// in for it (or for a folder above it) later cannot send a write
// elsewhere; on Windows its full path is taken and output names go under
// it. A platform without folders (the web page, whose files are downloads)
// answers CannotCreate.
TOutputFolder SetOutputFolder(const std::string& path);

// With -p each package's outputs go into a folder of their own inside the
// output folder, and an object of a group into a folder of that group's
// name inside its package's folder (and so on, group within group). The
// folders form a path below the output folder, entered one name at a time.
// EnterSubfolder makes the folder `name` in the current place (the output
// folder, or the folder entered last), unless a folder of that name is
// there already, and makes it the place of the next outputs:
// OutputNameAllowed, CreateTempOutput, CommitTempOutput, DiscardTempOutput
// and the removal of a temporary file on a signal all work in it, with the
// same promises as in the output folder, until LeaveSubfolder. False when
// `name` may not name a folder there (a directory part, "." or "..", a
// name the platform treats as a device or alters) or when anything other
// than a plain folder stands under it: a file, a link (even one to a
// folder; nothing is ever reached through a link), a FIFO. The place then
// stays where it was. Each folder is taken once, as the output folder is,
// and is reached from its parent as taken, never by its path: on POSIX
// every folder of the path is held open while it is entered; on Windows
// each is held open so that it cannot be renamed or removed meanwhile. The
// web page's folders are names that its downloads and zips carry.
bool EnterSubfolder(const std::string& name);

// Makes the parent of the folder entered last the place again. A folder
// that EnterSubfolder made and below which no output has been put in place
// yet is removed, so that a package that wrote nothing leaves no empty
// folder; so are all such folders, deepest first, when a signal ends the
// run before an output is in place below them.
void LeaveSubfolder();

// The longest path, in bytes, that an output may have below the output
// folder, its folders' names and the separators between them included: a
// longer one is refused (the platform could not hold it anyway), so that a
// package's folders are never deeper than this allows.
size_t LongestOutputPath();

// Whether `name` may become an output file in the output folder: it must be
// a plain name there (no directory part, nothing the platform treats as a
// device), no directory may stand under it, it must not be the same file as
// `source`, the package being read, and no regular file under it may begin
// with the package signature (another package, perhaps of the same run).
bool OutputNameAllowed(const std::string& name, TOsFile source);

// A file being written in the output folder that takes its output name
// only once it is complete. Name is empty while the file has none (an unnamed
// file, where the system has them); otherwise it is the temporary name.
struct TTempOutput {
    TOsFile Handle = InvalidOsFile;
    std::string Name;
};

// Creates a new, empty temporary file in the output folder, beside where the
// output will go, with the mode a new file gets. False on failure.
bool CreateTempOutput(TTempOutput& temp);

// Writes `count` bytes; the result is how many were written.
size_t WriteOsFile(TOsFile file, const void* buffer, size_t count);

// How a copy of an object's data out of the package ended.
enum class TDataCopy { Done, ReadFailed, WriteFailed, NoMemory };

// What the copy keeps between the objects of one package. On POSIX it is a
// mapping of the package, made for the first object and used again by every
// later object that lies within it, so that a package's objects cost one
// mapping between them; elsewhere it stays empty. Starts empty for each
// package; EndDataCopy lets it go.
struct TDataView {
    const void* Base = nullptr;
    uint64_t Start = 0; // the offset in the package of the first byte at Base
    size_t Length = 0;
};

// Copies `count` bytes of the package `source`, starting at its absolute
// `offset`, into `target` at the latter's current position. `sourceSize` is
// the size the package had when it was opened; the caller has checked that
// the bytes lie within it. ReadFailed when the package no longer holds them
// all (it was cut short meanwhile, or could not be read), WriteFailed when
// `target` did not take them all, NoMemory when no memory (or address space)
// could be had for them. The source's current position is left alone.
TDataCopy CopyPackageData(TOsFile source, uint64_t sourceSize, TDataView& view, uint64_t offset,
                          size_t count, TOsFile target);

void EndDataCopy(TDataView& view);

// Closes the finished file and puts it in place of `name` in the output
// folder, replacing a file or a symbolic link of that name (never writing
// through the link). On failure nothing of it is left and a file of that
// name stays as it was.
bool CommitTempOutput(TTempOutput& temp, const std::string& name);

// Closes the unfinished file and removes it.
void DiscardTempOutput(TTempOutput& temp);

// Called once at start-up. On POSIX: a broken pipe on standard output and a
// write past the file-size limit become failed writes instead of killing the
// process, and an interrupting signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// first removes a temporary file being written, then ends the process as
// that signal ends it.
void SetUpProcessSignals();

// Raw standard output. Bytes go out unchanged (no line-end translation).
// False when they could not all be written (the reader has gone, say).
bool WriteStandardOutput(const char* text, size_t length);
bool StandardOutputIsTerminal();

// The very last thing of every run, once its report is out (main calls it
// at each of its returns). A program that Windows started with a console
// window of its own, from Explorer (a double click, or packages dropped onto
// it), loses that window and the report in it the moment it ends: there the
// Windows backend prints "Press Enter to close this window." and waits for
// Enter. Started from a console, with standard input or output redirected,
// and on every other platform, it does nothing.
void HoldConsoleWindow();

// Makes the backends keep count of the outputs that replace files that this
// same run put in place: called once, before the first package is read, by
// a run that reports the count (one with -s or -p). Until then a commit
// does nothing for the count, so that other runs pay no system call for it.
void CountOutputsReplacedByRun();

// How many times a commit of this run (CommitTempOutput) replaced a file
// that the same run had put in place earlier: a later object of the same
// name, in the same folder. A file left by an earlier run is never counted.
// Names that the file system takes for one file (on Windows, names that
// differ only in case) are one file.
uint64_t OutputsReplacedByRun();
