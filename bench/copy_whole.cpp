// The benchmark's reference copier: writes the same files as the tool does
// from the music corpus, by the tool's own technique on Linux, and nothing
// else. Each package is mapped whole (MAP_POPULATE); each object's data is
// written from the mapping with one write into an unnamed new file
// (O_TMPFILE), which gets its name with linkat once it is complete. Where
// the objects lie it takes from a list that make_corpus wrote, so it reads
// no report, no table and no size field, and checks no name: the
// benchmark's ratio of the tool to it is the tool's own overhead.
//
//   copy_whole OBJECTS DIR
//
// OBJECTS has a line per object: its package's name in DIR, where its data
// starts, its size and the output file's name; the objects of a package
// stand together. Linux only; it stops at the first failure.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        ssize_t put = write(fd, data, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

struct TPackage {
    std::string Name;
    int Fd = -1;
    const char* Data = nullptr;
    size_t Size = 0;
};

void Close(TPackage& package) {
    if (package.Data != nullptr)
        munmap(const_cast<char*>(package.Data), package.Size);
    if (package.Fd >= 0)
        close(package.Fd);
    package = TPackage{};
}

bool Open(TPackage& package, const std::string& dir, const std::string& name) {
    Close(package);
    package.Name = name;
    package.Fd = open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (package.Fd < 0 || fstat(package.Fd, &st) != 0)
        return false;
    package.Size = static_cast<size_t>(st.st_size);
    void* data = mmap(nullptr, package.Size, PROT_READ, MAP_SHARED | MAP_POPULATE, package.Fd, 0);
    if (data == MAP_FAILED)
        return false;
    package.Data = static_cast<const char*>(data);
    return true;
}

bool CopyObject(const TPackage& package, size_t start, size_t size, const std::string& name) {
    if (start > package.Size || size > package.Size - start)
        return false;
    int out = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (out < 0)
        return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", out);
    bool copied = WriteAll(out, package.Data + start, size) &&
                  linkat(AT_FDCWD, path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    close(out);
    return copied;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: copy_whole OBJECTS DIR\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    TPackage package;
    std::string packageName, name;
    size_t start = 0, size = 0;
    while (list >> packageName >> start >> size >> name) {
        if (packageName != package.Name && !Open(package, argv[2], packageName)) {
            fprintf(stderr, "copy_whole: cannot map %s: %s\n", packageName.c_str(),
                    strerror(errno));
            return 1;
        }
        if (!CopyObject(package, start, size, name)) {
            fprintf(stderr, "copy_whole: cannot copy %s: %s\n", name.c_str(), strerror(errno));
            return 1;
        }
    }
    Close(package);
    return list.eof() ? 0 : 1;
}
