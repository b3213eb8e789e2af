// The Windows backend of the platform services, on the kernel32 file API.
//
// The directory search is the system's own (FindFirstFile rules: case does
// not count, "." and ".." are entries, "*.*" matches every name), and every
// file is reached through CreateFile/ReadFile (at an offset)/WriteFile/
// CloseHandle. Standard output is written with WriteFile as well, so no C
// runtime text mode ever turns CR LF into CR CR LF.
//
// Names are in the ANSI code page everywhere above this file: the patterns
// from the command line, the names in the report, the output names from the
// package. Only the packages a search finds are searched for and opened
// through the wide API, because the ANSI spelling of a name outside the code
// page is lossy (the full-width "song.umx" reads as the plain "song.umx")
// and would open another file.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "dir_search.h"
#include "messages.h"
#include "platform.h"
#include "platform_shared.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <windows.h>

// The C runtime must hand the arguments over as typed: a mask is the tool's
// to search, not the runtime's to expand beforehand.
extern "C" {
int _dowildcard = 0;
}

namespace {

HANDLE AsHandle(TOsFile file) {
    return reinterpret_cast<HANDLE>(file);
}
TOsFile AsOsFile(HANDLE handle) {
    return reinterpret_cast<TOsFile>(handle);
}

// ReadFile and WriteFile take a 32-bit count; larger requests go in pieces.
constexpr size_t MaxTransfer = 1u << 30;

// Where a pattern's matches lie: everything up to and including its last
// "\" or "/", or a drive prefix such as "C:" (that drive's current
// directory) when there is no separator. For narrow text it serves UTF-8
// paths, where these bytes never occur inside another character.
template <class TText> TText DirectoryPart(const TText& pattern) {
    using TChar = typename TText::value_type;
    const TChar separators[] = {'\\', '/', 0};
    size_t slash = pattern.find_last_of(separators);
    if (slash != TText::npos)
        return pattern.substr(0, slash + 1);
    if (pattern.size() >= 2 && pattern[1] == ':')
        return pattern.substr(0, 2);
    return TText();
}

// The last part of a path, after any directory or drive prefix.
std::string BareName(const std::string& path) {
    return path.substr(DirectoryPart(path).size());
}

std::wstring AnsiToWide(const std::string& text) {
    if (text.empty())
        return std::wstring();
    int length = static_cast<int>(text.size());
    int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    if (size <= 0 || MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), size) != size)
        return std::wstring();
    return wide;
}

// The ANSI spelling FindFirstFileA would give: a character the code page
// lacks becomes its closest look-alike there, or "?".
std::string WideToAnsi(const std::wstring& text) {
    if (text.empty())
        return std::string();
    int length = static_cast<int>(text.size());
    int size = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(size), '\0');
    if (size <= 0 || WideCharToMultiByte(CP_ACP, 0, text.data(), length, ansi.data(), size, nullptr,
                                         nullptr) != size)
        return std::string();
    return ansi;
}

// UTF-16 to UTF-8 and back, by hand rather than through the code page
// functions: a Windows name may hold a surrogate without its partner, which
// those would replace by U+FFFD, the name of another file. Such a surrogate
// is encoded like any other code point, so that every name comes back as it
// was.
std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// False on bytes that WideToUtf8 never writes.
bool Utf8ToWide(const std::string& text, std::wstring& wide) {
    wide.clear();
    for (size_t i = 0; i < text.size();) {
        uint32_t lead = static_cast<uint8_t>(text[i]);
        size_t length = lead < 0x80                   ? 1
                        : lead >= 0xC0 && lead < 0xE0 ? 2
                        : lead >= 0xE0 && lead < 0xF0 ? 3
                        : lead >= 0xF0 && lead < 0xF8 ? 4
                                                      : 0;
        if (length == 0 || text.size() - i < length)
            return false;
        uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
        for (size_t k = 1; k < length; ++k) {
            uint32_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = c << 6 | (next & 0x3F);
        }
        i += length;
        if (c >= 0x110000)
            return false;
        if (c >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(c);
        }
    }
    return true;
}

// The full path of `path`, resolved against the current directory (or a
// drive's); empty when it cannot be told.
std::wstring FullPath(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return std::wstring();
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return std::wstring();
    full.resize(length);
    return full;
}

// The folder a search looked in, as an absolute path that the system takes
// exactly as it stands ("\\?\"). Without that prefix a name that ends in
// a full stop or a blank loses it on the way ("song.umx." opens
// "song.umx"). Empty when the folder cannot be told.
std::wstring FolderPath(const std::wstring& prefix) {
    std::wstring full = FullPath(prefix.empty() ? L"." : prefix);
    if (full.empty())
        return std::wstring();
    if (full.back() != L'\\')
        full += L'\\';
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0)
        return full;
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Wine shows a Unix name that is no UTF-8 with U+FFFD in place of the
// stray bytes, so two such names can read the same, and opening that
// spelling finds the first of them (in any case), whichever the search
// delivered. Neither can be opened as itself: both are marked unreachable.
void RefuseNamesAlike(TDirSearch& search, const std::vector<std::wstring>& names) {
    std::vector<size_t> doubtful;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].find(L'\xFFFD') != std::wstring::npos)
            doubtful.push_back(i);
    auto compare = [&](size_t a, size_t b) {
        return CompareStringOrdinal(names[a].c_str(), static_cast<int>(names[a].size()),
                                    names[b].c_str(), static_cast<int>(names[b].size()), TRUE);
    };
    std::sort(doubtful.begin(), doubtful.end(),
              [&](size_t a, size_t b) { return compare(a, b) == CSTR_LESS_THAN; });
    for (size_t k = 1; k < doubtful.size(); ++k) {
        if (compare(doubtful[k - 1], doubtful[k]) == CSTR_EQUAL) {
            search.Matches[doubtful[k - 1]].Regular = false;
            search.Matches[doubtful[k]].Regular = false;
        }
    }
}

bool Identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileInformationByHandle(handle, &info) != 0;
}

// The output folder's full path, ending in a backslash, taken once when -d names
// one; empty for the current directory, so that output names then stay
// relative, exactly as without the option. No "\\?\" prefix: an output
// name goes through the system's usual rules, as it would in the current
// directory (a trailing full stop or blank dropped, say).
std::wstring OutputFolder;

// With -p, the folder entered last (the package's, or a group's inside
// it), as a path relative to OutputFolder ending in a backslash; empty
// while the outputs go into the output folder itself. Every folder of the
// path is held open meanwhile, without leave to delete, so that nobody can
// rename or remove it and put something else under its path. Made: made by
// this run, and no output put in place below it yet. The first Entered
// levels are PackageFolder's; those below were entered before and are kept
// open, so that going back down to them costs nothing.
struct TFolderLevel {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    bool Made = false;
    std::wstring Name;
};
std::wstring PackageFolder;
std::vector<TFolderLevel> Levels;
size_t Entered = 0;

// Closes the folders kept below level `keep`, deepest first, and removes
// those the run made that are still empty.
void DropLevelsFrom(size_t keep) {
    std::wstring path = OutputFolder;
    for (const TFolderLevel& level : Levels)
        path += level.Name + L"\\";
    while (Levels.size() > keep) {
        CloseHandle(Levels.back().Handle);
        // Removes the folder only while it is empty.
        if (Levels.back().Made)
            RemoveDirectoryW(path.c_str());
        path.resize(path.size() - Levels.back().Name.size() - 1);
        Levels.pop_back();
    }
}

// Whether `name` names an entry of the folder it is used in, and only that:
// "\", "/" and ":" would put it elsewhere (another directory, a drive's
// current directory, a stream of another file), and a device name opens the
// device wherever it stands.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/:") == std::string::npos && !IsDeviceName(name);
}

// Once an output is in place, every folder above it holds it and stays.
// The folders made since the last output are the deepest ones.
void KeepMadeFolders() {
    for (size_t k = Levels.size(); k-- > 0 && Levels[k].Made;)
        Levels[k].Made = false;
}

// Where the output name `name`, in the ANSI code page, lies; empty when the
// name has no wide spelling.
std::wstring OutputPath(const std::string& name) {
    std::wstring wide = AnsiToWide(name);
    if (wide.empty())
        return std::wstring();
    return OutputFolder + PackageFolder + wide;
}

} // namespace

// The pattern is taken from the ANSI code page as FindFirstFileA takes it,
// and each match keeps its wide name for the open: its full path, in UTF-8.
TDirSearch* StartSearch(const std::string& pattern, TSearchEntry& entry) {
    std::wstring widePattern = AnsiToWide(pattern);
    if (widePattern.empty())
        return nullptr;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(widePattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return nullptr;
    std::wstring folder = FolderPath(DirectoryPart(widePattern));
    auto search = new TDirSearch;
    std::vector<std::wstring> names;
    do {
        TSearchEntry match;
        match.Name = WideToAnsi(data.cFileName);
        match.Path = WideToUtf8(folder + data.cFileName);
        match.Size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
        match.Regular =
            !folder.empty() &&
            (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
        search->Matches.push_back(match);
        names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data) != 0);
    FindClose(find);
    RefuseNamesAlike(*search, names);
    return FirstMatch(search, entry);
}

// Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all; a
// device name is refused before it is opened, and anything else that is
// not a file on disk is closed again unread.
TOsFile OpenForReading(const std::string& path, uint64_t& size) {
    size = 0;
    std::wstring widePath;
    if (IsDeviceName(BareName(path)) || !Utf8ToWide(path, widePath))
        return InvalidOsFile;
    HANDLE handle = CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return InvalidOsFile;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !Identity(handle, info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return InvalidOsFile;
    }
    size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return AsOsFile(handle);
}

// An offset in the OVERLAPPED record reads from there whatever the file
// pointer says, in one request per piece.
size_t ReadOsFileAt(TOsFile file, uint64_t offset, void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        DWORD want = static_cast<DWORD>(std::min(count - done, MaxTransfer));
        uint64_t where = offset + done;
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        DWORD got = 0;
        ReadFile(AsHandle(file), static_cast<char*>(buffer) + done, want, &got, &at);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void CloseOsFile(TOsFile file) {
    CloseHandle(AsHandle(file));
}

TOutputFolder SetOutputFolder(const std::string& path) {
    std::wstring wide = AnsiToWide(path);
    std::wstring full = wide.empty() ? std::wstring() : FullPath(wide);
    if (full.empty())
        return TOutputFolder::CannotCreate;
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return TOutputFolder::NotAFolder;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Every folder on the way down is made if it is missing, as mkdir -p
        // does. The drive, or a server and its share, cannot be made and
        // need not be: only whether the folder itself stands at the end
        // counts.
        for (size_t slash = full.find(L'\\'); slash != std::wstring::npos;
             slash = full.find(L'\\', slash + 1))
            CreateDirectoryW(full.substr(0, slash).c_str(), nullptr);
        CreateDirectoryW(full.c_str(), nullptr);
        attributes = GetFileAttributesW(full.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return TOutputFolder::CannotCreate;
    }
    if (full.back() != L'\\')
        full += L'\\';
    // Whether a file may be made there is learnt by making one, the way
    // every output begins: a temporary file, gone again when it is closed.
    char probe[TempNameSize];
    if (!NextTempName(probe, GetCurrentProcessId(), ""))
        return TOutputFolder::NotWritable;
    HANDLE handle =
        CreateFileW((full + AnsiToWide(probe)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return TOutputFolder::NotWritable;
    CloseHandle(handle);
    OutputFolder = full;
    return TOutputFolder::Ready;
}

bool EnterSubfolder(const std::string& name) {
    // Besides what would put an output elsewhere, a trailing full stop or
    // blank is refused: the system drops it, and the folder would be
    // another's.
    if (!IsPlainName(name) || name.back() == '.' || name.back() == ' ')
        return false;
    const std::wstring wide = AnsiToWide(name);
    if (wide.empty())
        return false;
    // The folder of this name below the place is still open from before.
    if (Entered < Levels.size() && Levels[Entered].Name == wide) {
        PackageFolder += wide + L"\\";
        ++Entered;
        return true;
    }
    DropLevelsFrom(Entered);
    const std::wstring path = OutputFolder + PackageFolder + wide;
    const bool made = CreateDirectoryW(path.c_str(), nullptr) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    // What stands there is looked at before it is opened, so that nothing
    // but a plain folder is ever opened (not a device, nor a FIFO under
    // Wine). It is opened as itself, not as what a reparse point (a junction
    // or a link) leads to, and looked at again through the handle, which
    // holds what was looked at in place.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    const bool folder = handle != INVALID_HANDLE_VALUE && Identity(handle, info) &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!folder) {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        if (made)
            RemoveDirectoryW(path.c_str());
        return false;
    }
    PackageFolder += wide + L"\\";
    TFolderLevel level;
    level.Handle = handle;
    level.Made = made;
    level.Name = wide;
    Levels.push_back(level);
    ++Entered;
    return true;
}

void LeaveSubfolder() {
    if (Entered == 0)
        return;
    --Entered;
    PackageFolder.resize(PackageFolder.size() - Levels[Entered].Name.size() - 1);
    // A folder that holds no output yet goes, with what was made below it;
    // leaving the package's folder closes every folder of the package.
    if (Levels[Entered].Made || Entered == 0)
        DropLevelsFrom(Entered);
}

// A path of MAX_PATH characters, its null included, is the longest that
// the system takes without the "\\?\" prefix, which the outputs do not
// use (see OutputFolder).
size_t LongestOutputPath() {
    return MAX_PATH - 1;
}

bool OutputNameAllowed(const std::string& name, TOsFile source) {
    if (!IsPlainName(name))
        return false;
    const std::wstring path = OutputPath(name);
    if (path.empty())
        return false;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    // The same file is the same volume and file index, whatever the name's
    // case or the way the system spells it. Reading is not refused by the
    // package's own sharing; where another program's sharing refuses it, an
    // open without any access right still tells the file's identity.
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    bool readable = true;
    HANDLE existing =
        CreateFileW(path.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        readable = false;
        existing = CreateFileW(path.c_str(), 0, shareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (existing == INVALID_HANDLE_VALUE)
        return true;
    BY_HANDLE_FILE_INFORMATION a, b;
    bool same = Identity(existing, a) && Identity(AsHandle(source), b) &&
                a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    // Another package is never replaced: a hostile package could otherwise
    // name its object after a package of the same run and destroy it before
    // it is read. A link under the name is replaced, not followed, so what
    // it points to does not count.
    bool package = false;
    bool link =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!same && readable && !link && GetFileType(existing) == FILE_TYPE_DISK)
        package = BeginsWithPackageSignature(AsOsFile(existing));
    CloseHandle(existing);
    return !same && !package;
}

// CREATE_NEW never opens what is already there; nobody else may open the
// file while it is being written.
bool CreateTempOutput(TTempOutput& temp) {
    temp = TTempOutput{};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[TempNameSize];
        if (!NextTempName(name, GetCurrentProcessId(), ""))
            break;
        HANDLE handle = CreateFileW(OutputPath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            temp.Handle = AsOsFile(handle);
            temp.Name = name;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return false;
}

size_t WriteOsFile(TOsFile file, const void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        DWORD want = static_cast<DWORD>(std::min(count - done, MaxTransfer));
        DWORD put = 0;
        WriteFile(AsHandle(file), static_cast<const char*>(buffer) + done, want, &put, nullptr);
        if (put == 0)
            break;
        done += put;
    }
    return done;
}

// Each object's data goes through one buffer of exactly its size, with one
// read and one write; nothing is kept between objects.
TDataCopy CopyPackageData(TOsFile source, uint64_t, TDataView&, uint64_t offset, size_t count,
                          TOsFile target) {
    return CopyThroughBuffer(source, offset, count, target);
}

void EndDataCopy(TDataView& view) {
    view = TDataView{};
}

// MoveFileExW replaces a file or a link of that name, never what a link
// points to.
namespace {

TFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// The identity of the regular file under `path`, if one is there: its
// volume and file index, which names differing only in case share. Opened
// without any access right, so that no sharing refuses it, and without
// following a link, which is replaced and not one of the run's files.
bool RegularFileAt(const std::wstring& path, TFileIdentity& id) {
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool regular =
        Identity(handle, info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    CloseHandle(handle);
    if (regular)
        id = IdentityOf(info);
    return regular;
}

} // namespace

bool CommitTempOutput(TTempOutput& temp, const std::string& name) {
    CloseHandle(AsHandle(temp.Handle));
    const std::wstring from = OutputPath(temp.Name);
    const std::wstring to = OutputPath(name);
    // Where the run counts its own files replaced: the identity of the file
    // under the name before the move and after it. The one after is asked
    // of the name, not of the temporary file: a FAT volume's file index
    // tells where the name's entry lies, which a move changes.
    const bool counting = CountingReplacedOutputs() && !to.empty();
    TFileIdentity replaced;
    const bool replacesFile = counting && RegularFileAt(to, replaced);
    bool placed =
        !to.empty() && MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!placed)
        DeleteFileW(from.c_str());
    // The folders above the output hold an output now: they stay.
    if (placed)
        KeepMadeFolders();
    TFileIdentity written;
    if (placed && counting && RegularFileAt(to, written))
        NoteCommittedOutput(replacesFile ? &replaced : nullptr, written);
    temp = TTempOutput{};
    return placed;
}

void DiscardTempOutput(TTempOutput& temp) {
    CloseHandle(AsHandle(temp.Handle));
    DeleteFileW(OutputPath(temp.Name).c_str());
    temp = TTempOutput{};
}

// Windows has no signals of this kind to prepare for.
void SetUpProcessSignals() {}

bool WriteStandardOutput(const char* text, size_t length) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return false;
    return WriteOsFile(AsOsFile(out), text, length) == length;
}

bool StandardOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

// Whether a standard handle is the console itself, not a file or a pipe.
bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

} // namespace

void HoldConsoleWindow() {
    // The count of attached processes is all that is wanted; a list too
    // small for them all still yields it.
    DWORD processes[2] = {};
    const DWORD attached = GetConsoleProcessList(processes, 2);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!ConsoleWindowIsOwn(attached, IsConsole(input), IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))))
        return;
    const std::string line = std::string(PressEnterText) + "\r\n";
    WriteStandardOutput(line.data(), line.size());
    // The console reads whole lines: a read returns once Enter is pressed.
    // Closing the window or Ctrl-C ends the wait as it ends the process.
    char typed[256];
    DWORD count = 0;
    while (ReadConsoleA(input, typed, sizeof typed, &count, nullptr) != 0 && count > 0) {
        if (std::memchr(typed, '\r', count) != nullptr ||
            std::memchr(typed, '\n', count) != nullptr)
            break;
    }
}
