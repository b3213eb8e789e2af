// Runs that are cut short from outside: a signal in the middle of a copy, a
// write past the file-size limit, a reader that closes the report's pipe.
// Each must leave whole files only: no temporary file, and every file of an
// output name with its old contents.
//
// These cases run on the program and on its twin that writes named
// temporary files, the way the program works where the file system has no
// unnamed ones.
#include "e2e_support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Extract = "  Extract...";
const std::string ExtractDone = "  Extract...done.";

// Signals, pipes and file-size limits are POSIX matters.
#define POSIX_ONLY()                                                                               \
    if (WindowsBuild())                                                                            \
    GTEST_SKIP() << "a POSIX-only case"

// A music package with one object of `size` zero bytes, placed after the
// tables so that the data is the file's tail: written as a hole, it costs
// no disk however large it is. Returns the package's leading bytes (its
// header, tables and the object's size) for the report.
struct TBigPackage {
    TBytes Head;
    uint64_t FileSize = 0;
    uint32_t Offset = 0;
};

TBigPackage WriteBigPackage(const TScratch& dir, const std::string& name, const std::string& object,
                            uint32_t size) {
    TPackageSpec spec = MusicPackageSpec(69, "it", {{object, {}}});
    TBytes size_ = CompactIndex(static_cast<int32_t>(size));
    TBuildExport& e = spec.Exports[0];
    e.Serial.clear();
    e.SerialSize = static_cast<int64_t>(6 + size_.size() + size);
    e.OverrideOffset = true;
    e.SerialOffset = 0x1000; // two bytes, as the real offset
    TBigPackage out;
    out.Offset = static_cast<uint32_t>(BuildPackage(spec).size());
    e.SerialOffset = static_cast<int32_t>(out.Offset);
    out.Head = BuildPackage(spec);
    out.Head.insert(out.Head.end(), 6, 0);
    out.Head.insert(out.Head.end(), size_.begin(), size_.end());
    out.FileSize = out.Head.size() + size;
    dir.Write(name, out.Head);
    EXPECT_EQ(truncate(dir.At(name).c_str(), static_cast<off_t>(out.FileSize)), 0);
    return out;
}

std::string BigReport(const std::string& name, const TBigPackage& big, const std::string& file,
                      uint32_t size) {
    return FileHeader(name, big.FileSize) + Report(big.Head) +
           Lines({Found(file, big.Offset, size)});
}

// The names in a folder, and the bytes of the small files among them; a
// large file shows its size alone, so the big packages are never read in.
TFolder Listing(const std::string& dir) {
    TFolder out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (struct dirent* de = readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        std::string path = dir + "/" + name;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || st.st_size > 4096) {
            out[name] = "<" + std::to_string(st.st_size) + " bytes>";
            continue;
        }
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        int fd = open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            bytes.resize(static_cast<size_t>(read(fd, bytes.data(), bytes.size())));
            close(fd);
        }
        out[name] = bytes;
    }
    closedir(d);
    return out;
}

std::string SizeOnly(uint64_t size) {
    return "<" + std::to_string(size) + " bytes>";
}

// Waits until the program holds open a file in `dir` other than the
// packages: its output file, named or not, so that the copy is under way.
bool WaitForOutputFile(int pid, const std::string& folder) {
    char* real = realpath(folder.c_str(), nullptr); // as /proc shows it
    std::string dir = real != nullptr ? real : folder;
    free(real);
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (int waited = 0; waited < 30000; waited += 2) {
        if (DIR* d = opendir(fds.c_str())) {
            bool found = false;
            while (struct dirent* de = readdir(d)) {
                char target[4096];
                ssize_t n = readlink((fds + "/" + de->d_name).c_str(), target, sizeof target - 1);
                std::string path(target, n > 0 ? static_cast<size_t>(n) : 0);
                if (path.rfind(dir + "/", 0) == 0 && path.find(".umx") == std::string::npos)
                    found = true;
            }
            closedir(d);
            if (found)
                return true;
        }
        usleep(2000);
    }
    return false;
}

const TBytes SmallPayload = Text("small tune");
constexpr uint32_t BigSize = 128u << 20;

// The twin that writes named temporary files (see tests/CMakeLists.txt).
bool NamedTemporaryFiles() {
    const char* program = getenv("BROVASK_PROGRAM");
    return program != nullptr && strstr(program, "NamedTemp") != nullptr;
}

struct TSignalCase {
    const char* Name;
    int Signal;
    bool OldFile; // a file of the output name stands there before the run
};

void PrintTo(const TSignalCase& c, std::ostream* os) {
    *os << c.Name;
}

class Interrupted : public ::testing::TestWithParam<TSignalCase> {};

// The signal arrives while the big object is being copied, after a small
// package has been extracted in full. The program ends by that signal;
// the report up to the copy has reached the pipe; no temporary file is
// left and a file of the output name keeps its old contents.
TEST_P(Interrupted, DuringACopyLeavesOnlyWholeFiles) {
    POSIX_ONLY();
    const TSignalCase& c = GetParam();
    // Nothing can remove a named file on SIGKILL; an unnamed one goes with
    // the process.
    if (c.Signal == SIGKILL && NamedTemporaryFiles())
        GTEST_SKIP() << "a named temporary file outlives SIGKILL";
    TScratch dir;
    TBytes small = BuildPackage(MusicPackageSpec(69, "it", {{"Small", SmallPayload}}));
    dir.Write("A.umx", small);
    TBigPackage big = WriteBigPackage(dir, "B.umx", "Big", BigSize);
    if (c.OldFile)
        dir.Write("Big.it", "old contents");

    TRunningTool tool = StartTool(dir.Path, {"A.umx", "B.umx"});
    ASSERT_TRUE(WaitForStdout(tool, Found("Big.it", big.Offset, BigSize) + "\r\n" + Extract));
    ASSERT_TRUE(WaitForOutputFile(tool.Pid, dir.Path));
    kill(tool.Pid, c.Signal);
    TRunResult r = FinishTool(tool);

    EXPECT_EQ(r.TermSignal, c.Signal);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(r.Stdout, Banner() + FileHeader("A.umx", small.size()) + Report(small) +
                            Lines({Found("Small.it", 0x24, 10), ExtractDone}) +
                            BigReport("B.umx", big, "Big.it", BigSize) + Extract);
    TFolder expected = {{"A.umx", AsString(small)},
                        {"B.umx", SizeOnly(big.FileSize)},
                        {"Small.it", AsString(SmallPayload)}};
    if (c.OldFile)
        expected["Big.it"] = "old contents";
    EXPECT_EQ(Listing(dir.Path), expected);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(TSignalCase{"Int", SIGINT, true},
                                           TSignalCase{"Term", SIGTERM, false},
                                           TSignalCase{"Hup", SIGHUP, true},
                                           TSignalCase{"Quit", SIGQUIT, false},
                                           TSignalCase{"Kill", SIGKILL, true}),
                         [](const ::testing::TestParamInfo<TSignalCase>& param) {
                             return std::string(param.param.Name);
                         });

// A signal that the program was started with ignored stays ignored: under
// nohup the end of the session does not end the run, and the copy goes on
// to the end.
TEST(Interrupted, SignalIgnoredFromTheStartStaysIgnored) {
    POSIX_ONLY();
    TScratch dir;
    TBigPackage big = WriteBigPackage(dir, "B.umx", "Big", BigSize);
    TRunOptions nohup;
    nohup.IgnoredSignals = {SIGHUP};

    TRunningTool tool = StartTool(dir.Path, {"B.umx"}, nohup);
    ASSERT_TRUE(WaitForStdout(tool, Extract));
    ASSERT_TRUE(WaitForOutputFile(tool.Pid, dir.Path));
    kill(tool.Pid, SIGHUP);
    TRunResult r = FinishTool(tool);

    EXPECT_EQ(r.TermSignal, 0);
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stdout,
              Banner() + BigReport("B.umx", big, "Big.it", BigSize) + Lines({ExtractDone}));
    EXPECT_EQ(Listing(dir.Path)["Big.it"], SizeOnly(BigSize));
}

// A write past the file-size limit is a failed write, not the end of the
// run: the old file stays, no temporary file is left, the next package is
// extracted.
TEST(Interrupted, WritePastTheFileSizeLimitFailsAndTheRunGoesOn) {
    POSIX_ONLY();
    TScratch dir;
    TBytes large = BuildPackage(MusicPackageSpec(69, "it", {{"Large", TBytes(3000, 0x41)}}));
    TBytes small = BuildPackage(MusicPackageSpec(69, "it", {{"Small", SmallPayload}}));
    dir.Write("A.umx", large);
    dir.Write("B.umx", small);
    dir.Write("Large.it", "old contents");
    TRunOptions limits;
    limits.FileSizeLimit = 1000;

    TRunResult r = RunTool(dir.Path, {"A.umx", "B.umx"}, limits);

    EXPECT_EQ(r.TermSignal, 0);
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(r.Stdout, Banner() + FileHeader("A.umx", large.size()) + Report(large) +
                            Lines({Found("Large.it", 0x24, 3000), Extract, "Error write file."}) +
                            FileHeader("B.umx", small.size()) + Report(small) +
                            Lines({Found("Small.it", 0x24, 10), ExtractDone}));
    EXPECT_EQ(Listing(dir.Path), (TFolder{{"A.umx", AsString(large)},
                                          {"B.umx", AsString(small)},
                                          {"Large.it", "old contents"},
                                          {"Small.it", AsString(SmallPayload)}}));
}

// The report's reader goes away after the first line: the program stops
// writing the report, extracts everything, and exits with status 0 without
// a word on standard error. The first object is large, so that the pipe is
// closed while the program still has work to do.
TEST(Interrupted, ReaderThatQuitsEarlyDoesNotStopTheWork) {
    POSIX_ONLY();
    TScratch dir;
    TBigPackage big = WriteBigPackage(dir, "A000.umx", "Big", 64u << 20);
    TFolder expected = {{"A000.umx", SizeOnly(big.FileSize)}, {"Big.it", SizeOnly(64u << 20)}};
    for (int i = 1; i <= 300; ++i) {
        char name[16];
        snprintf(name, sizeof name, "A%03d", i);
        TBytes payload = Text(std::string("tune ") + name);
        TBytes pkg = BuildPackage(MusicPackageSpec(69, "it", {{name, payload}}));
        dir.Write(std::string(name) + ".umx", pkg);
        expected[std::string(name) + ".umx"] = AsString(pkg);
        expected[std::string(name) + ".it"] = AsString(payload);
    }

    TRunningTool tool = StartTool(dir.Path, {"*.umx"});
    ASSERT_TRUE(WaitForStdout(tool, "\r\n"));
    close(tool.Out);
    tool.Out = -1;
    TRunResult r = FinishTool(tool);

    EXPECT_EQ(r.TermSignal, 0);
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(Listing(dir.Path), expected);
}

// ---------------------------------------------------------------------------
// The output folder (-d) while a copy runs

// Starts the program on `args` and stops it (SIGSTOP) while it holds its
// output file in `folder` open, that is in the middle of the first copy;
// false if that could not be caught. The caller acts on the folder, then
// lets it go on with SIGCONT.
bool StopInFirstCopy(TRunningTool& tool, const TScratch& dir, const std::vector<std::string>& args,
                     const std::string& folder) {
    tool = StartTool(dir.Path, args);
    if (!WaitForStdout(tool, Extract) || !WaitForOutputFile(tool.Pid, folder))
        return false;
    kill(tool.Pid, SIGSTOP);
    // Still in the copy once stopped: the file is still open.
    return WaitForOutputFile(tool.Pid, folder);
}

// The output folder is taken once: renaming it, or a folder above it, and
// putting a symbolic link to another folder in its place while a copy runs
// sends nothing there. The copy under way and the next package's both land
// in the folder that was named at the start, wherever it now is.
TEST(OutputFolder, LinkSwappedInForTheFolderMidRunGetsNothing) {
    POSIX_ONLY();
    struct {
        const char* Folder;  // as -d names it
        const char* Swapped; // the part renamed and replaced by a link
    } const cases[] = {{"out", "out"}, {"up/out", "up"}};
    for (const auto& c : cases) {
        TScratch dir;
        TBigPackage big = WriteBigPackage(dir, "A.umx", "Big", BigSize);
        TBytes small = BuildPackage(MusicPackageSpec(69, "it", {{"Small", SmallPayload}}));
        dir.Write("B.umx", small);
        dir.MakeDir("elsewhere");
        dir.MakeDir("elsewhere/out");

        TRunningTool tool;
        const bool caught =
            StopInFirstCopy(tool, dir, {"-d", c.Folder, "A.umx", "B.umx"}, dir.At(c.Folder));
        const std::string moved = std::string(c.Swapped) + ".moved";
        EXPECT_EQ(rename(dir.At(c.Swapped).c_str(), dir.At(moved).c_str()), 0);
        EXPECT_EQ(symlink("elsewhere", dir.At(c.Swapped).c_str()), 0);
        kill(tool.Pid, SIGCONT);
        TRunResult r = FinishTool(tool);
        ASSERT_TRUE(caught) << c.Folder;

        EXPECT_EQ(r.ExitStatus, 0) << c.Folder;
        EXPECT_EQ(r.Stdout, Banner() + BigReport("A.umx", big, "Big.it", BigSize) +
                                Lines({ExtractDone}) + FileHeader("B.umx", small.size()) +
                                Report(small) + Lines({Found("Small.it", 0x24, 10), ExtractDone}))
            << c.Folder;
        const std::string landed = std::string(c.Folder) == "out" ? moved : moved + "/out";
        EXPECT_EQ(Listing(dir.At(landed)),
                  (TFolder{{"Big.it", SizeOnly(BigSize)}, {"Small.it", AsString(SmallPayload)}}))
            << c.Folder;
        EXPECT_EQ(Listing(dir.At("elsewhere/out")), TFolder{}) << c.Folder;
        EXPECT_EQ(Listing(dir.At("elsewhere")).size(), 1u) << c.Folder; // out alone
    }
}

// A signal in the middle of a copy into the folder leaves in it only what
// was complete before: no temporary file, named or not.
TEST(OutputFolder, SignalMidCopyLeavesNothingInTheFolder) {
    POSIX_ONLY();
    TScratch dir;
    TBytes small = BuildPackage(MusicPackageSpec(69, "it", {{"Small", SmallPayload}}));
    dir.Write("A.umx", small);
    TBigPackage big = WriteBigPackage(dir, "B.umx", "Big", BigSize);

    TRunningTool tool = StartTool(dir.Path, {"-d", "out", "A.umx", "B.umx"});
    ASSERT_TRUE(WaitForStdout(tool, Found("Big.it", big.Offset, BigSize) + "\r\n" + Extract));
    ASSERT_TRUE(WaitForOutputFile(tool.Pid, dir.At("out")));
    kill(tool.Pid, SIGTERM);
    TRunResult r = FinishTool(tool);

    EXPECT_EQ(r.TermSignal, SIGTERM);
    EXPECT_EQ(Listing(dir.At("out")), (TFolder{{"Small.it", AsString(SmallPayload)}}));
}

// With -p the copy goes into the package's folder. A signal in the middle
// of it leaves there only what was there before the run: a folder the run
// made for the package goes with its temporary file, and one that was there
// keeps its old file. The package before it keeps its folder and file.
TEST(ByPackage, SignalMidCopyLeavesNothingInThePackageFolder) {
    POSIX_ONLY();
    const struct {
        int Signal;
        bool FolderThere;
    } cases[] = {{SIGTERM, false}, {SIGINT, true}};
    for (const auto& c : cases) {
        TScratch dir;
        TBytes small = BuildPackage(MusicPackageSpec(69, "it", {{"Small", SmallPayload}}));
        dir.Write("A.umx", small);
        TBigPackage big = WriteBigPackage(dir, "B.umx", "Big", BigSize);
        if (c.FolderThere) {
            dir.MakeDir("B");
            dir.Write("B/Big.it", "old contents");
        }

        TRunningTool tool = StartTool(dir.Path, {"-p", "A.umx", "B.umx"});
        ASSERT_TRUE(WaitForStdout(tool, Found("Big.it", big.Offset, BigSize) + "\r\n" + Extract));
        ASSERT_TRUE(WaitForOutputFile(tool.Pid, dir.At("B")));
        kill(tool.Pid, c.Signal);
        TRunResult r = FinishTool(tool);

        EXPECT_EQ(r.TermSignal, c.Signal);
        EXPECT_EQ(Listing(dir.At("A")), (TFolder{{"Small.it", AsString(SmallPayload)}}));
        struct stat st;
        if (c.FolderThere) {
            EXPECT_EQ(Listing(dir.At("B")), (TFolder{{"Big.it", "old contents"}}));
        } else {
            EXPECT_NE(lstat(dir.At("B").c_str(), &st), 0);
        }
        // A.umx, B.umx, A, and B if it was there before.
        EXPECT_EQ(Listing(dir.Path).size(), c.FolderThere ? 4u : 3u);
    }
}

// A package's folder is taken once too: renaming it while its copy runs and
// putting a link to another folder in its place sends nothing there; the
// copy lands in the folder that was entered, wherever it now is.
TEST(ByPackage, LinkSwappedInForThePackageFolderMidCopyGetsNothing) {
    POSIX_ONLY();
    TScratch dir;
    TBigPackage big = WriteBigPackage(dir, "A.umx", "Big", BigSize);
    dir.MakeDir("elsewhere");

    TRunningTool tool;
    const bool caught = StopInFirstCopy(tool, dir, {"-p", "A.umx"}, dir.At("A"));
    EXPECT_EQ(rename(dir.At("A").c_str(), dir.At("A.moved").c_str()), 0);
    EXPECT_EQ(symlink("elsewhere", dir.At("A").c_str()), 0);
    kill(tool.Pid, SIGCONT);
    TRunResult r = FinishTool(tool);
    ASSERT_TRUE(caught);

    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stdout,
              Banner() + BigReport("A.umx", big, "Big.it", BigSize) + Lines({ExtractDone}));
    EXPECT_EQ(Listing(dir.At("A.moved")), (TFolder{{"Big.it", SizeOnly(BigSize)}}));
    EXPECT_EQ(Listing(dir.At("elsewhere")), TFolder{});
}

// When the folder is removed while a copy runs, no file can be made in it
// any more: the copy under way and every later one give "Error create
// file.", and nothing is left anywhere. (The unnamed file is refused here
// with ENOENT, which must not be taken for a file system without unnamed
// files.)
TEST(OutputFolder, FolderRemovedMidRunFailsEveryLaterFile) {
    POSIX_ONLY();
    TScratch dir;
    TBigPackage big = WriteBigPackage(dir, "A.umx", "Big", BigSize);
    TBytes small = BuildPackage(MusicPackageSpec(69, "it", {{"Small", SmallPayload}}));
    dir.Write("B.umx", small);

    TRunningTool tool;
    const bool caught = StopInFirstCopy(tool, dir, {"-d", "out", "A.umx", "B.umx"}, dir.At("out"));
    // A named temporary file is in the folder; it goes first.
    for (const auto& entry : Listing(dir.At("out")))
        unlink(dir.At("out/" + entry.first).c_str());
    EXPECT_EQ(rmdir(dir.At("out").c_str()), 0);
    kill(tool.Pid, SIGCONT);
    TRunResult r = FinishTool(tool);
    ASSERT_TRUE(caught);

    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stdout, Banner() + BigReport("A.umx", big, "Big.it", BigSize) +
                            Lines({Extract, "Error create file."}) +
                            FileHeader("B.umx", small.size()) + Report(small) +
                            Lines({Found("Small.it", 0x24, 10), Extract, "Error create file."}));
    EXPECT_EQ(Listing(dir.Path),
              (TFolder{{"A.umx", SizeOnly(big.FileSize)}, {"B.umx", AsString(small)}}));
}

} // namespace
