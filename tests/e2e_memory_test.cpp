// Memory, end to end: a package whose tables do not fit in memory ends with
// "Not enough memory." and the run goes on; tables of the smallest entries
// stay within four times their bytes on disk, plus 8 MiB.
//
// The cases under a lowered address-space limit are POSIX-only, and are
// skipped when the program is built with the sanitizers, which reserve more
// address space than any such limit leaves (BROVASK_SANITIZED, set by CTest).
#include "e2e_support.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string NotEnoughMemory = "Not enough memory.";

bool Sanitized() {
    const char* value = getenv("BROVASK_SANITIZED");
    return value != nullptr && std::string(value) == "1";
}

// The names in a folder, without reading the files: one of them is 3 GiB.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* de = readdir(d)) {
            std::string name = de->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(d);
    }
    return names;
}

TBytes Payload(size_t size) {
    TBytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(i * 37 + i / 11);
    return out;
}

// A package that claims four billion names and holds a 3 GiB run of zero
// bytes after its header: in either name form each five zero bytes are one
// empty name with its flag word, so every name read is a valid entry and only
// memory can stop the table short of the file's end. Natively the program
// runs under a lowered address-space limit; the 32-bit Windows program meets
// the end of its own address space (about 2 GiB of the runner's memory for a
// few seconds).
TEST(Memory, TablesThatDoNotFitEndThePackageAndTheRunGoesOn) {
    if (UnderRunner() && !WindowsBuild())
        GTEST_SKIP() << "no address-space limit reaches a program under a runner";
    if (!UnderRunner() && Sanitized())
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
    for (uint16_t version : {uint16_t{69}, uint16_t{61}}) {
        SCOPED_TRACE("version " + std::to_string(version));
        TScratch dir;
        TBytes ok = BuildPackage(MusicPackageSpec(version, "it", {{"Tune", Payload(3000)}}));
        dir.Write("ok.umx", ok);
        TBytes big(36, 0);
        PutU32(big, 0, 0x9E2A83C1u);
        big[4] = static_cast<uint8_t>(version);
        PutU32(big, 12, 0xFFFFFFFFu); // NameCount
        PutU32(big, 16, 36);          // NameOffset
        dir.Write("big.umx", big);
        const uint64_t size = 3ull << 30;
        if (truncate(dir.At("big.umx").c_str(), static_cast<off_t>(size)) != 0)
            GTEST_SKIP() << "no sparse files here";

        TRunOptions limits;
        if (!UnderRunner())
            limits.AddressSpaceLimit = 256ull << 20;
        TRunResult r = RunTool(dir.Path, {"ok.umx", "big.umx", "ok.umx"}, limits);
        std::string extracted = FileHeader("ok.umx", ok.size()) + Report(ok) +
                                Lines({Found("Tune.it", 36, 3000), "  Extract...done."});
        EXPECT_EQ(r.Stdout, Banner() + extracted + FileHeader("big.umx", size) + Report(big) +
                                Lines({NotEnoughMemory}) + extracted);
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.TermSignal, 0);
        EXPECT_EQ(r.Stderr, "");
        EXPECT_EQ(Names(dir.Path), (std::set<std::string>{"Tune.it", "big.umx", "ok.umx"}));
        unlink(dir.At("big.umx").c_str());
        EXPECT_EQ(dir.Contents(),
                  (TFolder{{"ok.umx", AsString(ok)}, {"Tune.it", AsString(Payload(3000))}}));
    }
}

// A music package whose name table ends with a million copies of `filler`.
// The names before them give the extension and the object's name.
TBytes SmallNamesPackage(uint16_t version, const std::string& filler, uint64_t& tableBytes) {
    TPackageSpec spec = MusicPackageSpec(version, "it", {{"Tune", Payload(500)}});
    spec.Names.resize(spec.Names.size() + 1'000'000, filler);
    TPackageLayout layout;
    TBytes pkg = BuildPackage(spec, &layout);
    tableBytes = pkg.size() - layout.NameOffset;
    return pkg;
}

// A checksum of bytes (FNV-1a), to compare a large file without holding it.
uint64_t Checksum(uint64_t sum, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        sum = (sum ^ bytes[i]) * 0x100000001B3ull;
    return sum;
}
constexpr uint64_t ChecksumStart = 0xCBF29CE484222325ull;

uint64_t FileChecksum(const std::string& path) {
    uint64_t sum = ChecksumStart;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
            sum = Checksum(sum, buffer, got);
        fclose(f);
    }
    return sum;
}

// Runs `work` in a child process of its own, so that the memory it takes
// never belongs to this one.
void InChild(const std::function<void()>& work) {
    pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Tables of the smallest names there are, empty or of one letter (five or
// six bytes on disk, seven in the length form with its zero): the run is
// exact, and natively its peak memory stays within four times the tables'
// bytes plus 8 MiB. The package is made in a child process: the peak that
// the system reports for the program also counts what the test process
// held when it started the program.
TEST(Memory, TablesOfTheSmallestNamesStayWithinTheBound) {
    struct TCase {
        uint16_t Version;
        const char* Filler;
    };
    for (TCase c : {TCase{69, ""}, TCase{61, ""}, TCase{69, "a"}, TCase{61, "a"}}) {
        SCOPED_TRACE("version " + std::to_string(c.Version) + ", names \"" + c.Filler + "\"");
        TScratch dir;
        InChild([&] {
            uint64_t tableBytes = 0;
            TBytes pkg = SmallNamesPackage(c.Version, c.Filler, tableBytes);
            dir.Write("Small.umx", pkg);
            dir.Write("tables.txt", std::to_string(tableBytes));
            dir.Write("sum.txt", std::to_string(Checksum(ChecksumStart, pkg.data(), pkg.size())));
            dir.Write("head.txt", FileHeader("Small.umx", pkg.size()) + Report(pkg));
        });
        std::map<std::string, std::string> notes;
        for (const char* note : {"tables.txt", "sum.txt", "head.txt"}) {
            if (FILE* f = fopen(dir.At(note).c_str(), "rb")) {
                char text[4096];
                notes[note].assign(text, fread(text, 1, sizeof text, f));
                fclose(f);
            }
            unlink(dir.At(note).c_str());
        }
        const uint64_t tableBytes = std::stoull(notes["tables.txt"]);

        TRunResult r = RunTool(dir.Path, {"Small.umx"});
        EXPECT_EQ(r.Stdout, Banner() + notes["head.txt"] +
                                Lines({Found("Tune.it", 36, 500), "  Extract...done."}));
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stderr, "");
        // Under a runner the peak is the runner's; under the sanitizers
        // their shadow memory counts too.
        if (!UnderRunner() && !Sanitized()) {
            EXPECT_LE(r.PeakMemoryKiB, static_cast<long>(4 * tableBytes / 1024 + 8 * 1024))
                << tableBytes << " bytes of tables";
        }
        EXPECT_EQ(Names(dir.Path), (std::set<std::string>{"Small.umx", "Tune.it"}));
        EXPECT_EQ(std::to_string(FileChecksum(dir.At("Small.umx"))), notes["sum.txt"]);
        unlink(dir.At("Small.umx").c_str());
        EXPECT_EQ(dir.Contents(), (TFolder{{"Tune.it", AsString(Payload(500))}}));
    }
}

} // namespace
