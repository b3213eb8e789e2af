// The run's last line that counts the files of the run replaced by later
// objects of the same name: given only with -s or -p, counting only the
// run's own files (never those an earlier run or anyone else left), by the
// file, not by the name: on Windows names that differ only in case are one
// file.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>

namespace {

const std::string ExtractDone = "  Extract...done.";
const std::string NotFound = "Not found \"Music\" object in this file.";

TBytes Payload(size_t size, uint8_t seed) {
    TBytes bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

struct TPackage {
    std::string Name;
    TBytes Bytes;
    TPackageLayout At;
};

TPackage Music(const std::string& name, const std::vector<TMusicObject>& objects) {
    TPackage p{name, {}, {}};
    p.Bytes = BuildPackage(MusicPackageSpec(69, "it", objects), &p.At);
    return p;
}

TPackage Sounds(const std::string& name, const std::vector<TSoundExport>& sounds) {
    TPackage p{name, {}, {}};
    p.Bytes = BuildPackage(SoundPackageSpec(69, sounds), &p.At);
    return p;
}

// The report of a package whose every object is extracted: objects[i] is
// the file name and size of export i.
std::string Extracted(const TPackage& p, bool sounds,
                      const std::vector<std::pair<std::string, uint32_t>>& objects) {
    std::string text = FileHeader(p.Name, p.Bytes.size()) + Report(p.Bytes);
    for (size_t i = 0; i < objects.size(); ++i) {
        const auto& [file, size] = objects[i];
        text += Lines({sounds ? SoundFound(file, p.At.SerialOffsets[i], size)
                              : Found(file, p.At.SerialOffsets[i], size),
                       ExtractDone});
    }
    return text;
}

std::string FixturesFolder() {
    return std::string(BROVASK_SOURCE_DIR) + "/../shared/fixtures";
}

// Objects of one name in two music packages, in one package, and sounds of
// one name in two sound packages, each run over a fresh folder. Without -s
// and -p the run prints what it always printed; with either, the count of
// the run's files that later ones replaced follows as the last line, and
// only when it is at least 1. With -p two packages of different names
// replace nothing of each other, but two objects of one name in one package
// still do.
TEST(Replaced, CountedWithSoundsOrFoldersOnly) {
    const TPackage one = Music("One.umx", {{"Tune", Payload(30, 1)}, {"Intro", Payload(9, 2)}});
    const TPackage two = Music("Two.umx", {{"Tune", Payload(40, 3)}});
    const TPackage twin = Music("Twin.umx", {{"Tune", Payload(11, 4)}, {"Tune", Payload(12, 5)}});
    const TPackage doors = Sounds("Doors.uax", {{"Open", "Sound", "WAV", {}, Payload(20, 6)},
                                                {"Shut", "Sound", "WAV", {}, Payload(21, 7)}});
    const TPackage gates = Sounds("Gates.uax", {{"Open", "Sound", "WAV", {}, Payload(22, 8)},
                                                {"Shut", "Sound", "WAV", {}, Payload(23, 9)}});
    const std::string oneReport = Extracted(one, false, {{"Tune.it", 30}, {"Intro.it", 9}});
    const std::string twoReport = Extracted(two, false, {{"Tune.it", 40}});
    const std::string twinReport = Extracted(twin, false, {{"Tune.it", 11}, {"Tune.it", 12}});
    const std::string doorsReport = Extracted(doors, true, {{"Open.wav", 20}, {"Shut.wav", 21}});
    const std::string gatesReport = Extracted(gates, true, {{"Open.wav", 22}, {"Shut.wav", 23}});
    struct TCase {
        std::vector<std::string> Options;
        std::vector<TPackage> Packages;
        std::string Report; // after the banner
        TFolder Written;    // besides the packages
    };
    const TCase cases[] = {
        {{},
         {one, two},
         oneReport + twoReport,
         {{"Tune.it", AsString(Payload(40, 3))}, {"Intro.it", AsString(Payload(9, 2))}}},
        {{"-s"},
         {one, two},
         oneReport + twoReport + ReplacedLine(1),
         {{"Tune.it", AsString(Payload(40, 3))}, {"Intro.it", AsString(Payload(9, 2))}}},
        {{"-p"},
         {one, two},
         oneReport + twoReport,
         {{"One", "<dir>"},
          {"One/Tune.it", AsString(Payload(30, 1))},
          {"One/Intro.it", AsString(Payload(9, 2))},
          {"Two", "<dir>"},
          {"Two/Tune.it", AsString(Payload(40, 3))}}},
        {{"-p"},
         {twin},
         twinReport + ReplacedLine(1),
         {{"Twin", "<dir>"}, {"Twin/Tune.it", AsString(Payload(12, 5))}}},
        {{}, {twin}, twinReport, {{"Tune.it", AsString(Payload(12, 5))}}},
        {{"-s"},
         {doors, gates},
         doorsReport + gatesReport + ReplacedLine(2),
         {{"Open.wav", AsString(Payload(22, 8))}, {"Shut.wav", AsString(Payload(23, 9))}}},
        {{"-sp"},
         {doors, gates, doors},
         doorsReport + gatesReport + doorsReport + ReplacedLine(2),
         {{"Doors", "<dir>"},
          {"Doors/Open.wav", AsString(Payload(20, 6))},
          {"Doors/Shut.wav", AsString(Payload(21, 7))},
          {"Gates", "<dir>"},
          {"Gates/Open.wav", AsString(Payload(22, 8))},
          {"Gates/Shut.wav", AsString(Payload(23, 9))}}},
    };
    for (const TCase& c : cases) {
        TScratch dir;
        std::vector<std::string> args = c.Options;
        TFolder expected = c.Written;
        for (const TPackage& p : c.Packages) {
            dir.Write(p.Name, p.Bytes);
            expected[p.Name] = AsString(p.Bytes);
            args.push_back(p.Name);
        }
        const TRunResult r = RunTool(dir.Path, args);
        EXPECT_EQ(r.Stdout, Banner() + c.Report) << args[0];
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(dir.Tree(), expected) << args[0];
    }
}

// Files that stand under the output names before the run, an earlier run's
// among them, are replaced but never counted: a second run into the folder
// that holds the first one's files prints the same report, and a file or a
// link that was there already makes no difference to the count. With -d
// the count is the same as in the current folder.
TEST(Replaced, FilesOfEarlierRunsDoNotCount) {
    const TPackage doors = Sounds("Doors.uax", {{"Open", "Sound", "WAV", {}, Payload(20, 6)},
                                                {"Shut", "Sound", "WAV", {}, Payload(21, 7)}});
    const TPackage gates = Sounds("Gates.uax", {{"Open", "Sound", "WAV", {}, Payload(22, 8)}});
    const std::string doorsReport = Extracted(doors, true, {{"Open.wav", 20}, {"Shut.wav", 21}});
    const std::string gatesReport = Extracted(gates, true, {{"Open.wav", 22}});
    TScratch dir;
    dir.Write(doors.Name, doors.Bytes);
    dir.Write(gates.Name, gates.Bytes);
    dir.MakeDir("out");
    const TFolder written = {{"Open.wav", AsString(Payload(22, 8))},
                             {"Shut.wav", AsString(Payload(21, 7))}};
    for (int run = 0; run < 2; ++run) {
        const TRunResult r = RunTool(dir.Path, {"-s", "-d", "out", "Doors.uax", "Gates.uax"});
        EXPECT_EQ(r.Stdout, Banner() + doorsReport + gatesReport + ReplacedLine(1)) << run;
        EXPECT_EQ(dir.Contents("out"), written) << run;
    }
    // Only the earlier run's files there, and a link: nothing of this run
    // is replaced.
    TRunResult r = RunTool(dir.Path, {"-s", "-d", "out", "Doors.uax"});
    EXPECT_EQ(r.Stdout, Banner() + doorsReport);
    if (!WindowsBuild()) {
        std::remove(dir.At("out/Open.wav").c_str());
        std::remove(dir.At("out/Shut.wav").c_str());
        dir.Make({{"Open.wav", "-> nowhere"}, {"Shut.wav", "old"}}, "out");
        r = RunTool(dir.Path, {"-s", "-d", "out", "Doors.uax"});
        EXPECT_EQ(r.Stdout, Banner() + doorsReport);
        EXPECT_EQ(dir.Contents("out"), (TFolder{{"Open.wav", AsString(Payload(20, 6))},
                                                {"Shut.wav", AsString(Payload(21, 7))}}));
    }
}

// Names that the file system takes for one file are one file: on Windows
// "Open.wav" and "OPEN.wav" are the same, and the later one replaces the
// earlier, which the line counts; on Linux they are two files.
TEST(Replaced, NamesOfOneFileAreOneFile) {
    const TPackage doors = Sounds("Doors.uax", {{"Open", "Sound", "WAV", {}, Payload(20, 6)},
                                                {"OPEN", "Sound", "WAV", {}, Payload(21, 7)}});
    const std::string report = Extracted(doors, true, {{"Open.wav", 20}, {"OPEN.wav", 21}});
    TScratch dir;
    dir.Write(doors.Name, doors.Bytes);
    const TRunResult r = RunTool(dir.Path, {"-s", "Doors.uax"});
    TFolder files = dir.Contents();
    files.erase(doors.Name);
    if (WindowsBuild()) {
        EXPECT_EQ(r.Stdout, Banner() + report + ReplacedLine(1));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files.begin()->second, AsString(Payload(21, 7)));
    } else {
        EXPECT_EQ(r.Stdout, Banner() + report);
        EXPECT_EQ(files, (TFolder{{"Open.wav", AsString(Payload(20, 6))},
                                  {"OPEN.wav", AsString(Payload(21, 7))}}));
    }
}

// A real package of UT2004 holds 121 sounds, 48 of which, in the group
// BThunder, share their names with sounds outside it: 73 files, and 48 of
// them replaced, with -s alone and with -p. Without -s it is no music
// package and the run ends as it always did.
TEST(Replaced, RealPackageOfGroupsCountsItsSharedNames) {
    const std::string path = FixturesFolder() + "/real-games-2/ut2004/OutdoorAmbience.uax";
    if (DIR* d = opendir((FixturesFolder() + "/real-games-2").c_str()))
        closedir(d);
    else
        GTEST_SKIP() << "no real packages beside the project (" << FixturesFolder() << ")";
    // Flat, the 48 sounds of the group BThunder that share their names
    // with sounds outside it replace them; with -p each has a folder of its
    // own (Groups.RealPackageKeepsSameNamedSoundsApart), and nothing is
    // replaced.
    {
        TScratch dir;
        const TRunResult r = RunTool(dir.Path, {"-s", path});
        EXPECT_EQ(r.Stdout.substr(r.Stdout.rfind("\r\n", r.Stdout.size() - 3) + 2),
                  ReplacedLine(48));
        EXPECT_EQ(dir.Contents().size(), 73u);
    }
    {
        TScratch dir;
        const TRunResult r = RunTool(dir.Path, {"-s", "-p", path});
        EXPECT_EQ(r.Stdout.find("Files of this run"), std::string::npos);
        EXPECT_EQ(Count(r.Stdout, ExtractDone + "\r\n"), 121u);
    }
    TScratch dir;
    const TRunResult r = RunTool(dir.Path, {path});
    EXPECT_EQ(r.Stdout.substr(r.Stdout.size() - NotFound.size() - 2), NotFound + "\r\n");
    EXPECT_TRUE(dir.Contents().empty());
}

} // namespace
