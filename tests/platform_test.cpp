// The platform layer's reads on descriptors that fail them: a failed read
// ends the transfer short, and the package reader turns that into its sticky
// error. Each check runs in a child process under an alarm, so that a read
// loop that never gives up fails the test instead of hanging it. Also the
// decision, shared by the backends, of when a run waits for Enter before its
// window closes.
#include "package_reader.h"
#include "platform.h"
#include "platform_shared.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `check` in a child process that is killed after five seconds. The
// result is what `check` returned (0 to 255), or -1 when the child did not
// end by itself.
int Bounded(const std::function<int()>& check) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        _exit(check());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A descriptor of a scratch file that holds 1000 bytes but is open for
// writing only: every read of it fails.
int WriteOnlyFile() {
    char path[] = "/tmp/brovask-platform-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    unlink(path);
    char bytes[1000] = {};
    if (write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
        return -1;
    lseek(fd, 0, SEEK_SET);
    int writeOnly = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY);
    close(fd);
    return writeOnly;
}

// Two pages of memory, the second unmapped again, read through
// /proc/self/mem from 10 bytes before the end of the first: the first read
// gives those 10 bytes, the next one fails. Returns what ReadOsFileAt got.
int ReadIntoAHole() {
    long page = sysconf(_SC_PAGESIZE);
    size_t size = static_cast<size_t>(page);
    char* pages = static_cast<char*>(
        mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (pages == MAP_FAILED || munmap(pages + size, size) != 0)
        return 255;
    int mem = open("/proc/self/mem", O_RDONLY);
    if (mem < 0)
        return 255;
    uint64_t at = reinterpret_cast<uintptr_t>(pages) + size - 10;
    char buffer[100];
    return static_cast<int>(ReadOsFileAt(mem, at, buffer, sizeof buffer));
}

TEST(ReadOsFileAt, AFailingReadEndsTheTransferShort) {
    struct {
        const char* Name;
        std::function<int()> Read;
        int Got;
    } const cases[] = {
        {"a descriptor open for writing only",
         [] {
             int fd = WriteOnlyFile();
             char buffer[100];
             return fd < 0 ? 255 : static_cast<int>(ReadOsFileAt(fd, 500, buffer, sizeof buffer));
         },
         0},
        {"a read that fails after a short one", ReadIntoAHole, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bounded(c.Read), c.Got) << c.Name << " (-1: the read did not end)";
}

// Through the package reader the failed read is a short read: the header is
// too short (the tool's "Error read file."), and the error is sticky.
TEST(ReadOsFileAt, FailingReadsBecomeThePackageReadersError) {
    int result = Bounded([] {
        TPackageFile file;
        file.Handle = WriteOnlyFile();
        file.Size = 1000;
        TPackageHeader header;
        if (file.Handle == InvalidOsFile)
            return 255;
        if (ReadPackageHeader(file, header) != TOutcome::ReadFailed || !file.Failed)
            return 1;
        uint8_t byte = 0;
        SeekPackage(file, 500);
        if (ReadPackageBytes(file, &byte, 1) != 0 || !file.Failed)
            return 2;
        return 0;
    });
    EXPECT_EQ(result, 0) << "1: no TooShort, 2: a later read succeeded, -1: the read did not end";
}

// The search looks at what an entry is before it is opened, but a rename can
// put something else under the name in between: the open itself refuses
// what is not a regular file, and closes it again unread. A FIFO with a
// writer would open at once, and its reads would take the writer's bytes.
TEST(OpenForReading, RefusesWhatIsNoRegularFile) {
    char folder[] = "/tmp/brovask-open-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string fifo = dir + "/pipe.umx";
    const std::string file = dir + "/file.umx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // O_RDWR opens a FIFO at once on Linux and makes this process its writer.
    int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "\xC1\x83\x2A\x9E", 4), 4);
    int regular = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(regular, 0);
    ASSERT_EQ(write(regular, "1234", 4), 4);
    close(regular);

    struct {
        std::string Path;
        bool Opens;
    } const cases[] = {
        {dir, false},
        {fifo, false},
        {file, true},
    };
    for (const auto& c : cases) {
        int result = Bounded([&] {
            // The lowest free descriptor, which the open takes: a refused
            // entry must give it back.
            const int lowest = dup(0);
            close(lowest);
            uint64_t size = 99;
            TOsFile handle = OpenForReading(c.Path, size);
            if (handle == InvalidOsFile) {
                const int after = dup(0);
                close(after);
                if (after != lowest)
                    return 4;
                return size == 0 ? 0 : 2;
            }
            CloseOsFile(handle);
            return size == 4 ? 1 : 3;
        });
        EXPECT_EQ(result, c.Opens ? 1 : 0) << c.Path
                                           << " (2, 3: a wrong size; 4: the refused entry stayed"
                                              " open; -1: the open did not end)";
    }
    close(writer);
    unlink(fifo.c_str());
    unlink(file.c_str());
    rmdir(dir.c_str());
}

// Only a program alone in a console of its own, reading from it and writing
// to it, waits for Enter: the window Windows opened for a double click or a
// drop onto Brovask.exe. A shell or another caller on the console (two or
// more processes), no console at all (0), or either handle redirected to a
// file or a pipe, as in every scripted run, leaves the run as it is.
TEST(ConsoleWindowIsOwn, OnlyAWindowOfItsOwnWithBothHandlesOnIt) {
    struct TCase {
        unsigned long Attached;
        bool Input;
        bool Output;
        bool Waits;
    };
    const TCase cases[] = {
        {1, true, true, true},    {1, false, true, false},  {1, true, false, false},
        {1, false, false, false}, {2, true, true, false},   {3, true, true, false},
        {0, true, true, false},   {0, false, false, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ConsoleWindowIsOwn(c.Attached, c.Input, c.Output), c.Waits)
            << c.Attached << " attached, input " << c.Input << ", output " << c.Output;
}

} // namespace
