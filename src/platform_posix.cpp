// The POSIX backend of the platform services.
//
// The directory search takes a Windows-style file mask in the simplest form
// that is predictable on Unix: the pattern's last
// "/" splits it into a directory and a name pattern; "*" and "?" are the
// only wildcards; the directory is read once, "." and ".." included, and the
// matches come in byte order of their names.
#include "dir_search.h"
#include "platform.h"
#include "platform_shared.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#include <malloc.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What a search reports of an entry, from one stat of its path: the size and
// kind of what a link points to. A link that dangles (or loops) still counts
// as an entry, with its own size, and is no regular file. False when nothing
// at all is there.
bool DescribeEntry(TSearchEntry& entry) {
    struct stat st;
    if (stat(entry.Path.c_str(), &st) == 0) {
        entry.Regular = S_ISREG(st.st_mode);
    } else if (lstat(entry.Path.c_str(), &st) == 0) {
        entry.Regular = false;
    } else {
        return false;
    }
    entry.Size = static_cast<uint64_t>(st.st_size);
    return true;
}

// The folder every output operation works in, as a descriptor: AT_FDCWD
// (the current directory) unless -d named another. Taken once, before any
// package is read, and never changed, so that renaming the folder or
// swapping a link in for it or for one of its parents cannot send a write
// anywhere else. The signal handler reads it too.
int OutputDir = AT_FDCWD;

// Where the outputs go now: OutputDir, or with -p the folder entered last
// (the package's, or a group's inside it), held open while its outputs are
// written. Every output operation is relative to it; the signal handler
// reads it too. It changes only between copies, never while a temporary
// file is pending.
int PlaceDir = AT_FDCWD;

// Whether `name` names an entry of the folder it is used in, and only that:
// one path component, neither "." nor "..".
bool IsPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Whether a regular file under an output name begins with the package
// signature. Opened without following a link (the name was a regular file
// a moment ago) and without blocking (in case it has become a FIFO since).
bool HoldsAPackage(const std::string& name) {
    int fd = openat(PlaceDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool package = BeginsWithPackageSignature(fd);
    close(fd);
    return package;
}

// ---- Temporary files and signals ----------------------------------------
//
// The signals that end a run from outside. Their handler only does what is
// safe in a handler: it removes the named temporary file being written (its
// name waits in a static buffer) and a package's folder that the run made
// and that holds no output yet, puts the default action back and raises
// the signal again, so that the process ends as it would have without the
// handler and the shell sees which signal ended it. An unnamed file needs
// nothing: it goes with the process. The report needs nothing either: what
// it holds of finished packages and the line before a copy has been written
// out already.
constexpr int InterruptSignalList[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

char PendingTemp[TempNameSize];
volatile sig_atomic_t PendingTempSet = 0;

// The folders entered below OutputDir, outermost first, each reached from
// its parent's descriptor, never through a link. Fd: -1 until it is opened,
// and for a folder that was opened only as part of a longer path. Made: this run
// made it, and no output has been put in place below it yet; the signal
// handler removes those, deepest first. The first Entered of them are the
// place's path; those below were entered before and are kept open, so that
// going back down to them costs nothing (objects that alternate between a
// deep group and a shallow one). The list changes only while the signals
// are held back, so that the handler never sees it half changed.
struct TFolderLevel {
    int Fd = -1;
    bool Made = false;
    std::string Name;
};
std::vector<TFolderLevel> Levels;
size_t Entered = 0;

// Whether PlaceDir is the entered folder's descriptor. A folder entered is
// opened only when an output is judged there (OpenPlace), and a folder
// that was reached as part of a longer path has no descriptor of its own.
bool PlaceOpen = true;

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : InterruptSignalList)
        sigaddset(&set, sig);
    return set;
}

void OnInterrupt(int sig) {
    if (PendingTempSet)
        unlinkat(PlaceDir, PendingTemp, 0);
    // Removes each folder only while it is empty; the deepest goes first,
    // so that its parent may then be empty.
    for (size_t k = Levels.size(); k-- > 0;) {
        if (Levels[k].Made)
            unlinkat(k == 0 ? OutputDir : Levels[k - 1].Fd, Levels[k].Name.c_str(), AT_REMOVEDIR);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    // Blocked while the handler runs; delivered, with its default action,
    // the moment the handler returns. Should raise fail, the run goes on with
    // the signal's default action in place for the next one.
    (void)raise(sig);
}

// Holds the interrupting signals back for as long as it lives: used where a
// temporary file gets its name, so that a signal finds it either not yet
// there or recorded.
struct THeldSignals {
    sigset_t Old;
    THeldSignals() {
        sigset_t set = InterruptSignals();
        sigprocmask(SIG_BLOCK, &set, &Old);
    }
    ~THeldSignals() { sigprocmask(SIG_SETMASK, &Old, nullptr); }
    THeldSignals(const THeldSignals&) = delete;
    THeldSignals& operator=(const THeldSignals&) = delete;
};

// The names are made to fit the buffer; one that does not is not recorded.
void RecordPendingTemp(const char* name) {
    PendingTempSet = 0;
    size_t length = strlen(name);
    if (length >= sizeof PendingTemp)
        return;
    memcpy(PendingTemp, name, length + 1);
    PendingTempSet = 1;
}

void ClearPendingTemp() {
    PendingTempSet = 0;
}

// Once an output is in place, every folder above it holds it and stays.
// The folders made since the last output are the deepest ones (between two
// outputs the place only goes down), so this costs what was made.
void KeepMadeFolders() {
    for (size_t k = Levels.size(); k-- > 0 && Levels[k].Made;)
        Levels[k].Made = false;
}

// The process id, for the temporary files' names; taken once.
unsigned long ProcessId() {
    static const unsigned long pid = static_cast<unsigned long>(getpid());
    return pid;
}

// BROVASK_NO_UNNAMED_TEMP builds a program that always writes named
// temporary files, so that the tests can run that path too where the file
// system has unnamed ones.
#if !BROVASK_NO_UNNAMED_TEMP
// Unnamed files (O_TMPFILE) get their name through /proc/self/fd; without
// /proc, or on a file system that refuses them, the named temporary file
// serves instead. Asked the first time a file is written.
enum class TUnnamed { Unknown, Works, Refused };
TUnnamed Unnamed = TUnnamed::Unknown;

bool UnnamedFilesWork() {
    if (Unnamed == TUnnamed::Unknown)
        Unnamed = access("/proc/self/fd", X_OK) == 0 ? TUnnamed::Works : TUnnamed::Refused;
    return Unnamed == TUnnamed::Works;
}
#endif

// What a commit replaces, for the count of the run's own files replaced by
// later ones: only a regular file under the name can be one of the run's;
// a link is replaced, never the file it points to.
struct TReplacedFile {
    bool Regular = false;
    TFileIdentity Id;
};

TFileIdentity IdentityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

TReplacedFile ReplacedFileAt(const std::string& name) {
    TReplacedFile file;
    struct stat st;
    if (fstatat(PlaceDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        file.Regular = true;
        file.Id = IdentityOf(st);
    }
    return file;
}

// Gives the complete unnamed file `fd` the name `name`. Where nothing has the
// name, one link puts it there. Otherwise it is linked under a fresh
// temporary name and renamed over the old file, which so keeps its old
// contents until the new ones replace it whole; the signals are held back
// meanwhile, so the temporary name never outlives the process. With
// `replaced`, what stood under the name is looked at before it is replaced
// (ReplacedFileAt): only then, so that a name nothing had costs nothing.
bool LinkUnnamed(int fd, const std::string& name, TReplacedFile* replaced) {
    char self[32];
    const int selfLength = snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (selfLength < 0 || static_cast<size_t>(selfLength) >= sizeof self)
        return false;
    if (linkat(AT_FDCWD, self, PlaceDir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    if (replaced != nullptr)
        *replaced = ReplacedFileAt(name);
    THeldSignals held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char temp[TempNameSize];
        if (!NextTempName(temp, ProcessId(), "u"))
            return false;
        if (linkat(AT_FDCWD, self, PlaceDir, temp, AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (renameat(PlaceDir, temp, PlaceDir, name.c_str()) == 0)
            return true;
        unlinkat(PlaceDir, temp, 0);
        return false;
    }
    return false;
}

} // namespace

TDirSearch* StartSearch(const std::string& pattern, TSearchEntry& entry) {
    size_t slash = pattern.rfind('/');
    std::string prefix = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    std::string namePattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (namePattern.empty())
        return nullptr;

    auto search = new TDirSearch;
    if (namePattern.find_first_of("*?") == std::string::npos) {
        // A plain name names one entry, if anything is there.
        TSearchEntry match;
        match.Name = namePattern;
        match.Path = pattern;
        if (DescribeEntry(match))
            search->Matches.push_back(match);
    } else {
        std::string dir = prefix.empty() ? "." : prefix;
        if (DIR* d = opendir(dir.c_str())) {
            while (struct dirent* de = readdir(d)) {
                std::string name = de->d_name;
                if (WildcardMatch(namePattern, name))
                    search->Matches.push_back({name, prefix + name});
            }
            closedir(d);
        }
        std::sort(search->Matches.begin(), search->Matches.end(),
                  [](const TSearchEntry& a, const TSearchEntry& b) { return a.Name < b.Name; });
        // An entry that is gone by now stays in the list, of size 0 and no
        // regular file.
        for (TSearchEntry& match : search->Matches)
            DescribeEntry(match);
    }
    return FirstMatch(search, entry);
}

TOsFile OpenForReading(const std::string& path, uint64_t& size) {
    // What the entry is, seen through links, was looked at by the search
    // (TSearchEntry::Regular), and nothing else reaches this open: opening a
    // FIFO, even without blocking, would release a writer waiting on it, and
    // opening a device may act on it. The entry may have been swapped since:
    // O_NONBLOCK keeps a FIFO from stalling the open, and whatever is not a
    // regular file now is closed again unread. On a regular file O_NONBLOCK
    // changes nothing, so it is left set.
    size = 0;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return InvalidOsFile;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return InvalidOsFile;
    }
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

size_t ReadOsFileAt(TOsFile file, uint64_t offset, void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = pread(static_cast<int>(file), static_cast<char*>(buffer) + done, count - done,
                            static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

void CloseOsFile(TOsFile file) {
    close(static_cast<int>(file));
}

namespace {

// Creates the folder `path` and every missing folder above it, as mkdir -p
// does, each with the mode a new folder gets (0777 less the umask). A folder
// that is already there is fine; anything else there is not, and neither is
// a folder that cannot be made.
bool MakeFolders(const std::string& path) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos)
            return true;
    }
}

} // namespace

TOutputFolder SetOutputFolder(const std::string& path) {
    // O_PATH asks for no access to the folder's listing, which the tool never
    // reads: a folder that may be written but not listed serves as well.
#ifdef O_PATH
    constexpr int how = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int how = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    int fd = open(path.c_str(), how);
    if (fd < 0) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return TOutputFolder::NotAFolder;
        if (!MakeFolders(path) || (fd = open(path.c_str(), how)) < 0)
            return TOutputFolder::CannotCreate;
    }
    // Root may write into any folder whatever its mode, but not on a file
    // system mounted read-only; AT_EACCESS asks as the process will write.
    if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        close(fd);
        return TOutputFolder::NotWritable;
    }
    OutputDir = fd;
    PlaceDir = fd;
    return TOutputFolder::Ready;
}

namespace {

#ifdef O_PATH
constexpr int FolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The descriptor of the folder that holds level `k`: the output folder for
// the first, otherwise level k-1's (-1 while that one is not open).
int ParentFd(size_t k) {
    return k == 0 ? OutputDir : Levels[k - 1].Fd;
}

// Makes PlaceDir the entered folder, where it is open already.
void SetPlace() {
    PlaceOpen = Entered == 0 || Levels[Entered - 1].Fd >= 0;
    if (PlaceOpen)
        PlaceDir = ParentFd(Entered);
}

// Closes the folders kept below level `keep`, deepest first, and removes
// those the run made that are still empty. The signals are held back.
void DropLevelsFrom(size_t keep) {
    while (Levels.size() > keep) {
        const TFolderLevel& level = Levels.back();
        if (level.Fd >= 0)
            close(level.Fd);
        // Removes the folder only while it is empty. A folder made here was
        // reached from its parent's descriptor, which is open.
        if (level.Made)
            unlinkat(ParentFd(Levels.size() - 1), level.Name.c_str(), AT_REMOVEDIR);
        Levels.pop_back();
    }
}

// Opens the folders of levels [from, to) that are there, as one path below
// the open folder `base`, in one call that follows no link, goes nowhere
// above `base` and so cannot leave it: -1 with errno set otherwise (ENOENT
// where one of them is missing; ENOSYS where the system has no such call).
int OpenBeneath(int base, size_t from, size_t to) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    std::string path;
    for (size_t k = from; k < to; ++k) {
        if (k > from)
            path += '/';
        path += Levels[k].Name;
    }
    struct open_how how {};
    how.flags = static_cast<uint64_t>(FolderOpenFlags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    return static_cast<int>(syscall(SYS_openat2, base, path.c_str(), &how, sizeof how));
#else
    (void)base;
    (void)from;
    (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

// Opens the folder of level `k` from its parent's descriptor, making it
// where nothing stands under its name. A folder that is there is opened as
// it is: O_NOFOLLOW with O_DIRECTORY opens a folder and nothing else, so
// whatever else stands under the name (a file, a FIFO, a link, dangling or
// not) is refused. Only where nothing is there is the folder made, with the
// mode a new folder gets, 0777 less the umask, and then opened the same way
// (something else may have taken the name meanwhile).
bool OpenLevel(size_t k) {
    TFolderLevel& level = Levels[k];
    const int parent = ParentFd(k);
    constexpr int how = FolderOpenFlags | O_NOFOLLOW;
    int fd = openat(parent, level.Name.c_str(), how);
    if (fd < 0 && errno == ENOENT) {
        level.Made = mkdirat(parent, level.Name.c_str(), 0777) == 0;
        if (!level.Made && errno != EEXIST)
            return false;
        fd = openat(parent, level.Name.c_str(), how);
    }
    if (fd < 0) {
        if (level.Made)
            unlinkat(parent, level.Name.c_str(), AT_REMOVEDIR);
        level.Made = false;
        return false;
    }
    level.Fd = fd;
    return true;
}

// Opens the entered folder, if it is not open yet: the folders that are
// there in one call from the deepest open one (the path of the missing
// ones shortened until what is left is there), then the rest one at a
// time, each made where it is missing. So a move costs calls in proportion
// to the folders it makes, not to their depth. Where the one call is
// refused for any other reason than a missing folder (a link, a file in
// the way, a system without the call), every folder is opened one at a
// time, which refuses what may not be entered. The signals are held back
// until a folder made here is recorded, so that none can leave it behind
// empty.
bool OpenPlace() {
    if (PlaceOpen)
        return true;
    THeldSignals held;
    // The folders kept below the place go first, so that those made here
    // are the deepest of the list, as KeepMadeFolders expects.
    DropLevelsFrom(Entered);
    size_t base = Entered - 1;
    while (base > 0 && Levels[base - 1].Fd < 0)
        --base;
    size_t next = base;
    for (size_t have = Entered; have > base; --have) {
        const int fd = OpenBeneath(ParentFd(base), base, have);
        if (fd >= 0) {
            Levels[have - 1].Fd = fd;
            next = have;
            break;
        }
        if (errno != ENOENT)
            break;
    }
    for (; next < Entered; ++next) {
        if (!OpenLevel(next))
            return false;
    }
    SetPlace();
    return true;
}

} // namespace

bool EnterSubfolder(const std::string& name) {
    if (!IsPlainName(name))
        return false;
    // The folder of this name below the place was entered before and is
    // kept; the list stays as it is, so the signals need not be held back.
    if (Entered < Levels.size() && Levels[Entered].Name == name) {
        ++Entered;
        SetPlace();
        return true;
    }
    // The folder is opened, or made, when the next output is judged there
    // (OpenPlace): a move through many folders then costs one call for
    // those that are there. What stands under the name is judged then.
    THeldSignals held;
    DropLevelsFrom(Entered);
    TFolderLevel level;
    level.Name = name;
    Levels.push_back(std::move(level));
    ++Entered;
    SetPlace();
    return true;
}

void LeaveSubfolder() {
    if (Entered == 0)
        return;
    --Entered;
    // A folder that holds no output yet goes, with what was made below it;
    // leaving the package's folder closes every folder of the package.
    if (Levels[Entered].Made || Entered == 0) {
        THeldSignals held;
        DropLevelsFrom(Entered);
    }
    SetPlace();
}

// PATH_MAX counts the terminating null byte.
size_t LongestOutputPath() {
    return PATH_MAX - 1;
}

bool OutputNameAllowed(const std::string& name, TOsFile source) {
    if (!IsPlainName(name) || !OpenPlace())
        return false;
    // When lstat finds nothing under the name, stat cannot either; only a
    // link needs stat to learn what it points to. A link is replaced, never
    // followed, so only a regular file under the name itself is looked into.
    struct stat st;
    if (fstatat(PlaceDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (S_ISDIR(st.st_mode))
        return false;
    if (S_ISREG(st.st_mode) && HoldsAPackage(name))
        return false;
    if (S_ISLNK(st.st_mode) && fstatat(PlaceDir, name.c_str(), &st, 0) != 0)
        return true;
    struct stat src;
    if (fstat(static_cast<int>(source), &src) == 0 && st.st_dev == src.st_dev &&
        st.st_ino == src.st_ino)
        return false;
    return true;
}

bool CreateTempOutput(TTempOutput& temp) {
    temp = TTempOutput{};
    if (!OpenPlace())
        return false;
#if !BROVASK_NO_UNNAMED_TEMP
    if (UnnamedFilesWork()) {
        // The file has no name until it is complete, so no signal, crash or
        // kill can leave it behind. The mode is that of any new file, 0666
        // less the umask, and applies when it is linked in.
        int fd = openat(PlaceDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp.Handle = fd;
            return true;
        }
        // A file system without unnamed files says so in one of these ways
        // (an old kernel takes the flag for O_DIRECTORY); anything else, a
        // folder that is not writable say, fails a named file alike.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
        Unnamed = TUnnamed::Refused;
    }
#endif
    // O_EXCL never opens what is already there, a link included. The name is
    // recorded for the signal handler with the signals held back, so that a
    // signal never finds a file of ours unrecorded, nor removes someone else's.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[TempNameSize];
        if (!NextTempName(name, ProcessId(), ""))
            break;
        THeldSignals held;
        int fd = openat(PlaceDir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            RecordPendingTemp(name);
            temp.Handle = fd;
            temp.Name = name;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return false;
}

size_t WriteOsFile(TOsFile file, const void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t put =
            write(static_cast<int>(file), static_cast<const char*>(buffer) + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    return done;
}

// Objects' data is written to the output straight from a mapping of the
// package, so that it never passes through a buffer of the tool's own. The
// mapping is read only by write(): when the package shrinks meanwhile, the
// pages past its new end fault inside the kernel and the write comes back
// short or with EFAULT, where a read in the tool's own code would die of
// SIGBUS.
namespace {

#ifndef MAP_POPULATE
#define MAP_POPULATE 0 // Linux's; elsewhere the pages come in as they are written
#endif

// Up to this many bytes of a package, from its first object on, are mapped
// at once, so that the later objects need no mapping of their own. Beyond
// it each object is mapped alone: the pages of a mapping are read in before
// the first write (MAP_POPULATE), and a large package holds more than its
// objects, or may be mostly holes.
constexpr uint64_t WholeViewLimit = 64 << 20;

// Maps [start, end) of the package; false with errno set on failure.
bool MapView(int fd, TDataView& view, uint64_t start, uint64_t end) {
    size_t length = static_cast<size_t>(end - start);
    void* base =
        mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(start));
    if (base == MAP_FAILED)
        return false;
    view.Base = base;
    view.Start = start;
    view.Length = length;
    return true;
}

} // namespace

TDataCopy CopyPackageData(TOsFile source, uint64_t sourceSize, TDataView& view, uint64_t offset,
                          size_t count, TOsFile target) {
    if (count == 0)
        return TDataCopy::Done;
    int fd = static_cast<int>(source);
    uint64_t end = offset + count;
    if (view.Base == nullptr || offset < view.Start || end - view.Start > view.Length) {
        EndDataCopy(view);
        // A mapping starts on a page boundary; the data rarely does.
        static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        uint64_t start = offset - offset % page;
        bool mapped = sourceSize > end && sourceSize - start <= WholeViewLimit &&
                      MapView(fd, view, start, sourceSize);
        if (!mapped && !MapView(fd, view, start, end)) {
            // ENOMEM: no address space (or too many mappings); EAGAIN: no
            // more memory may be locked. Anything else is a file that
            // cannot be mapped at all.
            if (errno == ENOMEM || errno == EAGAIN)
                return TDataCopy::NoMemory;
            // A file system that cannot map files: one read into a buffer.
            return CopyThroughBuffer(source, offset, count, target);
        }
    }

    const char* from = static_cast<const char*>(view.Base) + (offset - view.Start);
    // WriteOsFile stops at the first failed write, whose errno is then the
    // one left; a write that takes nothing leaves none.
    errno = 0;
    size_t done = WriteOsFile(target, from, count);
    int error = done < count ? errno : 0;
    // EFAULT is a page of the package that could not be had: the package
    // was cut short, or its disk failed. A package cut within the data's
    // last page faults nowhere: the mapping gives zeros past the cut and the
    // write succeeds. So the package's size is looked at after every copy,
    // and one that no longer holds all of the data is a short read,
    // whatever the write said.
    struct stat st;
    bool shrank = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < end;
    if (done == count && !shrank)
        return TDataCopy::Done;
    if (shrank || error == EFAULT)
        return TDataCopy::ReadFailed;
    return TDataCopy::WriteFailed;
}

void EndDataCopy(TDataView& view) {
    if (view.Base != nullptr)
        munmap(const_cast<void*>(view.Base), view.Length);
    view = TDataView{};
}

bool CommitTempOutput(TTempOutput& temp, const std::string& name) {
    int fd = static_cast<int>(temp.Handle);
    // Where the run counts its own files replaced: the identity of the new
    // file, which a link or a rename keeps, and that of what it replaces.
    const bool counting = CountingReplacedOutputs();
    struct stat written;
    const bool known = counting && fstat(fd, &written) == 0;
    TReplacedFile replaced;
    bool placed;
    if (temp.Name.empty()) {
        placed = LinkUnnamed(fd, name, known ? &replaced : nullptr);
        close(fd);
    } else {
        // rename replaces a file or a link of that name in one step, never
        // what a link points to.
        close(fd);
        if (known)
            replaced = ReplacedFileAt(name);
        placed = renameat(PlaceDir, temp.Name.c_str(), PlaceDir, name.c_str()) == 0;
        if (!placed)
            unlinkat(PlaceDir, temp.Name.c_str(), 0);
        ClearPendingTemp();
    }
    // The folders above the output hold an output now: they stay.
    if (placed)
        KeepMadeFolders();
    if (placed && known)
        NoteCommittedOutput(replaced.Regular ? &replaced.Id : nullptr, IdentityOf(written));
    temp = TTempOutput{};
    return placed;
}

void DiscardTempOutput(TTempOutput& temp) {
    close(static_cast<int>(temp.Handle));
    if (!temp.Name.empty()) {
        unlinkat(PlaceDir, temp.Name.c_str(), 0);
        ClearPendingTemp();
    }
    temp = TTempOutput{};
}

void SetUpProcessSignals() {
    // The report is only a report: once its reader has gone, the writes fail
    // and the work goes on. A write past the file-size limit fails the same
    // way, as "Error write file.".
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);

    // A signal that the shell had the process ignore (a background job's
    // SIGINT, a nohup's SIGHUP) stays ignored.
    struct sigaction leave {};
    leave.sa_handler = OnInterrupt;
    leave.sa_mask = InterruptSignals();
    for (int sig : InterruptSignalList) {
        struct sigaction old {};
        if (sigaction(sig, &leave, &old) == 0 && old.sa_handler == SIG_IGN)
            sigaction(sig, &old, nullptr);
    }
}

bool WriteStandardOutput(const char* text, size_t length) {
    return WriteOsFile(1, text, length) == length;
}

bool StandardOutputIsTerminal() {
    return isatty(1) != 0;
}

// A Unix program runs in the terminal it was started from, which outlives it.
void HoldConsoleWindow() {}

namespace {

// Each package's tables are made when it is read and freed when it is done,
// a few hundred KiB at a time. By default the C library hands memory freed at
// the top of the heap back to the system at once, and the next package then
// faults the same pages in again one by one, which costs more than decoding
// the tables. Keeping up to this much freed memory for reuse ends that; it
// never raises the peak, which the largest package has already reached.
constexpr int KeepFreedMemory = 64 * 1024 * 1024;

// Setting the trim threshold fixes the size from which the C library maps
// each allocation on its own (128 KiB), so a compressed package's blocks
// (128 KiB each, at most 512 KiB) would be mapped, faulted in and unmapped
// again for every package. Below this size they come from the heap, and
// the next package reuses their pages as it reuses the tables'.
constexpr int MapAllocationsFrom = 1024 * 1024;

[[maybe_unused]] const bool FreedMemoryKept = []() noexcept {
#ifdef M_TRIM_THRESHOLD
    mallopt(M_TRIM_THRESHOLD, KeepFreedMemory);
#endif
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, MapAllocationsFrom);
#endif
    return true;
}();

} // namespace
