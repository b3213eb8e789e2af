// The built program, run in scratch folders on packages the builder writes:
// its exact output and the exact files it leaves.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string Usage = "Usage: Brovask.exe <filename or filemask> - extract files from package";
const std::string NotFound = "Not found \"Music\" object in this file.";

// Symbolic links, FIFOs and modes are POSIX matters.
#define POSIX_ONLY()                                                                               \
    if (WindowsBuild())                                                                            \
    GTEST_SKIP() << "a POSIX-only case"

TRunResult RunIn(const TScratch& dir, const std::vector<std::string>& args) {
    TRunResult r = RunTool(dir.Path, args);
    EXPECT_EQ(r.ExitStatus, 0);
    if (!UnderRunner()) {
        EXPECT_EQ(r.Stderr, "");
    }
    return r;
}

// The report of a package as written to the scratch folder under `name`.
std::string Head(const std::string& name, const TBytes& bytes) {
    return FileHeader(name, bytes.size()) + Report(bytes);
}

TBytes Payload(size_t size, uint8_t seed) {
    TBytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 31 + i / 7);
    return out;
}

TBytes OneTune(uint16_t version = 69) {
    return BuildPackage(MusicPackageSpec(version, "it", {{"Tune", Payload(100, 1)}}));
}

// ---------------------------------------------------------------------------
// Command line and file loop

TEST(CommandLine, WithoutArgumentPrintsUsage) {
    TScratch dir;
    EXPECT_EQ(RunIn(dir, {}).Stdout, Banner() + Lines({Usage}));
}

// Options come first; the first argument that is none, and every one after
// it or after "--", is a pattern, whatever it looks like (the output folder
// option has its own table in e2e_outdir_test.cpp). Each file here holds
// one byte, so a file that is read shows as its file line and a read error.
TEST(CommandLine, OptionsComeFirstAndEverythingElseIsAPattern) {
    TScratch dir;
    for (const char* name : {"--help", "-h", "--version", "-x", "a.umx"})
        dir.Write(name, "x");
    auto read = [](const std::string& name) {
        return FileHeader(name, 1) + Lines({"Error read file."});
    };
    const std::string usage = Lines({Usage});
    const std::string help = Help();
    const std::string none = Lines({"0 files found"});
    struct {
        std::vector<std::string> Args;
        std::string Printed; // after the banner
    } const cases[] = {
        {{"--help"}, help},
        {{"-h"}, help},
        {{"--version"}, ""},
        // What follows an option is ignored.
        {{"--help", "a.umx"}, help},
        {{"-h", "--version"}, help},
        // The switches, alone, long, or in a cluster of one-letter options
        // as getopt takes them, need a pattern after them.
        {{"-s"}, usage},
        {{"--sounds", "--by-package"}, usage},
        {{"-sp"}, usage},
        {{"-ps", "-h"}, help},
        {{"-sh", "a.umx"}, help},
        {{"-s", "a.umx"}, read("a.umx")},
        {{"-p", "--", "-h"}, read("-h")},
        {{"--version", "--help", "*"}, ""},
        // "--" ends the options; alone it is no argument at all.
        {{"--"}, usage},
        {{"--", "--help"}, read("--help")},
        {{"--", "-h", "a.umx"}, read("-h") + read("a.umx")},
        {{"--", "--"}, none},
        // Anything else is a pattern, options after the first argument too.
        {{"-x"}, read("-x")},
        {{"a.umx", "--help"}, read("a.umx") + read("--help")},
        {{"a.umx", "--"}, read("a.umx") + none},
        {{"-"}, none},
        {{"---help"}, none},
        {{"--help=x"}, none},
        {{"-hx"}, none},
        {{"-sx"}, none},
        {{"--sound"}, none},
        {{"-S"}, none},
    };
    for (const auto& c : cases) {
        std::string args;
        for (const std::string& a : c.Args)
            args += " '" + a + "'";
        EXPECT_EQ(RunIn(dir, c.Args).Stdout, Banner() + c.Printed) << args;
    }
    EXPECT_EQ(dir.Contents().size(), 5u);
}

TEST(CommandLine, MaskMatchingNothing) {
    TScratch dir;
    EXPECT_EQ(RunIn(dir, {"*.umx"}).Stdout, Banner() + Lines({"0 files found"}));
    EXPECT_EQ(RunIn(dir, {"missing.umx"}).Stdout, Banner() + Lines({"0 files found"}));
}

TEST(CommandLine, EveryArgumentIsAPatternInTurn) {
    TScratch dir;
    TBytes pkg = BuildPackage(MusicPackageSpec(69, "it", {{"Tune", {}}}));
    dir.Write("b.umx", pkg);
    dir.Write("a.umx", pkg);
    std::string one = Report(pkg) + Lines({Found("Tune.it", 36, 0), "  Size is zero, skip."});
    EXPECT_EQ(RunIn(dir, {"b.umx", "nothing*", "a.umx"}).Stdout,
              Banner() + FileHeader("b.umx", pkg.size()) + one + Lines({"0 files found"}) +
                  FileHeader("a.umx", pkg.size()) + one);
    // A mask's matches come in byte order of their names.
    EXPECT_EQ(RunIn(dir, {"*.umx"}).Stdout, Banner() + FileHeader("a.umx", pkg.size()) + one +
                                                FileHeader("b.umx", pkg.size()) + one);
}

TEST(CommandLine, StarMatchesDotEntriesAndDirectoriesToo) {
    TScratch dir;
    TBytes pkg = BuildPackage(MusicPackageSpec(69, "it", {{"Tune", {}}}));
    dir.Write("Song.umx", pkg);
    dir.MakeDir("sub");
    std::string open = Lines({"Error open file."});
    EXPECT_EQ(RunIn(dir, {"*"}).Stdout,
              Banner() + open + open + Head("Song.umx", pkg) +
                  Lines({Found("Tune.it", 36, 0), "  Size is zero, skip."}) + open);
}

TEST(CommandLine, WildcardRules) {
    TScratch dir;
    for (const char* name : {"a.umx", "ab.umx", "abc.umx", "A.UMX", "noext"})
        dir.Write(name, "x");
    // Linux: byte order of the names, case counts, no special case for
    // "*.*". Windows: the system's own search, where case does not count,
    // "*.*" matches every name and the order ignores case (names that differ
    // only in case, which Wine lets stand side by side, come upper case
    // first). Where Windows versions and Wine disagree ("?" next to a full
    // stop or at the end may match nothing there) the Windows column is
    // left open.
    using TNames = std::vector<std::string>;
    const std::optional<TNames> varies;
    struct {
        const char* Pattern;
        TNames Linux;
        std::optional<TNames> Windows;
    } const cases[] = {
        {"a?.umx", {"ab.umx"}, varies},
        {"a?c.umx", {"abc.umx"}, TNames{"abc.umx"}},
        {"a*.umx", {"a.umx", "ab.umx", "abc.umx"}, TNames{"A.UMX", "a.umx", "ab.umx", "abc.umx"}},
        {"*c*", {"abc.umx"}, TNames{"abc.umx"}},
        // "." and ".." have a full stop too (and cannot be opened as
        // packages).
        {"*.*",
         {".", "..", "A.UMX", "a.umx", "ab.umx", "abc.umx"},
         TNames{".", "..", "A.UMX", "a.umx", "ab.umx", "abc.umx", "noext"}},
        {"A*", {"A.UMX"}, TNames{"A.UMX", "a.umx", "ab.umx", "abc.umx"}},
        {"noext", {"noext"}, TNames{"noext"}},
        {"NoExt", {}, TNames{"noext"}},
        {"*t", {"noext"}, TNames{"noext"}},
        {"?????", {"A.UMX", "a.umx", "noext"}, varies},
    };
    for (const auto& c : cases) {
        if (WindowsBuild() && !c.Windows)
            continue;
        const TNames& matches = WindowsBuild() ? *c.Windows : c.Linux;
        std::string expected = Banner();
        for (const std::string& m : matches)
            expected += m[0] == '.' ? Lines({"Error open file."})
                                    : FileHeader(m, 1) + Lines({"Error read file."});
        if (matches.empty())
            expected += Lines({"0 files found"});
        EXPECT_EQ(RunIn(dir, {c.Pattern}).Stdout, expected) << c.Pattern;
    }
}

// What follows a `*` may match only bytes after those that the part before
// the `*` took, however often the `*` has to give up what it took and start
// again further on. The names hold the bytes that follow each `*` also
// inside the part before it. Linux alone: Windows matches with its own
// rules.
TEST(CommandLine, StarTakesOnlyBytesAfterWhatCameBefore) {
    if (WindowsBuild())
        GTEST_SKIP() << "the system's own matcher on Windows";
    TScratch dir;
    for (const char* name :
         {"aaaab.umx", "aab", "ab_abab_abab", "ab_abab_ababc", "aba", "abb", "baab", "bab"})
        dir.Write(name, "x");
    struct {
        const char* Pattern;
        std::vector<std::string> Matches;
    } const cases[] = {
        // "bab" and "aab" have one "a" after the first byte, which "?a"
        // takes, so the "a" after the `*` finds none.
        {"?a*a*?", {"aaaab.umx", "baab"}},
        // In "aba" the only "b" is the second byte, taken by "??".
        {"??*b*", {"aaaab.umx", "aab", "ab_abab_abab", "ab_abab_ababc", "abb", "baab", "bab"}},
        // Matches only after the `*` has started again several times.
        {"*aab.umx", {"aaaab.umx"}},
        {"*ab*abc", {"ab_abab_ababc"}},
        {"*a?a*b", {"ab_abab_abab"}},
        {"a*b*a", {"aba"}},
    };
    for (const auto& c : cases) {
        std::string expected = Banner();
        for (const std::string& m : c.Matches)
            expected += FileHeader(m, 1) + Lines({"Error read file."});
        EXPECT_EQ(RunIn(dir, {c.Pattern}).Stdout, expected) << c.Pattern;
    }
}

TEST(CommandLine, SeparatorsDrivesAndCaseInMasks) {
    // On Linux "\\" and ":" are bytes of a name like any other and case
    // counts. On Windows "\\" separates directories as "/" does, "Z:" names a
    // drive (Wine's Z: is the Unix root, so its current directory is the
    // scratch folder) and case does not count.
    struct {
        const char* Pattern;
        bool OnLinux;
        bool OnWindows;
    } const cases[] = {
        {"music/Song.umx", true, true},    {"music\\Song.umx", false, true},
        {"music\\*.umx", false, true},     {"MUSIC/song.UMX", false, true},
        {"music/*.UMX", false, true},      {"Z:music\\S*", false, true},
        {"Z:music/Song.umx", false, true},
    };
    for (const auto& c : cases) {
        TScratch dir;
        dir.MakeDir("music");
        TBytes pkg = OneTune();
        dir.Write("music/Song.umx", pkg);
        bool matches = WindowsBuild() ? c.OnWindows : c.OnLinux;
        // The file line shows the name as the folder holds it, and the
        // music lands in the current directory.
        std::string expected =
            Banner() + (matches ? Head("Song.umx", pkg) +
                                      Lines({Found("Tune.it", 36, 100), "  Extract...done."})
                                : Lines({"0 files found"}));
        EXPECT_EQ(RunIn(dir, {c.Pattern}).Stdout, expected) << c.Pattern;
        TFolder files = dir.Contents();
        EXPECT_EQ(files.size(), matches ? 2u : 1u) << c.Pattern;
        if (matches) {
            EXPECT_EQ(files["Tune.it"], AsString(Payload(100, 1))) << c.Pattern;
        }
    }
}

TEST(CommandLine, EntriesAreOpenedWhereTheSearchFoundThem) {
    TScratch dir;
    dir.MakeDir("music");
    dir.MakeDir("out");
    TBytes pkg = OneTune();
    dir.Write("music/Song.umx", pkg);
    // A file of the same bare name in the current directory is not the one
    // the mask found, and must not be read.
    dir.Write("out/Song.umx", "decoy");
    std::string expected =
        Banner() + Head("Song.umx", pkg) + Lines({Found("Tune.it", 36, 100), "  Extract...done."});
    EXPECT_EQ(RunTool(dir.At("out"), {"../music/*.umx"}).Stdout, expected);
    EXPECT_EQ(RunTool(dir.At("out"), {"../music/Song.umx"}).Stdout, expected);
    TFolder out = dir.Contents("out");
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out["Tune.it"], AsString(Payload(100, 1)));
    EXPECT_EQ(out["Song.umx"], "decoy");
    EXPECT_EQ(dir.Contents("music").size(), 1u); // nothing is written beside the package
}

TEST(CommandLine, EveryMatchOpensTheVeryEntryTheSearchFound) {
    // Windows shows names in its ANSI code page (1252 here), where a name
    // outside it reads like another (the full-width "song.umx" as the plain
    // one, a capital omega as "O"), and its path rules drop a trailing full
    // stop or blank that a name on disk may have. Each match must still be
    // read from the entry the search found, never from its look-alike.
    // Wine spells a Unix name that is no UTF-8 with U+FFFD for the stray
    // bytes (shown as "?"), so such names can read the same, in any case,
    // and none of them can be reached as itself: all are refused.
    if (!WindowsBuild())
        GTEST_SKIP() << "a Windows-only case";
    struct {
        std::string OnDisk;
        std::string Shown;
        std::string Object;
    } const cases[] = {
        {"odd\xFF.umx", "odd?.umx", "Odd"},  {"song.umx", "song.umx", "Plain"},
        {"song.umx ", "song.umx ", "Blank"}, {"song.umx.", "song.umx.", "Stop"},
        {"\u03A9.umx", "O.umx", "Omega"},    {"\uFF53\uFF4F\uFF4E\uFF47.umx", "song.umx", "Wide"},
    };
    TScratch dir;
    dir.MakeDir("run");
    TFolder left = {{"run", "<dir>"}}, extracted;
    for (const char* name : {"bad\xFE.umx", "bad\xFF.umx", "BAD\xFD.umx"}) {
        dir.Write(name, OneTune());
        left[name] = AsString(OneTune());
    }
    std::string expected =
        Banner() + Lines({"Error open file.", "Error open file.", "Error open file."});
    uint8_t seed = 0;
    for (const auto& c : cases) {
        ++seed;
        TBytes payload = Payload(100 + seed, seed);
        TBytes pkg = BuildPackage(MusicPackageSpec(69, "it", {{c.Object, payload}}));
        dir.Write(c.OnDisk, pkg);
        left[c.OnDisk] = AsString(pkg);
        extracted[c.Object + ".it"] = AsString(payload);
        expected += Head(c.Shown, pkg) +
                    Lines({Found(c.Object + ".it", 36, static_cast<uint32_t>(payload.size())),
                           "  Extract...done."});
    }
    TRunResult r = RunTool(dir.At("run"), {"..\\*.umx"});
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stdout, expected);
    EXPECT_EQ(dir.Contents("run"), extracted);
    EXPECT_EQ(dir.Contents(), left);
}

TEST(CommandLine, EntriesThatAreNotRegularFilesAreNotOpened) {
    POSIX_ONLY();
    TScratch dir;
    ASSERT_EQ(mkfifo(dir.At("fifo.umx").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere", dir.At("dangling.umx").c_str()), 0);
    dir.MakeDir("dir.umx");
    std::string open = Lines({"Error open file."});
    // A FIFO must neither block the open nor be read. It is not even opened:
    // a writer waiting for a reader would be let through, and what it then
    // wrote thrown away.
    struct TWriter {
        pid_t Pid;
        std::string Fifo;
        // Whatever happens to the test, the writer is let through and reaped.
        ~TWriter() {
            if (Pid <= 0)
                return;
            int reader = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
            waitpid(Pid, nullptr, 0);
            close(reader);
        }
    } writer{fork(), dir.At("fifo.umx")};
    ASSERT_GE(writer.Pid, 0);
    if (writer.Pid == 0)
        _exit(::open(writer.Fifo.c_str(), O_WRONLY) >= 0 ? 0 : 1);
    usleep(200 * 1000); // time for the writer to block in its open
    EXPECT_EQ(RunIn(dir, {"*.umx"}).Stdout, Banner() + open + open + open);
    EXPECT_EQ(RunIn(dir, {"dangling.umx"}).Stdout, Banner() + open);
    EXPECT_EQ(RunIn(dir, {"fifo.umx"}).Stdout, Banner() + open);
    EXPECT_EQ(waitpid(writer.Pid, nullptr, WNOHANG), 0) << "the FIFO was opened";
}

TEST(CommandLine, FileLineShowsTheWholeSizePastFourGigabytes) {
    TScratch dir;
    TBytes pkg = BuildPackage(MusicPackageSpec(69, "it", {{"Tune", {}}}));
    dir.Write("Big.umx", pkg);
    const uint64_t size = (1ull << 32) + 5;
    if (truncate(dir.At("Big.umx").c_str(), static_cast<off_t>(size)) != 0)
        GTEST_SKIP() << "no sparse files here";
    EXPECT_EQ(RunIn(dir, {"Big.umx"}).Stdout,
              Banner() + FileHeader("Big.umx", size) + Report(pkg) +
                  Lines({Found("Tune.it", 36, 0), "  Size is zero, skip."}));
}

TEST(CommandLine, TablesPastTwoGigabytesAreReadWhereTheySay) {
    // The object's data just below 2 GiB, the tables just above: a seek
    // that took their offsets as negative numbers would read elsewhere.
    TScratch dir;
    TPackageSpec spec = MusicPackageSpec(69, "it", {{"Tune", Payload(50, 4)}});
    const uint32_t dataAt = 0x7FFFFF00u, tablesAt = 0x80000100u;
    spec.Exports[0].OverrideOffset = true;
    spec.Exports[0].SerialOffset = static_cast<int32_t>(dataAt);
    TPackageLayout at;
    TBytes pkg = BuildPackage(spec, &at);
    TBytes header(pkg.begin(), pkg.begin() + 36);
    for (size_t field : {16u, 24u, 32u}) {
        uint32_t offset = static_cast<uint32_t>(header[field] | header[field + 1] << 8 |
                                                header[field + 2] << 16 | header[field + 3] << 24);
        PutU32(header, field, offset - at.NameOffset + tablesAt);
    }
    int fd = open(dir.At("Far.umx").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto put = [&](const uint8_t* bytes, size_t count, uint64_t offset) {
        return pwrite(fd, bytes, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
    };
    bool written = put(header.data(), header.size(), 0) &&
                   put(pkg.data() + 36, at.NameOffset - 36, dataAt) &&
                   put(pkg.data() + at.NameOffset, pkg.size() - at.NameOffset, tablesAt);
    close(fd);
    if (!written)
        GTEST_SKIP() << "no sparse files here";
    const uint64_t size = tablesAt + (pkg.size() - at.NameOffset);
    EXPECT_EQ(RunIn(dir, {"Far.umx"}).Stdout,
              Banner() + FileHeader("Far.umx", size) + Report(header) +
                  Lines({Found("Tune.it", dataAt, 50), "  Extract...done."}));
    // The package goes first: the folder listing would read all of it.
    unlink(dir.At("Far.umx").c_str());
    EXPECT_EQ(dir.Contents(), (TFolder{{"Tune.it", AsString(Payload(50, 4))}}));
}

// ---------------------------------------------------------------------------
// Header and report

TEST(Header, FilesThatAreNotPackages) {
    TScratch dir;
    TBytes pkg = BuildPackage(MusicPackageSpec(69, "it", {{"Tune", {}}}));
    TBytes reversed = pkg;
    std::reverse(reversed.begin(), reversed.begin() + 4);
    struct {
        const char* Name;
        TBytes Bytes;
        const char* Message;
    } const cases[] = {
        {"empty.umx", {}, "Error read file."},
        {"short.umx", TBytes(pkg.begin(), pkg.begin() + 35), "Error read file."},
        {"reversed.umx", reversed, "Unknown format or not Unreal Package."},
        {"text.umx", Text("This is not a package, but it is long enough."),
         "Unknown format or not Unreal Package."},
    };
    for (const auto& c : cases) {
        dir.Write(c.Name, c.Bytes);
        EXPECT_EQ(RunIn(dir, {c.Name}).Stdout,
                  Banner() + FileHeader(c.Name, c.Bytes.size()) + Lines({c.Message}))
            << c.Name;
    }
}

TEST(Report, VersionFlagsCountsAndOffsets) {
    TScratch dir;
    struct {
        uint32_t Flags;
        std::vector<std::string> Lines;
    } const cases[] = {
        {0x8001, {"  Allow downloading package", "  Client needs to download this package"}},
        {0x0100, {}},
        {0xFFFFFFFF,
         {"  Allow downloading package", "  Purely optional for clients",
          "  Only needed on the server side", "  Loaded from linker with broken import links",
          "  Not trusted", "  Client needs to download this package"}},
    };
    for (const auto& c : cases) {
        TPackageSpec spec;
        spec.PackageFlags = c.Flags;
        TBytes pkg = BuildPackage(spec);
        dir.Write("p.umx", pkg);
        std::vector<std::string> lines = {"Package ver.  : 69", "Package flags :"};
        lines.insert(lines.end(), c.Lines.begin(), c.Lines.end());
        lines.push_back("Name count   : 0, Name Table offset  : 36");
        lines.push_back("Export count : 0, Export Table offset: 36");
        lines.push_back("Import count : 0, Import Table offset: 36");
        lines.push_back(NotFound);
        EXPECT_EQ(RunIn(dir, {"p.umx"}).Stdout, Banner() + FileHeader("p.umx", 36) + Lines(lines));
    }
}

TEST(Report, LargeNumbersPrintUnsigned) {
    TScratch dir;
    TBytes pkg = BuildPackage(TPackageSpec{});
    pkg[4] = 0xFF;
    pkg[5] = 0xFF;
    PutU32(pkg, 20, 0x80000000u);
    PutU32(pkg, 24, 0xFFFFFFFFu);
    dir.Write("p.umx", pkg);
    EXPECT_EQ(RunIn(dir, {"p.umx"}).Stdout,
              Banner() + FileHeader("p.umx", 36) +
                  Lines({"Package ver.  : 65535",
                         "Package flags :", "Name count   : 0, Name Table offset  : 36",
                         "Export count : 2147483648, Export Table offset: 4294967295",
                         "Import count : 0, Import Table offset: 36", "Error read file."}));
}

// ---------------------------------------------------------------------------
// Tables cut short

TEST(Tables, FileEndingInsideATableIsAReadError) {
    TScratch dir;
    TPackageLayout layout;
    TBytes pkg = BuildPackage(MusicPackageSpec(63, "it", {{"Tune", Payload(10, 2)}}), &layout);
    struct {
        const char* What;
        size_t Cut;
    } const cases[] = {
        {"inside a zero-terminated name", layout.NameOffset + 1},
        {"inside a name's flag word", layout.NameOffset + 4},
        {"inside the import table", layout.ImportOffset + 2},
        {"inside the export table", pkg.size() - 1},
    };
    for (const auto& c : cases) {
        TBytes cut(pkg.begin(), pkg.begin() + static_cast<long>(c.Cut));
        dir.Write("cut.umx", cut);
        EXPECT_EQ(RunIn(dir, {"cut.umx"}).Stdout,
                  Banner() + Head("cut.umx", cut) + Lines({"Error read file."}))
            << c.What;
    }
    EXPECT_EQ(dir.Contents().size(), 1u);
}

// ---------------------------------------------------------------------------
// Extraction

TEST(Extract, OneObjectLandsInTheCurrentDirectory) {
    TScratch dir;
    TPackageSpec spec = MusicPackageSpec(69, "it", {{"Tune", Payload(300, 5)}});
    spec.LeadingGap = 6; // puts the data at 0x2A
    TBytes pkg = BuildPackage(spec);
    dir.Write("Song.umx", pkg);
    EXPECT_EQ(RunIn(dir, {"Song.umx"}).Stdout,
              Banner() + Head("Song.umx", pkg) +
                  Lines({"Found \"Music\" object: \"Tune.it\" (Offset: 0x002A, Size: 300 bytes)",
                         "  Extract...done."}));
    TFolder files = dir.Contents();
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files["Tune.it"], AsString(Payload(300, 5)));
}

TEST(Extract, LeadingBytesDependOnTheVersion) {
    // Up to version 61 the size follows 2 leading bytes, from 62 on 6; the
    // names switch to their length form at 64.
    for (uint16_t version : std::vector<uint16_t>{60, 61, 62, 63, 64, 69}) {
        TScratch dir;
        TBytes pkg = OneTune(version);
        dir.Write("Song.umx", pkg);
        EXPECT_EQ(RunIn(dir, {"Song.umx"}).Stdout,
                  Banner() + Head("Song.umx", pkg) +
                      Lines({Found("Tune.it", 36, 100), "  Extract...done."}))
            << version;
        EXPECT_EQ(dir.Contents()["Tune.it"], AsString(Payload(100, 1))) << version;
    }
}

TEST(Extract, OffsetsPrintWithAllTheirDigits) {
    TScratch dir;
    TPackageSpec spec = MusicPackageSpec(69, "s3m", {{"Long", Payload(20, 9)}});
    spec.LeadingGap = 0x12345 - 36;
    TBytes pkg = BuildPackage(spec);
    dir.Write("Far.umx", pkg);
    EXPECT_EQ(RunIn(dir, {"Far.umx"}).Stdout,
              Banner() + Head("Far.umx", pkg) +
                  Lines({"Found \"Music\" object: \"Long.s3m\" (Offset: 0x12345, Size: 20 bytes)",
                         "  Extract...done."}));
}

TEST(Extract, EveryObjectTakesTheExtensionAtExportCountLessOne) {
    TScratch dir;
    TPackageSpec spec = MusicPackageSpec(
        69, "xm", {{"One", Payload(10, 1)}, {"Two", {}}, {"Three", Payload(70000, 3)}});
    ASSERT_EQ(spec.Names[2], "xm");
    // The second export's own class plays no part.
    spec.Exports[1].ClassIndex = 0;
    TPackageLayout at;
    TBytes pkg = BuildPackage(spec, &at);
    dir.Write("Three.umx", pkg);
    EXPECT_EQ(RunIn(dir, {"Three.umx"}).Stdout,
              Banner() + Head("Three.umx", pkg) +
                  Lines({Found("One.xm", at.SerialOffsets[0], 10), "  Extract...done.",
                         Found("Two.xm", at.SerialOffsets[1], 0), "  Size is zero, skip.",
                         Found("Three.xm", at.SerialOffsets[2], 70000), "  Extract...done."}));
    TFolder files = dir.Contents();
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files["One.xm"], AsString(Payload(10, 1)));
    EXPECT_EQ(files["Three.xm"], AsString(Payload(70000, 3)));
}

// An export without data has no offset in the export table, so the entries
// after it are read where they stand. In a music package it gets its Found
// line, at offset 0 with no bytes, and nothing of the file is read for it.
TEST(Extract, AnExportWithoutDataHasNoOffset) {
    TPackageSpec spec = MusicPackageSpec(
        127, "it", {{"Before", Payload(30, 1)}, {"Empty", {}}, {"After", Payload(40, 2)}});
    // Read at offset 0, the header's bytes would give a size of 29.
    spec.Licensee = 29;
    // As the engine writes one: class 0, named "None", size 0 and nothing
    // after it.
    spec.Exports[1].ClassIndex = 0;
    spec.Exports[1].ObjectName = NameIndexIn(spec, "None");
    spec.Exports[1].Serial.clear();
    TPackageLayout at;
    TBytes pkg = BuildPackage(spec, &at);
    TScratch dir;
    dir.Write("Gaps.umx", pkg);
    EXPECT_EQ(RunIn(dir, {"Gaps.umx"}).Stdout,
              Banner() + Head("Gaps.umx", pkg) +
                  Lines({Found("Before.it", at.SerialOffsets[0], 30), "  Extract...done.",
                         Found("None.it", 0, 0), "  Size is zero, skip.",
                         Found("After.it", at.SerialOffsets[2], 40), "  Extract...done."}));
    EXPECT_EQ(dir.Contents(), (TFolder{{"Gaps.umx", AsString(pkg)},
                                       {"Before.it", AsString(Payload(30, 1))},
                                       {"After.it", AsString(Payload(40, 2))}}));
}

// The objects' data need not follow the order of the export table. Here the
// first object's data starts a little into a page of the file, the third
// object's starts before that page and ends just after its start, and the
// fourth lies before them all. Every file holds exactly its own object's
// bytes, not one byte from outside it.
TEST(Extract, ObjectsInAnyOrderOfTheFileGetExactlyTheirOwnBytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct {
        const char* Name;
        size_t Offset; // where the object's leading bytes start
        TBytes Payload;
    } const objects[] = {
        {"First", page + 500, Payload(2000, 1)},
        {"Later", 2 * page + 100, Payload(1000, 2)},
        {"Straddle", page - 300, Payload(400, 3)},
        {"Early", 100, Payload(500, 4)},
    };
    std::vector<TMusicObject> music;
    for (const auto& o : objects)
        music.push_back({o.Name, o.Payload});
    TPackageSpec spec = MusicPackageSpec(69, "it", music);
    // All of the objects' data, laid out by hand, travels in the first
    // export's bytes, which start right after the header; the bytes between
    // the objects are filler that no file may hold.
    TBytes data(3 * page - 36, 0xA5);
    for (size_t n = 0; n < spec.Exports.size(); ++n) {
        TBytes serial = MusicObjectData(69, objects[n].Payload);
        std::copy(serial.begin(), serial.end(),
                  data.begin() + static_cast<std::ptrdiff_t>(objects[n].Offset - 36));
        spec.Exports[n].Serial.clear();
        spec.Exports[n].SerialSize = static_cast<int64_t>(serial.size());
        spec.Exports[n].OverrideOffset = true;
        spec.Exports[n].SerialOffset = static_cast<int32_t>(objects[n].Offset);
    }
    spec.Exports[0].Serial = data;
    TBytes pkg = BuildPackage(spec);
    std::vector<std::string> lines;
    for (const auto& o : objects)
        lines.insert(lines.end(),
                     {Found(std::string(o.Name) + ".it", static_cast<uint32_t>(o.Offset),
                            static_cast<uint32_t>(o.Payload.size())),
                      "  Extract...done."});

    TScratch dir;
    dir.Write("Order.umx", pkg);
    EXPECT_EQ(RunIn(dir, {"Order.umx"}).Stdout, Banner() + Head("Order.umx", pkg) + Lines(lines));
    TFolder files = dir.Contents();
    EXPECT_EQ(files.size(), 5u);
    for (const auto& o : objects)
        EXPECT_EQ(files[std::string(o.Name) + ".it"], AsString(o.Payload)) << o.Name;
}

TEST(Extract, LaterFilesReplaceEarlierOnes) {
    TScratch dir;
    TPackageSpec spec = MusicPackageSpec(69, "it", {{"Same", Payload(10, 1)}, {"x", {}}});
    spec.Exports[1].ObjectName = spec.Exports[0].ObjectName;
    spec.Exports[1].Serial = MusicObjectData(69, Payload(20, 2));
    TPackageLayout at;
    TBytes pkg = BuildPackage(spec, &at);
    dir.Write("Twice.umx", pkg);
    dir.Write("Same.it", "from an earlier run");
    std::string expected = Banner() + Head("Twice.umx", pkg) +
                           Lines({Found("Same.it", at.SerialOffsets[0], 10), "  Extract...done.",
                                  Found("Same.it", at.SerialOffsets[1], 20), "  Extract...done."});
    EXPECT_EQ(RunIn(dir, {"Twice.umx"}).Stdout, expected);
    EXPECT_EQ(dir.Contents()["Same.it"], AsString(Payload(20, 2)));
    EXPECT_EQ(RunIn(dir, {"Twice.umx"}).Stdout, expected);
    EXPECT_EQ(dir.Contents().size(), 2u);
}

TEST(Extract, OutputNamesThatAreNoPlainFileHere) {
    // Each object becomes <object>.<extension> beside the package Song.umx,
    // or "Error create file." with nothing created and the package left as
    // it was. On Windows a name whose part before the first full stop is a
    // device (blanks after it do not count; a superscript digit counts as
    // one) would write to the device, "\\"
    // and ":" lead elsewhere, and the package itself has more spellings than
    // one: its name in another case, or with a full stop after it, which
    // Windows drops.
    struct {
        const char* Object;
        const char* Extension;
        bool OnLinux;
        bool OnWindows;
    } const cases[] = {
        {"CON", "it", true, false},      {"nul", "it", true, false},
        {"Aux", "s3m", true, false},     {"prn", "it", true, false},
        {"COM1", "xm", true, false},     {"lpt9", "it", true, false},
        {"Con ", "it", true, false},     {"conout$", "it", true, false},
        {"nul.tune", "it", true, false}, {"COM0", "it", true, true},
        {"LPT10", "it", true, true},     {"CONSOLE", "it", true, true},
        {"a\\b", "it", true, false},     {"c:x", "it", true, false},
        {"sub/x", "it", false, false},   {"song", "umx", true, false},
        {"Song.umx", "", true, false},   {"COM\xB9", "it", true, false},
    };
    for (const auto& c : cases) {
        TScratch dir;
        dir.MakeDir("sub");
        TBytes pkg = BuildPackage(MusicPackageSpec(69, c.Extension, {{c.Object, Payload(100, 1)}}));
        dir.Write("Song.umx", pkg);
        std::string output = std::string(c.Object) + "." + c.Extension;
        bool created = WindowsBuild() ? c.OnWindows : c.OnLinux;
        EXPECT_EQ(RunIn(dir, {"Song.umx"}).Stdout,
                  Banner() + Head("Song.umx", pkg) + Lines({Found(output, 36, 100)}) +
                      (created ? Lines({"  Extract...done."})
                               : "  Extract...\r\n" + Lines({"Error create file."})))
            << output;
        TFolder files = dir.Contents();
        EXPECT_EQ(files.size(), created ? 3u : 2u) << output;
        EXPECT_EQ(files["Song.umx"], AsString(pkg)) << output;
        if (created) {
            EXPECT_EQ(files[output], AsString(Payload(100, 1))) << output;
        }
    }
}

TEST(Extract, NewFilesGetTheUsualMode) {
    POSIX_ONLY();
    TScratch dir;
    dir.Write("Song.umx", OneTune());
    mode_t old = umask(027);
    RunIn(dir, {"Song.umx"});
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(dir.At("Tune.it").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Extract, PackagesThatAreNotMusic) {
    TScratch dir;
    auto withClass = [](const std::string& className, int32_t classIndex) {
        TPackageSpec spec = MusicPackageSpec(69, "it", {{"Tune", Payload(5, 1)}});
        for (std::string& n : spec.Names)
            if (n == "Music")
                n = className;
        spec.Exports[0].ClassIndex = classIndex;
        return BuildPackage(spec);
    };
    TPackageSpec none = MusicPackageSpec(69, "it", {});
    none.Exports.clear();
    struct {
        const char* What;
        TBytes Bytes;
    } const cases[] = {
        {"class in lower case", withClass("music", -1)},
        {"another class", withClass("Texture", -1)},
        {"class defined in the package", withClass("Music", 1)},
        {"class none", withClass("Music", 0)},
        {"no exports", BuildPackage(none)},
    };
    for (const auto& c : cases) {
        dir.Write("p.umx", c.Bytes);
        EXPECT_EQ(RunIn(dir, {"p.umx"}).Stdout,
                  Banner() + Head("p.umx", c.Bytes) + Lines({NotFound}))
            << c.What;
    }
    EXPECT_EQ(dir.Contents().size(), 1u);
}

TEST(Extract, ReferencesOutsideTheirTables) {
    TScratch dir;
    const int32_t far = 1000;
    struct {
        const char* What;
        void (*Damage)(TPackageSpec&);
        size_t FoundBefore; // objects extracted before the damage is met
    } const cases[] = {
        {"class import", [](TPackageSpec& s) { s.Exports[0].ClassIndex = -2; }, 0},
        {"class import name", [](TPackageSpec& s) { s.Imports[0].ObjectName = far; }, 0},
        {"extension", [](TPackageSpec& s) { s.Names.resize(1); }, 0},
        {"first object name", [](TPackageSpec& s) { s.Exports[0].ObjectName = -1; }, 0},
        {"second object name", [](TPackageSpec& s) { s.Exports[1].ObjectName = far; }, 1},
    };
    for (const auto& c : cases) {
        TPackageSpec spec =
            MusicPackageSpec(69, "it", {{"One", Payload(10, 1)}, {"Two", Payload(10, 2)}});
        c.Damage(spec);
        TPackageLayout at;
        TBytes pkg = BuildPackage(spec, &at);
        dir.Write("p.umx", pkg);
        std::vector<std::string> lines;
        if (c.FoundBefore == 1)
            lines = {Found("One.it", at.SerialOffsets[0], 10), "  Extract...done."};
        lines.push_back("Corrupt package tables.");
        EXPECT_EQ(RunIn(dir, {"p.umx"}).Stdout, Banner() + Head("p.umx", pkg) + Lines(lines))
            << c.What;
        // What was written before the damage stays.
        EXPECT_EQ(dir.Contents().size(), 1 + c.FoundBefore) << c.What;
        unlink(dir.At("One.it").c_str());
    }
}

// A name index selects a name only below the name table's count: the last
// name is there, the count itself selects none. Both places a package names
// a name by index are tried at the boundary: the extension (the number of
// exports less one) and an object's name.
TEST(Extract, NameIndexesAtTheEndOfTheNameTable) {
    TScratch dir;
    const TBytes one = Payload(10, 1), two = Payload(10, 2);
    struct {
        const char* What;
        std::vector<std::string> Names;
        int32_t SecondObjectName;
        size_t Extracted; // objects extracted before the message, if any
        bool Corrupt;
    } const cases[] = {
        {"extension and object name at the last name", {"Music", "it"}, 1, 2, false},
        {"extension at the count", {"Music"}, 0, 0, true},
        {"object name at the count", {"Music", "it"}, 2, 1, true},
    };
    for (const auto& c : cases) {
        TPackageSpec spec;
        spec.Names = c.Names;
        TBuildImport musicClass;
        musicClass.ObjectName = 0;
        spec.Imports = {musicClass};
        for (const auto& [name, payload] :
             {std::pair{0, one}, std::pair{c.SecondObjectName, two}}) {
            TBuildExport e;
            e.ObjectName = name;
            e.Serial = MusicObjectData(spec.Version, payload);
            spec.Exports.push_back(e);
        }
        TPackageLayout at;
        TBytes pkg = BuildPackage(spec, &at);
        dir.Write("p.umx", pkg);
        const std::string outputs[] = {"Music.it", "it.it"};
        std::vector<std::string> lines;
        TFolder files = {{"p.umx", AsString(pkg)}};
        for (size_t i = 0; i < c.Extracted; ++i) {
            lines.push_back(Found(outputs[i], at.SerialOffsets[i], 10));
            lines.push_back("  Extract...done.");
            files[outputs[i]] = AsString(i == 0 ? one : two);
        }
        if (c.Corrupt)
            lines.push_back("Corrupt package tables.");
        EXPECT_EQ(RunIn(dir, {"p.umx"}).Stdout, Banner() + Head("p.umx", pkg) + Lines(lines))
            << c.What;
        EXPECT_EQ(dir.Contents(), files) << c.What;
        for (const std::string& output : outputs)
            unlink(dir.At(output).c_str());
    }
}

TEST(Extract, ObjectDataOutsideTheFile) {
    TScratch dir;
    // The second object's data holds 10 bytes after a size field of its own.
    enum TWhere { AsBuilt, Negative, PastTheEnd, NearTheEnd };
    struct {
        const char* What;
        TWhere Offset;
        int32_t DataSize;
        bool FoundLine;
    } const cases[] = {
        {"negative offset", Negative, 10, false},
        {"offset past the end", PastTheEnd, 10, false},
        {"size field past the end", NearTheEnd, 10, false},
        {"size larger than what follows", AsBuilt, 100000, true},
        {"negative size", AsBuilt, -5, true},
        {"size 0x7FFFFFFF", AsBuilt, 0x7FFFFFFF, true},
    };
    for (const auto& c : cases) {
        TPackageSpec spec = MusicPackageSpec(69, "it", {{"One", Payload(10, 1)}, {"Tune", {}}});
        TBytes serial(6, 0);
        for (const TBytes& part : {CompactIndex(c.DataSize), Payload(10, 7)})
            serial.insert(serial.end(), part.begin(), part.end());
        spec.Exports[1].Serial = serial;
        TBuildExport& e = spec.Exports[1];
        e.OverrideOffset = c.Offset != AsBuilt;
        e.SerialOffset = c.Offset == Negative ? -4 : c.Offset == PastTheEnd ? 0x7FFFFFF0 : 200;
        TPackageLayout at;
        TBytes pkg = BuildPackage(spec, &at);
        if (c.Offset == NearTheEnd) {
            // Three bytes before the end: not even the leading bytes fit.
            // Both offsets take two bytes as a compact index, so the size
            // of the package stays the same.
            e.SerialOffset = static_cast<int32_t>(pkg.size() - 3);
            pkg = BuildPackage(spec, &at);
        }
        uint32_t offset =
            e.OverrideOffset ? static_cast<uint32_t>(e.SerialOffset) : at.SerialOffsets[1];
        dir.Write("p.umx", pkg);
        dir.Write("Tune.it", "old contents");
        std::string expected =
            Banner() + Head("p.umx", pkg) +
            Lines({Found("One.it", at.SerialOffsets[0], 10), "  Extract...done."});
        if (c.FoundLine)
            expected += Lines({Found("Tune.it", offset, static_cast<uint32_t>(c.DataSize))}) +
                        "  Extract...\r\n";
        expected += Lines({"Error read file."});
        EXPECT_EQ(RunIn(dir, {"p.umx"}).Stdout, expected) << c.What;
        // No temporary file is left, and the old file keeps its contents.
        TFolder files = dir.Contents();
        EXPECT_EQ(files.size(), 3u) << c.What;
        EXPECT_EQ(files["Tune.it"], "old contents") << c.What;
    }
}

TEST(Extract, OutputNamesThatWouldNotBeAPlainNewFileHere) {
    struct {
        const char* What;
        std::string Object;
        std::string Extension;
        void (*Prepare)(const TScratch&);
        bool PosixOnly; // symbolic links are a POSIX matter
    } const cases[] = {
        {"a name with a directory part", "../Tune", "it", nullptr, false},
        {"a name that climbs out", "..", "/etc/x", nullptr, false},
        {"a directory under the name", "Tune", "it",
         [](const TScratch& d) { d.MakeDir("inner/Tune.it"); }, false},
        {"the package itself", "Song", "umx", nullptr, false},
        {"a link to the package", "Tune", "it",
         [](const TScratch& d) { (void)!symlink("Song.umx", d.At("inner/Tune.it").c_str()); },
         true},
    };
    for (const auto& c : cases) {
        if (c.PosixOnly && WindowsBuild())
            continue;
        TScratch dir;
        dir.MakeDir("inner");
        TBytes pkg = BuildPackage(MusicPackageSpec(69, c.Extension, {{c.Object, Payload(50, 4)}}));
        dir.Write("inner/Song.umx", pkg);
        if (c.Prepare)
            c.Prepare(dir);
        // Run from inside the folder so that "../" would land in the
        // scratch folder, where the test can see it.
        TFolder before = dir.Contents("inner");
        TFolder outerBefore = dir.Contents();
        TRunResult r = RunTool(dir.At("inner"), {"Song.umx"});
        EXPECT_EQ(r.Stdout, Banner() + Head("Song.umx", pkg) +
                                Lines({Found(c.Object + "." + c.Extension, 36, 50)}) +
                                "  Extract...\r\n" + Lines({"Error create file."}))
            << c.What;
        EXPECT_EQ(dir.Contents("inner"), before) << c.What;
        EXPECT_EQ(dir.Contents(), outerBefore) << c.What;
    }
}

TEST(Extract, SymbolicLinkUnderTheNameIsReplacedNotWrittenThrough) {
    POSIX_ONLY();
    TScratch dir;
    dir.Write("target", "keep me");
    ASSERT_EQ(symlink("target", dir.At("Tune.it").c_str()), 0);
    dir.Write("Song.umx", OneTune());
    RunIn(dir, {"Song.umx"});
    TFolder files = dir.Contents();
    EXPECT_EQ(files["target"], "keep me");
    EXPECT_EQ(files["Tune.it"], AsString(Payload(100, 1))); // a regular file now
    EXPECT_EQ(files.size(), 3u);
}

TEST(Extract, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    POSIX_ONLY();
    TScratch dir;
    TBytes pkg = BuildPackage(MusicPackageSpec(69, "it", {{"Tune", Payload(5000, 3)}}));
    dir.Write("Song.umx", pkg);
    dir.Write("Tune.it", "old contents");
    TRunOptions limits;
    limits.FileSizeLimit = 1000;
    TRunResult r = RunTool(dir.Path, {"Song.umx"}, limits);
    EXPECT_EQ(r.Stdout, Banner() + Head("Song.umx", pkg) + Lines({Found("Tune.it", 36, 5000)}) +
                            "  Extract...\r\n" + Lines({"Error write file."}));
    TFolder files = dir.Contents();
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files["Tune.it"], "old contents");
}

// An object's data that cannot be given the memory (here: the address space
// to map it) ends its package with "Not enough memory." on the line after
// "  Extract...", like a failed read: no temporary file is left, an old file
// of the name keeps its contents, and the next package follows. The data is
// 1 GiB of holes at the end of a sparse package, under a limit of 256 MiB.
TEST(Extract, ObjectDataBeyondTheMemoryEndsThePackage) {
    POSIX_ONLY();
    if (UnderRunner())
        GTEST_SKIP() << "the limit would fall on the runner";
    const char* sanitized = getenv("BROVASK_SANITIZED");
    if (sanitized != nullptr && std::string(sanitized) == "1")
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit under the limit";
    constexpr int32_t DataSize = 1 << 30;
    TPackageSpec spec = MusicPackageSpec(69, "it", {{"Big", {}}});
    TBytes serial(6, 0);
    TBytes size = CompactIndex(DataSize);
    serial.insert(serial.end(), size.begin(), size.end());
    spec.Exports[0].Serial = serial;
    TBytes big = BuildPackage(spec);
    // The data runs from the end of the size field over the tables into the
    // holes that extend the file.
    uint64_t bigSize = 36 + serial.size() + static_cast<uint64_t>(DataSize);
    // In a folder of its own, so that reading back the run's folder does not
    // read a gigabyte of holes.
    TScratch dir;
    dir.MakeDir("in");
    dir.Write("in/Big.umx", big);
    ASSERT_EQ(truncate(dir.At("in/Big.umx").c_str(), static_cast<off_t>(bigSize)), 0);
    dir.Write("Big.it", "old contents");
    TBytes song = OneTune();
    dir.Write("Song.umx", song);

    TRunOptions limits;
    limits.AddressSpaceLimit = 256 << 20;
    TRunResult r = RunTool(dir.Path, {"in/Big.umx", "Song.umx"}, limits);
    EXPECT_EQ(r.Stdout, Banner() + FileHeader("Big.umx", bigSize) + Report(big) +
                            Lines({Found("Big.it", 36, DataSize)}) + "  Extract...\r\n" +
                            Lines({"Not enough memory."}) + Head("Song.umx", song) +
                            Lines({Found("Tune.it", 36, 100), "  Extract...done."}));
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(dir.Contents(), (TFolder{{"in", "<dir>"},
                                       {"Big.it", "old contents"},
                                       {"Song.umx", AsString(song)},
                                       {"Tune.it", AsString(Payload(100, 1))}}));
}

// Real packages from a game's dedicated server, read where they lie. Their
// music objects are empty, so each gives its "Found" line and a skip.
TEST(RealPackages, EveryStubIsFoundAndSkipped) {
    const std::string stubs = std::string(BROVASK_SOURCE_DIR) + "/../shared/fixtures/real-stubs";
    DIR* d = opendir(stubs.c_str());
    if (d == nullptr)
        GTEST_SKIP() << "no real packages beside the project";
    std::vector<std::string> names;
    while (struct dirent* de = readdir(d))
        if (std::string(de->d_name).size() > 4 &&
            std::string(de->d_name).substr(std::string(de->d_name).size() - 4) == ".umx")
            names.push_back(de->d_name);
    closedir(d);
    // The order of the search: byte order on Linux; on Windows case does
    // not count (and names that differ only in case come upper case first).
    auto upper = [](std::string name) {
        for (char& ch : name)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        return name;
    };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        if (WindowsBuild() && upper(a) != upper(b))
            return upper(a) < upper(b);
        return a < b;
    });
    ASSERT_EQ(names.size(), 30u);

    TScratch dir;
    std::string out = RunIn(dir, {stubs + "/*.umx"}).Stdout;
    std::string expected = Banner();
    std::regex found("Found \"Music\" object: \"[A-Za-z0-9_-]+\\.(it|s3m|xm)\" \\(Offset: "
                     "0x00[0-9A-F]{2}, Size: 0 bytes\\)\r\n  Size is zero, skip\\.\r\n");
    size_t at = expected.size();
    ASSERT_EQ(out.substr(0, at), expected);
    for (const std::string& name : names) {
        FILE* f = fopen((stubs + "/" + name).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        TBytes bytes(4096);
        bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
        fclose(f);
        std::string head = Head(name, bytes);
        ASSERT_EQ(out.substr(at, head.size()), head) << name;
        at += head.size();
        size_t next = out.find("=====", at);
        std::string rest =
            out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        EXPECT_TRUE(std::regex_match(rest, found)) << name << ": " << rest;
        at += rest.size();
    }
    EXPECT_EQ(at, out.size());
    // Two read off by hand from the bytes.
    EXPECT_NE(out.find("File: \"Credits.umx\", Size: 217 bytes\r\n"), std::string::npos);
    EXPECT_NE(out.find("\"Trophy.it\" (Offset: 0x00B6, Size: 0 bytes)"), std::string::npos);
    EXPECT_NE(out.find("\"Mech8.s3m\" (Offset: 0x00A9, Size: 0 bytes)"), std::string::npos);
    EXPECT_TRUE(dir.Contents().empty());
}

} // namespace
