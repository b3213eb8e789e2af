// The POSIX backend of the platform services.
//
// The directory search imitates the Windows one the tool was first written
// for, in the simplest form that is predictable on Unix: the pattern's last
// "/" splits it into a directory and a name pattern; "*" and "?" are the
// only wildcards; the directory is read once, "." and ".." included, and the
// matches come in byte order of their names.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct TDirSearch {
    std::vector<TSearchEntry> Matches;
    size_t Next = 0;
};

namespace {

// "*" matches any run of bytes, "?" exactly one, everything else itself.
// Backtracks only to the last "*", so the cost stays within
// length(name) * length(pattern) however many stars the pattern holds.
bool WildcardMatch(const std::string& pattern, const std::string& name) {
    size_t p = 0, n = 0;
    size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The size a search reports: that of the file a link points to, or of the
// link itself when it dangles.
uint64_t EntrySize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0)
        return static_cast<uint64_t>(st.st_size);
    return 0;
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
        // A plain name names one entry; a dangling link still counts as one.
        struct stat st;
        if (lstat(pattern.c_str(), &st) == 0)
            search->Matches.push_back({namePattern, pattern, EntrySize(pattern)});
    } else {
        std::string dir = prefix.empty() ? "." : prefix;
        if (DIR* d = opendir(dir.c_str())) {
            while (struct dirent* de = readdir(d)) {
                std::string name = de->d_name;
                if (WildcardMatch(namePattern, name))
                    search->Matches.push_back({name, prefix + name, 0});
            }
            closedir(d);
        }
        std::sort(search->Matches.begin(), search->Matches.end(),
                  [](const TSearchEntry& a, const TSearchEntry& b) { return a.Name < b.Name; });
        for (TSearchEntry& match : search->Matches)
            match.Size = EntrySize(match.Path);
    }
    if (!NextEntry(search, entry)) {
        delete search;
        return nullptr;
    }
    return search;
}

bool NextEntry(TDirSearch* search, TSearchEntry& entry) {
    if (search->Next >= search->Matches.size())
        return false;
    entry = search->Matches[search->Next++];
    return true;
}

void EndSearch(TDirSearch* search) {
    delete search;
}

TOsFile OpenForReading(const std::string& path) {
    // O_NONBLOCK keeps a FIFO from stalling the open; anything that turns
    // out not to be a regular file is closed again without a read.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return InvalidOsFile;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return InvalidOsFile;
    }
    // The open set no other status flag, so clearing them all clears
    // O_NONBLOCK without asking for the flags first.
    fcntl(fd, F_SETFL, 0);
    return fd;
}

size_t ReadOsFile(TOsFile file, void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = read(static_cast<int>(file), static_cast<char*>(buffer) + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

void SeekOsFile(TOsFile file, uint64_t offset) {
    lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET);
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

uint64_t OsFileSize(TOsFile file) {
    struct stat st;
    if (fstat(static_cast<int>(file), &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

void CloseOsFile(TOsFile file) {
    close(static_cast<int>(file));
}

bool OutputNameAllowed(const std::string& name, TOsFile source) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    // When lstat finds nothing under the name, stat cannot either; only a
    // link needs stat to learn what it points to.
    struct stat st;
    if (lstat(name.c_str(), &st) != 0)
        return true;
    if (S_ISDIR(st.st_mode))
        return false;
    if (S_ISLNK(st.st_mode) && stat(name.c_str(), &st) != 0)
        return true;
    struct stat src;
    if (fstat(static_cast<int>(source), &src) == 0 && st.st_dev == src.st_dev &&
        st.st_ino == src.st_ino)
        return false;
    return true;
}

TOsFile CreateTempOutput(std::string& tempName) {
    // O_EXCL never opens what is already there, a link included; the mode
    // is that of any new file, 0666 less the umask.
    static unsigned serial = 0;
    static const long pid = static_cast<long>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        // The name always fits; a cut one would be a different name.
        const int length = snprintf(name, sizeof name, ".Brovask-%ld-%u.tmp", pid, serial++);
        if (length < 0 || static_cast<size_t>(length) >= sizeof name)
            break;
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            tempName = name;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return InvalidOsFile;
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

// For a file system that cannot map files: one read into a buffer of the
// data's size and one write.
TDataCopy CopyThroughBuffer(int fd, uint64_t offset, size_t count, TOsFile target) {
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[count]);
    if (!data)
        return TDataCopy::NoMemory;
    if (ReadOsFileAt(fd, offset, data.get(), count) != count)
        return TDataCopy::ReadFailed;
    if (WriteOsFile(target, data.get(), count) != count)
        return TDataCopy::WriteFailed;
    return TDataCopy::Done;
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
            return CopyThroughBuffer(fd, offset, count, target);
        }
    }

    const char* from = static_cast<const char*>(view.Base) + (offset - view.Start);
    size_t done = 0;
    int error = 0;
    while (done < count) {
        ssize_t put = write(static_cast<int>(target), from + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            error = put < 0 ? errno : 0;
            break;
        }
        done += static_cast<size_t>(put);
    }
    if (done == count)
        return TDataCopy::Done;
    // EFAULT is a page of the package that could not be had: the package
    // was cut short, or its disk failed. A package that is now shorter than
    // the data is a short read too, whatever the write said.
    struct stat st;
    if (error == EFAULT || (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < end))
        return TDataCopy::ReadFailed;
    return TDataCopy::WriteFailed;
}

void EndDataCopy(TDataView& view) {
    if (view.Base != nullptr)
        munmap(const_cast<void*>(view.Base), view.Length);
    view = TDataView{};
}

bool ReplaceWithTemp(const std::string& tempName, const std::string& name) {
    return rename(tempName.c_str(), name.c_str()) == 0;
}

void RemoveOsFile(const std::string& name) {
    unlink(name.c_str());
}

void WriteStandardOutput(const char* text, size_t length) {
    WriteOsFile(1, text, length);
}

bool StandardOutputIsTerminal() {
    return isatty(1) != 0;
}
