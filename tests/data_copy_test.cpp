// The copy of an object's data out of the package (the POSIX backend): the
// bytes arrive exactly, one mapping serves a package's objects, and a
// package that is cut short before or during the copy gives a read failure,
// never a crash.
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(i * 131 + i / 4099);
    return out;
}

// A package of `size` pattern bytes, opened for reading, and an output file
// beside it, in a folder of their own.
struct TFiles {
    std::string Dir;
    std::vector<uint8_t> Bytes;
    int Package = -1;
    int Out = -1;

    explicit TFiles(size_t size) : Bytes(Pattern(size)) {
        char dir[] = "/tmp/brovask-copy-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        Dir = dir;
        int fd = open(At("p.umx").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(write(fd, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
        close(fd);
        Package = open(At("p.umx").c_str(), O_RDONLY);
        Out = open(At("out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    }
    ~TFiles() {
        close(Package);
        close(Out);
        unlink(At("p.umx").c_str());
        unlink(At("out").c_str());
        rmdir(Dir.c_str());
    }
    std::string At(const std::string& name) const { return Dir + "/" + name; }

    // What the output file holds.
    std::vector<uint8_t> Output() const {
        std::vector<uint8_t> out(static_cast<size_t>(lseek(Out, 0, SEEK_END)));
        EXPECT_EQ(pread(Out, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
        return out;
    }
    std::vector<uint8_t> Slice(size_t offset, size_t count) const {
        return {Bytes.begin() + static_cast<long>(offset),
                Bytes.begin() + static_cast<long>(offset + count)};
    }
};

TEST(DataCopy, ObjectsOfOnePackageArriveExactlyThroughOneMapping) {
    TFiles f(300000);
    TDataView view;
    // Off page boundaries, across pages, one byte, and then one that lies
    // before the first and needs a mapping of its own.
    struct {
        size_t Offset, Count;
    } const objects[] = {{4141, 100000}, {104152, 1}, {104200, 195800}, {41, 4000}};
    std::vector<uint8_t> expected;
    const void* mapped = nullptr;
    for (const auto& o : objects) {
        ASSERT_EQ(CopyPackageData(f.Package, f.Bytes.size(), view, o.Offset, o.Count, f.Out),
                  TDataCopy::Done);
        std::vector<uint8_t> part = f.Slice(o.Offset, o.Count);
        expected.insert(expected.end(), part.begin(), part.end());
        if (o.Offset == 4141) {
            EXPECT_NE(view.Base, nullptr);
            mapped = view.Base;
        } else if (o.Offset > 4141) {
            EXPECT_EQ(view.Base, mapped) << "a later object needed a mapping of its own";
        }
    }
    EXPECT_EQ(f.Output(), expected);
    // The package's own position is untouched.
    EXPECT_EQ(lseek(f.Package, 0, SEEK_CUR), 0);
    EndDataCopy(view);
    EXPECT_EQ(view.Base, nullptr);
}

// A mapping starts at the page that holds the first byte of the object it
// was made for. A later object may start before that page and still end
// inside the mapping; it is copied from a mapping that holds all of it,
// never from the memory before the one at hand. The objects come in no
// order of the file.
TEST(DataCopy, ObjectsBeforeTheMappingGetTheirOwnBytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    TFiles f(10 * page);
    TDataView view;
    struct {
        size_t Offset, Count;
    } const objects[] = {
        {3 * page + 100, 2 * page},   // mapped from page 3 to the end
        {6 * page, 300},              // within that mapping
        {3 * page - 1, 1},            // the byte before it: mapped from page 2
        {5 * page + 1, 10},           // within
        {2 * page - 200, 250},        // ends 50 bytes into page 2: mapped from page 1
        {page - 1, 2 * page + 2},     // ends inside page 3: mapped from page 0
        {2 * page + 7, 4 * page - 7}, // within
    };
    std::vector<uint8_t> expected;
    for (const auto& o : objects) {
        ASSERT_EQ(CopyPackageData(f.Package, f.Bytes.size(), view, o.Offset, o.Count, f.Out),
                  TDataCopy::Done)
            << "object at " << o.Offset;
        std::vector<uint8_t> part = f.Slice(o.Offset, o.Count);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(f.Output(), expected);
    EndDataCopy(view);
}

TEST(DataCopy, PackageCutShortBeforeTheCopyIsAReadFailure) {
    // Cut in the middle of the data and before it; the size the package had
    // when it was opened still says the data is there.
    for (size_t cut : {size_t(150000), size_t(1000)}) {
        TFiles f(200000);
        ASSERT_EQ(truncate(f.At("p.umx").c_str(), static_cast<off_t>(cut)), 0);
        TDataView view;
        EXPECT_EQ(CopyPackageData(f.Package, f.Bytes.size(), view, 5000, 190000, f.Out),
                  TDataCopy::ReadFailed)
            << "cut at " << cut;
        EndDataCopy(view);
    }
}

// The output is a pipe that the test drains: the copy cannot run more than
// the pipe's capacity ahead of the test, so the package is cut while the
// copy is surely still writing. Cut on a page boundary far before the end,
// the rest of the mapping faults; cut within the data's last page, the
// mapping gives zeros past the cut and every write succeeds, so only the
// package's size can tell.
TEST(DataCopy, PackageCutShortWhileTheDataIsWrittenIsAReadFailure) {
    constexpr size_t Size = 4 << 20;
    constexpr int PipeSize = 64 * 1024;
    for (size_t cutAt : {Size / 2, Size - 100}) {
        SCOPED_TRACE("cut at " + std::to_string(cutAt));
        TFiles f(Size);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        ASSERT_GE(fcntl(pipeFds[1], F_SETPIPE_SZ, PipeSize), PipeSize);
        ASSERT_LE(fcntl(pipeFds[1], F_GETPIPE_SZ), 4 * PipeSize);

        size_t received = 0;
        std::thread reader([&] {
            std::vector<char> chunk(4096);
            bool cut = false;
            for (;;) {
                ssize_t got = read(pipeFds[0], chunk.data(), chunk.size());
                if (got <= 0)
                    break;
                received += static_cast<size_t>(got);
                if (!cut && received >= PipeSize) {
                    EXPECT_EQ(truncate(f.At("p.umx").c_str(), static_cast<off_t>(cutAt)), 0);
                    cut = true;
                }
            }
        });
        TDataView view;
        TDataCopy result = CopyPackageData(f.Package, Size, view, 100, Size - 150, pipeFds[1]);
        close(pipeFds[1]);
        reader.join();
        close(pipeFds[0]);
        EndDataCopy(view);
        EXPECT_EQ(result, TDataCopy::ReadFailed);
        EXPECT_LE(received, cutAt);
    }
}

TEST(DataCopy, TargetThatTakesNothingIsAWriteFailure) {
    TFiles f(10000);
    int readOnly = open(f.At("out").c_str(), O_RDONLY);
    TDataView view;
    EXPECT_EQ(CopyPackageData(f.Package, f.Bytes.size(), view, 10, 9000, readOnly),
              TDataCopy::WriteFailed);
    EndDataCopy(view);
    close(readOnly);
}

} // namespace
