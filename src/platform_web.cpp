// The web backend of the platform services: the tool compiled to
// WebAssembly, run in a Web Worker of the page (web/worker.js).
//
// The page's files stand behind every service. The "directory" is the list
// of files dropped onto the page or picked, whatever folders they came
// from; a search matches their bare names with the same rules as on POSIX,
// in byte order of the names. A package is read by ranges of its File
// (File.slice, read synchronously with FileReaderSync), so only the header,
// the tables' read-ahead and an object's few leading bytes ever enter
// WebAssembly memory. An object's data is never read at all: its output is
// the slice of the dropped file that holds it, which the page offers for
// download under the output name.
//
// With -p each output is known by its folder and its name: the folder is
// the package's, or a group's inside it, as one path whose names are joined
// by "/" ("OutdoorAmbience/BThunder"), which the page remembers while the
// outputs are made; the page's zips hold the same folders.
//
// The JavaScript side of each service is the `BrovaskHost` object that the
// worker sets up before this module starts; the functions below only call it.
#include "dir_search.h"
#include "platform.h"
#include "platform_shared.h"

#include <algorithm>
#include <cstdlib>
#include <emscripten.h>
#include <new>
#include <string>
#include <vector>

// NOLINTBEGIN: the bodies are JavaScript.
EM_JS(int, WebFileCount, (), { return BrovaskHost.fileCount(); });
EM_JS(int, WebFileNameLength, (int index), { return BrovaskHost.fileName(index).length; });
EM_JS(void, WebFileName, (int index, char* buffer, int length),
      { HEAPU8.set(BrovaskHost.fileName(index).subarray(0, length), buffer); });
EM_JS(double, WebFileSize, (int index), { return BrovaskHost.fileSize(index); });
EM_JS(int, WebOpen, (int index), { return BrovaskHost.open(index); });
EM_JS(int, WebReadAt, (int handle, double offset, char* buffer, int count), {
    const bytes = BrovaskHost.readAt(handle, offset, count);
    HEAPU8.set(bytes, buffer);
    return bytes.length;
});
EM_JS(void, WebClose, (int handle), { BrovaskHost.close(handle); });
EM_JS(int, WebCreateOutput, (), { return BrovaskHost.createOutput(); });
EM_JS(int, WebWrite, (int handle, const char* buffer, int count),
      { return BrovaskHost.write(handle, HEAPU8.slice(buffer, buffer + count)); });
EM_JS(int, WebCopy, (int source, double offset, double count, int target),
      { return BrovaskHost.copy(source, offset, count, target); });
EM_JS(int, WebCommit, (int handle, const char* name, int length),
      { return BrovaskHost.commit(handle, HEAPU8.slice(name, name + length)); });
EM_JS(void, WebDiscard, (int handle), { BrovaskHost.discard(handle); });
EM_JS(void, WebEnterFolder, (const char* name, int length),
      { BrovaskHost.enterFolder(HEAPU8.slice(name, name + length)); });
EM_JS(void, WebLeaveFolder, (), { BrovaskHost.leaveFolder(); });
EM_JS(int, WebOutputIsPackage, (const char* name, int length),
      { return BrovaskHost.outputIsPackage(HEAPU8.slice(name, name + length)); });
EM_JS(void, WebStandardOutput, (const char* text, int length),
      { BrovaskHost.standardOutput(HEAPU8.slice(text, text + length)); });
// NOLINTEND

namespace {

// The largest count handed to the host at once; JavaScript takes it as an
// int. The reader asks for far less.
constexpr size_t MaxTransfer = size_t{1} << 30;

// The longest name of one path component that Linux keeps (NAME_MAX).
constexpr size_t LongestName = 255;

// The folder of the next outputs: the names that EnterSubfolder took,
// joined by "/", and the length the path had before each of them.
std::string FolderPath;
std::vector<size_t> FolderLengths;

// Whether a download, or a folder of the zip, of this name can be saved as
// it stands on every system it may land on: no directory part on any of
// them, none of the characters Windows refuses in a name (control bytes
// included), no device name, no trailing full stop or blank, which Windows
// drops, so that the file would take another name, and no more bytes than
// Linux keeps in one name.
bool PortableName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > LongestName)
        return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    if (name.find_first_of("/\\:<>\"|?*") != std::string::npos)
        return false;
    if (name.back() == '.' || name.back() == ' ')
        return false;
    return !IsDeviceName(name);
}

} // namespace

TDirSearch* StartSearch(const std::string& pattern, TSearchEntry& entry) {
    // The dropped files have no directory: a pattern with one matches none.
    if (pattern.empty() || pattern.find('/') != std::string::npos)
        return nullptr;
    auto search = new TDirSearch;
    const int count = WebFileCount();
    for (int i = 0; i < count; ++i) {
        TSearchEntry match;
        match.Name.resize(static_cast<size_t>(WebFileNameLength(i)));
        WebFileName(i, match.Name.data(), static_cast<int>(match.Name.size()));
        if (!WildcardMatch(pattern, match.Name))
            continue;
        // The Path is the file's place in the page's list, which is what
        // OpenForReading takes.
        match.Path = std::to_string(i);
        match.Size = static_cast<uint64_t>(WebFileSize(i));
        match.Regular = true;
        search->Matches.push_back(std::move(match));
    }
    // Byte order of the bare names, as the POSIX search gives them; files of
    // one name from different folders keep the order they were given in.
    std::stable_sort(search->Matches.begin(), search->Matches.end(),
                     [](const TSearchEntry& a, const TSearchEntry& b) { return a.Name < b.Name; });
    return FirstMatch(search, entry);
}

TOsFile OpenForReading(const std::string& path, uint64_t& size) {
    size = 0;
    char* end = nullptr;
    const long index = strtol(path.c_str(), &end, 10);
    if (path.empty() || *end != '\0' || index < 0 || index >= WebFileCount())
        return InvalidOsFile;
    const int handle = WebOpen(static_cast<int>(index));
    if (handle < 0)
        return InvalidOsFile;
    size = static_cast<uint64_t>(WebFileSize(static_cast<int>(index)));
    return handle;
}

size_t ReadOsFileAt(TOsFile file, uint64_t offset, void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const size_t want = std::min(count - done, MaxTransfer);
        const int got = WebReadAt(static_cast<int>(file), static_cast<double>(offset + done),
                                  static_cast<char*>(buffer) + done, static_cast<int>(want));
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < want)
            break;
    }
    return done;
}

void CloseOsFile(TOsFile file) {
    WebClose(static_cast<int>(file));
}

TOutputFolder SetOutputFolder(const std::string& path) {
    // The page's outputs are downloads, which the browser saves where its
    // user says; there is no folder to write into.
    (void)path;
    return TOutputFolder::CannotCreate;
}

bool EnterSubfolder(const std::string& name) {
    // The folder is a name that the page gives the outputs, and a folder of
    // the zip that holds them; nothing stands under it but outputs, so it is
    // there already only when an earlier package of the run had the same
    // folder, whose outputs it then shares, as on disk. Each of its names
    // is judged as an output name is: it may land on any system too.
    if (!PortableName(name))
        return false;
    FolderLengths.push_back(FolderPath.size());
    if (!FolderPath.empty())
        FolderPath += '/';
    FolderPath += name;
    WebEnterFolder(FolderPath.data(), static_cast<int>(FolderPath.size()));
    return true;
}

void LeaveSubfolder() {
    if (FolderLengths.empty())
        return;
    FolderPath.resize(FolderLengths.back());
    FolderLengths.pop_back();
    if (FolderLengths.empty())
        WebLeaveFolder();
    else
        WebEnterFolder(FolderPath.data(), static_cast<int>(FolderPath.size()));
}

// The page has no limit of its own; the zips and the systems that the
// downloads land on take a path of this length (Linux's PATH_MAX, its null
// apart).
size_t LongestOutputPath() {
    return 4095;
}

bool OutputNameAllowed(const std::string& name, TOsFile source) {
    // The outputs are never one of the dropped files, so `source` cannot be
    // among them. A package is never replaced, as on the native systems:
    // that includes the output of an object of this run that was one, in
    // the folder of the package being read.
    (void)source;
    return PortableName(name) &&
           WebOutputIsPackage(name.data(), static_cast<int>(name.size())) == 0;
}

bool CreateTempOutput(TTempOutput& temp) {
    temp = TTempOutput{};
    const int handle = WebCreateOutput();
    if (handle < 0)
        return false;
    temp.Handle = handle;
    return true;
}

size_t WriteOsFile(TOsFile file, const void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const size_t want = std::min(count - done, MaxTransfer);
        const int put = WebWrite(static_cast<int>(file), static_cast<const char*>(buffer) + done,
                                 static_cast<int>(want));
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    return done;
}

TDataCopy CopyPackageData(TOsFile source, uint64_t sourceSize, TDataView& view, uint64_t offset,
                          size_t count, TOsFile target) {
    // The output's content is the slice of the package that holds the data,
    // so nothing is read here. A dropped File keeps the size it was dropped
    // with; the caller has checked that the data lies within it.
    (void)view;
    if (count == 0)
        return TDataCopy::Done;
    if (offset + count > sourceSize)
        return TDataCopy::ReadFailed;
    if (WebCopy(static_cast<int>(source), static_cast<double>(offset), static_cast<double>(count),
                static_cast<int>(target)) == 0)
        return TDataCopy::WriteFailed;
    return TDataCopy::Done;
}

void EndDataCopy(TDataView& view) {
    view = TDataView{};
}

bool CommitTempOutput(TTempOutput& temp, const std::string& name) {
    // The page answers 2 where an output of this run had the same folder
    // and name (exactly: the page's names are not a file system's).
    const int placed =
        WebCommit(static_cast<int>(temp.Handle), name.data(), static_cast<int>(name.size()));
    if (placed == 2 && CountingReplacedOutputs())
        CountReplacedOutput();
    temp = TTempOutput{};
    return placed != 0;
}

void DiscardTempOutput(TTempOutput& temp) {
    WebDiscard(static_cast<int>(temp.Handle));
    temp = TTempOutput{};
}

void SetUpProcessSignals() {
    // A worker gets no signals; the page ends a run by ending its worker,
    // and nothing of an unfinished output has been published by then.
}

bool WriteStandardOutput(const char* text, size_t length) {
    size_t done = 0;
    while (done < length) {
        const size_t part = std::min(length - done, MaxTransfer);
        WebStandardOutput(text + done, static_cast<int>(part));
        done += part;
    }
    return true;
}

bool StandardOutputIsTerminal() {
    // The page shows the report as it grows, as a console does: each line
    // goes out as soon as it is complete, so that a worker that stops holds
    // nothing back either.
    return true;
}

// The page's report stays on the page when a run ends.
void HoldConsoleWindow() {}

// Memory that cannot be had is a result here as on the native systems: the
// tables' reader asks with nothrow new and says "Not enough memory." when
// it gets nothing. The C++ library of this compiler, built without
// exceptions, would abort the worker in the nothrow forms instead of
// returning null; these replacements go to malloc, which returns null when
// WebAssembly memory cannot grow any more.
void* operator new(size_t size, const std::nothrow_t& /*unused*/) noexcept {
    return malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t& /*unused*/) noexcept {
    return malloc(size == 0 ? 1 : size);
}
