// A folder per group (-p), run end to end on the built program: an object
// whose outer is a group goes into a folder of that group's name inside its
// package's folder, outermost group first; a damaged chain of outers ends
// the package with "Corrupt package tables."; a group's name is refused
// where an output's would be; a hostile chain costs its bytes.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One export of a package built for these cases: a sound (or a group, of
// class Package, without data) named Name, whose outer is Outer as the
// export table holds it: 0 the package, k above 0 export k-1, below 0 an
// import.
struct TObject {
    std::string Name;
    int32_t Outer = 0;
    std::string Class = "Sound";
};

// The data of the sound at export `index`: a few bytes that tell every
// sound of the cases apart.
TBytes SoundData(size_t index, uint8_t seed) {
    return Text("sound " + std::to_string(index) + " of package " + std::to_string(seed));
}

TPackageSpec GroupSpec(const std::vector<TObject>& objects, uint8_t seed = 0,
                       uint16_t version = 69) {
    std::vector<TSoundExport> exports;
    for (size_t i = 0; i < objects.size(); ++i) {
        TSoundExport e;
        e.Name = objects[i].Name;
        e.Class = objects[i].Class;
        if (e.Class == "Sound")
            e.Data = SoundData(i, seed);
        exports.push_back(e);
    }
    TPackageSpec spec = SoundPackageSpec(version, exports);
    for (size_t i = 0; i < objects.size(); ++i)
        spec.Exports[i].PackageIndex = objects[i].Outer;
    return spec;
}

// The report lines of the sounds `from` to `to` (not included) of a
// package built from `spec`, each found and extracted.
std::string Extracted(const TPackageSpec& spec, const TPackageLayout& layout, size_t from,
                      size_t to, uint8_t seed = 0) {
    std::string lines;
    for (size_t i = from; i < to; ++i) {
        std::string_view name = spec.Names[static_cast<size_t>(spec.Exports[i].ObjectName)];
        lines += SoundFound(std::string(name) + ".wav", layout.SerialOffsets[i],
                            static_cast<uint32_t>(SoundData(i, seed).size())) +
                 "\r\n" + Lines({"  Extract...done."});
    }
    return lines;
}

std::string FoundOnly(const TPackageSpec& spec, const TPackageLayout& layout, size_t i,
                      uint8_t seed = 0) {
    std::string_view name = spec.Names[static_cast<size_t>(spec.Exports[i].ObjectName)];
    return Lines({SoundFound(std::string(name) + ".wav", layout.SerialOffsets[i],
                             static_cast<uint32_t>(SoundData(i, seed).size()))});
}

// The package Zed.uax, of one sound, that follows the package of a case:
// the run goes on with it whatever the case's package did.
TPackageSpec ZedSpec() {
    return GroupSpec({{"Last"}}, 99);
}

std::string ZedReport() {
    TPackageLayout layout;
    const TBytes bytes = BuildPackage(ZedSpec(), &layout);
    return FileHeader("Zed.uax", bytes.size()) + Report(bytes) +
           Extracted(ZedSpec(), layout, 0, 1, 99);
}

std::string FixturesFolder() {
    return std::string(BROVASK_SOURCE_DIR) + "/../shared/fixtures";
}

// UT2004's OutdoorAmbience.uax holds 121 sounds, 73 of them in its group
// BThunder, 48 of which share their names with sounds outside it
// (OutdoorAmbience.Wolves and OutdoorAmbience.BThunder.Wolves, say).
// Without -p each such pair leaves one file, 73 in all; with -p every sound
// has its own, and the report is the same. Each file of the flat run is
// the file of its name in the group's folder or beside it. (The package
// was stripped for a server: its sounds are bare WAVE heads, alike.)
TEST(Groups, RealPackageKeepsSameNamedSoundsApart) {
    const std::string package = FixturesFolder() + "/real-games-2/ut2004/OutdoorAmbience.uax";
    if (access(package.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no real packages beside the project (" << package << ")";
    TScratch flat;
    const TRunResult flatRun = RunTool(flat.Path, {"-s", "-d", "out", package});
    TScratch dir;
    const TRunResult r = RunTool(dir.Path, {"-s", "-p", "-d", "out", package});
    EXPECT_EQ(r.ExitStatus, 0);
    // The same report, but for the flat run's last line: there 48 files
    // were replaced, here none.
    EXPECT_EQ(r.Stdout + ReplacedLine(48), flatRun.Stdout);
    EXPECT_EQ(Count(r.Stdout, "  Extract...done.\r\n"), 121u);

    const TFolder files = dir.Tree();
    size_t inGroup = 0;
    size_t beside = 0;
    for (const auto& [path, bytes] : files) {
        if (bytes == "<dir>")
            continue;
        if (path.rfind("out/OutdoorAmbience/BThunder/", 0) == 0)
            ++inGroup;
        else if (path.rfind("out/OutdoorAmbience/", 0) == 0)
            ++beside;
        else
            ADD_FAILURE() << "outside the package's folder: " << path;
    }
    EXPECT_EQ(inGroup, 73u);
    EXPECT_EQ(beside, 48u);
    size_t shared = 0;
    for (const auto& [path, bytes] : files) {
        const std::string group = "out/OutdoorAmbience/BThunder/";
        if (path.rfind(group, 0) == 0 &&
            files.count("out/OutdoorAmbience/" + path.substr(group.size())) != 0)
            ++shared;
    }
    EXPECT_EQ(shared, 48u);
    EXPECT_EQ(files.count("out/OutdoorAmbience/BThunder/Wolves.wav"), 1u);
    EXPECT_EQ(files.count("out/OutdoorAmbience/Wolves.wav"), 1u);
    // The flat run's 73 files: each equals the file of its name in the
    // folders, in the group or beside it.
    const TFolder flatFiles = flat.Contents("out");
    EXPECT_EQ(flatFiles.size(), 73u);
    for (const auto& [name, bytes] : flatFiles) {
        const auto inside = files.find("out/OutdoorAmbience/BThunder/" + name);
        const auto outside = files.find("out/OutdoorAmbience/" + name);
        EXPECT_TRUE((inside != files.end() && inside->second == bytes) ||
                    (outside != files.end() && outside->second == bytes))
            << name;
    }
}

struct TPackage {
    std::string Name;
    TBytes Bytes;
};

// Writes the packages into the folder "in" of `dir` and runs the program
// on `args` there, with the packages' paths after them.
TRunResult RunOver(const TScratch& dir, const std::vector<TPackage>& packages,
                   std::vector<std::string> args) {
    dir.MakeDir("in");
    for (const TPackage& p : packages) {
        dir.Write("in/" + p.Name, p.Bytes);
        args.push_back("in/" + p.Name);
    }
    return RunTool(dir.Path, args);
}

TFolder Inputs(const std::vector<TPackage>& packages) {
    TFolder files = {{"in", "<dir>"}};
    for (const TPackage& p : packages)
        files["in/" + p.Name] = AsString(p.Bytes);
    return files;
}

// Groups two and three deep, listed before and after their objects; an
// import as an outer, which ends the chain; one name in the package's
// folder and in three groups; one name twice in one folder, of which the
// last stays, as without -p. The objects go from folder to folder in every
// way: down, up, to a sibling, back to the deepest. A music object of a
// group goes into its folder alike. The report is the flat run's, and
// without -p no folder is made.
TEST(Groups, ObjectsGoIntoTheirGroupsFolders) {
    const std::vector<TObject> deep = {
        {"Wolves", 0},           // 0: Deep/
        {"Wolves", 4},           // 1: Deep/Outer/Inner/
        {"Outer", 0, "Package"}, // 2
        {"Inner", 3, "Package"}, // 3: in Outer
        {"Wolves", 3},           // 4: Deep/Outer/
        {"Third", 4, "Package"}, // 5: in Inner
        {"Far", 6},              // 6: Deep/Outer/Inner/Third/
        {"Wolves", 0},           // 7: Deep/, in place of 0's
        {"Imported", -1},        // 8: Deep/
        {"Back", 6},             // 9: Deep/Outer/Inner/Third/
        {"Side", 3, "Package"},  // 10: in Outer
        {"Wolves", 11},          // 11: Deep/Outer/Side/
        {"Alt", 4},              // 12: Deep/Outer/Inner/
    };
    TPackageSpec tunes = MusicPackageSpec(
        69, "it", {{"Tune", Text("tune data")}, {"Song", Text("song data")}, {"Folder", {}}});
    tunes.Exports[0].PackageIndex = 3;
    const std::vector<TPackage> packages = {{"Deep.uax", BuildPackage(GroupSpec(deep))},
                                            {"Tunes.umx", BuildPackage(tunes)}};

    TScratch flat;
    const TRunResult flatRun = RunOver(flat, packages, {"-s"});
    TFolder flatTree = flat.Tree();
    for (const auto& [path, what] : flatTree)
        EXPECT_TRUE(what != "<dir>" || path == "in") << path;

    TScratch dir;
    const TRunResult r = RunOver(dir, packages, {"-s", "-p"});
    EXPECT_EQ(r.ExitStatus, 0);
    // The same report, but for the last line: flat, four of the five
    // Wolves.wav were replaced; with -p only export 0's, by export 7's.
    const std::string flatEnd = ReplacedLine(4);
    ASSERT_GE(flatRun.Stdout.size(), flatEnd.size());
    EXPECT_EQ(flatRun.Stdout.substr(flatRun.Stdout.size() - flatEnd.size()), flatEnd);
    EXPECT_EQ(r.Stdout, flatRun.Stdout.substr(0, flatRun.Stdout.size() - flatEnd.size()) +
                            ReplacedLine(1));
    TFolder expected = Inputs(packages);
    for (const char* folder : {"Deep", "Deep/Outer", "Deep/Outer/Inner", "Deep/Outer/Inner/Third",
                               "Deep/Outer/Side", "Tunes", "Tunes/Folder"})
        expected[folder] = "<dir>";
    const struct {
        const char* Path;
        size_t Export;
    } sounds[] = {{"Deep/Wolves.wav", 7},
                  {"Deep/Outer/Inner/Wolves.wav", 1},
                  {"Deep/Outer/Wolves.wav", 4},
                  {"Deep/Outer/Inner/Third/Far.wav", 6},
                  {"Deep/Imported.wav", 8},
                  {"Deep/Outer/Inner/Third/Back.wav", 9},
                  {"Deep/Outer/Side/Wolves.wav", 11},
                  {"Deep/Outer/Inner/Alt.wav", 12}};
    for (const auto& s : sounds)
        expected[s.Path] = AsString(SoundData(s.Export, 0));
    expected["Tunes/Folder/Tune.it"] = "tune data";
    expected["Tunes/Song.it"] = "song data";
    EXPECT_EQ(dir.Tree(), expected);
}

// A chain of outers that leaves the export table, that comes back to an
// export it passed (the object itself, or a loop above it), or that passes
// a group whose name the name table does not have: the object's Found line
// gives way to "Corrupt package tables.", the package ends there, and the
// next package follows. The sound before it is extracted. Without -p the
// chains are not looked at, and every sound is extracted.
TEST(Groups, DamagedChainEndsThePackage) {
    const struct {
        const char* What;
        int32_t Outer;      // of the second sound, export 1
        int32_t GroupOuter; // of the group, export 2
        int32_t GroupName;  // -1: the group's own name
    } cases[] = {
        {"outer one past the table", 5, 0, -1},   {"outer far past the table", INT32_MAX, 0, -1},
        {"the object its own outer", 2, 0, -1},   {"a group its own outer", 3, 3, -1},
        {"a loop through the object", 3, 2, -1},  {"a group outer past the table", 3, 5, -1},
        {"a group without a name", 3, 0, 100000},
    };
    for (const auto& c : cases) {
        TPackageSpec spec = GroupSpec(
            {{"First", 0}, {"Second", c.Outer}, {"Group", c.GroupOuter, "Package"}, {"Third", 3}});
        if (c.GroupName >= 0)
            spec.Exports[2].ObjectName = c.GroupName;
        TPackageLayout layout;
        const TBytes bytes = BuildPackage(spec, &layout);
        const std::vector<TPackage> packages = {{"Bad.uax", bytes},
                                                {"Zed.uax", BuildPackage(ZedSpec())}};

        TScratch flat;
        const TRunResult flatRun = RunOver(flat, packages, {"-s"});
        EXPECT_EQ(Count(flatRun.Stdout, "  Extract...done.\r\n"), 4u) << c.What; // Zed's too

        TScratch dir;
        const TRunResult r = RunOver(dir, packages, {"-s", "-p"});
        EXPECT_EQ(r.ExitStatus, 0) << c.What;
        EXPECT_EQ(r.Stdout, Banner() + FileHeader("Bad.uax", bytes.size()) + Report(bytes) +
                                Extracted(spec, layout, 0, 1) + Lines({"Corrupt package tables."}) +
                                ZedReport())
            << c.What;
        TFolder expected = Inputs(packages);
        expected["Bad"] = "<dir>";
        expected["Bad/First.wav"] = AsString(SoundData(0, 0));
        expected["Zed"] = "<dir>";
        expected["Zed/Last.wav"] = AsString(SoundData(0, 99));
        EXPECT_EQ(dir.Tree(), expected) << c.What;
    }
}

// A group's name is judged as an output's is, on each platform, and so is
// what stands under it: where it may not be a folder, the object's
// "  Extract..." is followed by "Error create file.", the package ends, and
// the next one follows. What stood there stays as it was; a folder that the
// run made on the way (the package's, or an outer group's) and that took
// no file goes again. Where a name is refused on Windows alone, elsewhere
// the object is extracted into its folder as any other.
TEST(Groups, GroupFolderThatCannotBeUsedEndsThePackage) {
    enum TRefused { Everywhere, OnWindows };
    const struct {
        const char* What;
        std::string Group;
        TRefused Refused;
        TFolder Before;        // in the scratch folder, made before the run
        bool Nested = false;   // the group lies in a group "Ok"
        bool FirstToo = false; // the package's first sound lies in the group too
    } cases[] = {
        {"a slash", "a/b", Everywhere, {}},
        {"a slash, nested", "a/b", Everywhere, {}, true},
        {"a full stop", ".", Everywhere, {}},
        {"two full stops", "..", Everywhere, {}, true},
        {"a hidden name", ".hidden", Everywhere, {}},
        {"an empty name", "", Everywhere, {}, false, true},
        {"a name too long", std::string(256, 'n'), Everywhere, {}, true},
        {"a file there", "Group", Everywhere, {{"Bad", "<dir>"}, {"Bad/Group", "a file"}}},
        {"a link to a folder there",
         "Group",
         Everywhere,
         {{"Bad", "<dir>"}, {"Bad/Group", "-> ../elsewhere"}, {"elsewhere", "<dir>"}}},
        {"a FIFO there", "Group", Everywhere, {{"Bad", "<dir>"}, {"Bad/Group", "<special>"}}},
        {"a link in place of the outer group, to a folder beside it",
         "Group",
         Everywhere,
         {{"Bad", "<dir>"},
          {"Bad/Ok", "-> Inner"},
          {"Bad/Inner", "<dir>"},
          {"Bad/Inner/Group", "<dir>"}},
         true},
        {"a link in place of the outer group, to a folder elsewhere",
         "Group",
         Everywhere,
         {{"Bad", "<dir>"},
          {"Bad/Ok", "-> ../elsewhere"},
          {"elsewhere", "<dir>"},
          {"elsewhere/Group", "<dir>"}},
         true},
        {"a backslash", "a\\b", OnWindows, {}, true},
        {"a colon", "a:b", OnWindows, {}},
        {"a device name", "NUL", OnWindows, {}, false, true},
        {"a device name with an extension", "com1.txt", OnWindows, {}},
        {"a trailing full stop", "Group.", OnWindows, {}, true},
        {"a trailing blank", "Group ", OnWindows, {}},
    };
    for (const auto& c : cases) {
        // A name too long for a length byte is written as packages below
        // version 64 write their names, ended by a null byte.
        TPackageSpec spec = GroupSpec({{"First", c.FirstToo ? 3 : 0},
                                       {"Second", 3},
                                       {c.Group, c.Nested ? 5 : 0, "Package"},
                                       {"Third", 0},
                                       {"Ok", 0, "Package"}},
                                      0, c.Group.size() < 250 ? 69 : 63);
        TPackageLayout layout;
        const TBytes bytes = BuildPackage(spec, &layout);
        const std::vector<TPackage> packages = {{"Bad.uax", bytes},
                                                {"Zed.uax", BuildPackage(ZedSpec())}};
        TScratch dir;
        dir.Make(c.Before);
        const TRunResult r = RunOver(dir, packages, {"-s", "-p"});
        EXPECT_EQ(r.ExitStatus, 0) << c.What;

        TFolder expected = Inputs(packages);
        expected.insert(c.Before.begin(), c.Before.end());
        expected["Zed"] = "<dir>";
        expected["Zed/Last.wav"] = AsString(SoundData(0, 99));
        const std::string group = (c.Nested ? "Bad/Ok/" : "Bad/") + c.Group;
        if (c.Refused == Everywhere || WindowsBuild()) {
            const size_t refused = c.FirstToo ? 0 : 1;
            EXPECT_EQ(r.Stdout, Banner() + FileHeader("Bad.uax", bytes.size()) + Report(bytes) +
                                    Extracted(spec, layout, 0, refused) +
                                    FoundOnly(spec, layout, refused) + "  Extract...\r\n" +
                                    Lines({"Error create file."}) + ZedReport())
                << c.What;
            if (!c.FirstToo) {
                expected["Bad"] = "<dir>";
                expected["Bad/First.wav"] = AsString(SoundData(0, 0));
            }
        } else {
            EXPECT_EQ(r.Stdout, Banner() + FileHeader("Bad.uax", bytes.size()) + Report(bytes) +
                                    Extracted(spec, layout, 0, 2) + Extracted(spec, layout, 3, 4) +
                                    ZedReport())
                << c.What;
            expected["Bad"] = "<dir>";
            if (c.Nested)
                expected["Bad/Ok"] = "<dir>";
            expected[group] = "<dir>";
            expected[(c.FirstToo ? group : "Bad") + "/First.wav"] = AsString(SoundData(0, 0));
            expected[group + "/Second.wav"] = AsString(SoundData(1, 0));
            expected["Bad/Third.wav"] = AsString(SoundData(3, 0));
        }
        EXPECT_EQ(dir.Tree(), expected) << c.What;
    }
}

// ---------------------------------------------------------------------------
// Hostile chains

// The paths of every entry below the folder `fd`, reached from it one name
// at a time (the paths may be longer than the system takes whole), each
// with "/" after a folder's name; then removes them. The scratch folder's
// own removal goes by whole paths.
void TakeDeepTree(int fd, const std::string& prefix, std::vector<std::string>& paths) {
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* de = readdir(d)) {
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
            names.push_back(de->d_name);
    }
    for (const std::string& name : names) {
        const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (sub >= 0) {
            paths.push_back(prefix + name + "/");
            TakeDeepTree(sub, prefix + name + "/", paths);
            unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
        } else {
            paths.push_back(prefix + name);
            unlinkat(dirfd(d), name.c_str(), 0);
        }
    }
    closedir(d);
}

// 100,000 sounds in one chain, each the outer of the next (or of the one
// before), in a package of a few MiB: each sound's folder is worked out
// once, so the run costs the package's bytes, never the objects times the
// chain's length. Going down the chain, each sound is extracted one folder
// deeper than the one before until it would lie more than 64 groups deep
// (or its path below the output folder would be longer than the platform
// takes): that sound gives "Error create file." and the package ends.
// Going up it, the first sound lies 99,999 groups deep and is refused at
// once. Closed into a loop, the chain is damaged.
TEST(Groups, HostileChainCostsItsBytes) {
    constexpr size_t count = 100000;
    const std::string name = "abcdefghi";
    const struct {
        const char* What;
        int32_t (*Outer)(size_t);
    } chains[] = {
        {"down", [](size_t i) { return static_cast<int32_t>(i); }},
        {"up", [](size_t i) { return i + 1 == count ? 0 : static_cast<int32_t>(i + 2); }},
        {"a loop",
         [](size_t i) { return i == 0 ? static_cast<int32_t>(count) : static_cast<int32_t>(i); }},
    };
    // The packages, the report's head and the first sounds' Found lines are
    // made in a child process and left in `made`: the program's bounded run
    // counts the memory its process had when it was forked from this one,
    // and 100,000 entries of the builder would be counted with it. The
    // chains differ in their outers alone, which take 4 bytes each, so the
    // head and the Found lines serve all of them.
    TScratch made;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TPackageSpec spec = GroupSpec(std::vector<TObject>(count, TObject{name, 0}));
        for (size_t c = 0; c < std::size(chains); ++c) {
            for (size_t i = 0; i < count; ++i)
                spec.Exports[i].PackageIndex = chains[c].Outer(i);
            TPackageLayout layout;
            const TBytes bytes = BuildPackage(spec, &layout);
            made.Write(std::to_string(c), bytes);
            if (c == 0) {
                made.Write("head",
                           Banner() + FileHeader("Chain.uax", bytes.size()) + Report(bytes));
                std::string found;
                for (size_t i = 0; i < 1000; ++i)
                    found += FoundOnly(spec, layout, i);
                made.Write("found", found);
            }
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto read = [&](const std::string& part) {
        std::ifstream in(made.At(part), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string head = read("head");
    const std::string foundLines = read("found");
    std::vector<std::string> found;
    for (size_t at = 0; at < foundLines.size();) {
        const size_t end = foundLines.find("\r\n", at) + 2;
        found.push_back(foundLines.substr(at, end - at));
        at = end;
    }

    for (size_t c = 0; c < std::size(chains); ++c) {
        const std::string what = chains[c].What;
        TScratch dir;
        ASSERT_EQ(rename(made.At(std::to_string(c)).c_str(), dir.At("Chain.uax").c_str()), 0);
        const TRunResult r = RunBounded(dir.Path, {"-s", "-p", "Chain.uax"});
        ASSERT_EQ(r.Stdout.substr(0, head.size()), head) << what;
        const std::string tail = r.Stdout.substr(head.size());

        std::vector<std::string> paths;
        const int fd = open(dir.Path.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        TakeDeepTree(fd, "", paths);
        std::sort(paths.begin(), paths.end());
        if (what == "a loop") {
            EXPECT_EQ(tail, Lines({"Corrupt package tables."}));
            EXPECT_EQ(paths, std::vector<std::string>{"Chain.uax"});
            continue;
        }
        // Sounds 0 to 64 lie up to 64 groups deep, a path of 663 bytes
        // below the output folder. Windows takes 259 with the output
        // folder's own path, which holds a few sounds.
        size_t written = 65;
        if (what == "up")
            written = 0;
        else if (WindowsBuild())
            written = Count(tail, "done.");
        EXPECT_GE(written, what == "up" ? 0u : 5u);
        std::string expectedTail;
        for (size_t i = 0; i < written; ++i)
            expectedTail += found[i] + Lines({"  Extract...done."});
        expectedTail += found[written] + "  Extract...\r\n" + Lines({"Error create file."});
        EXPECT_EQ(tail, expectedTail) << what;
        std::vector<std::string> expected = {"Chain.uax"};
        std::string folder = "Chain/";
        for (size_t i = 0; i < written; ++i) {
            expected.push_back(folder);
            expected.push_back(folder + name + ".wav");
            folder += name + "/";
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(paths, expected) << what;
    }
}

// ---------------------------------------------------------------------------
// Signals

// Whether the program `pid` holds a file open below `folder`, other than a
// package: its output, in the middle of a copy. Waits up to 30 s.
bool WaitForOutputFile(int pid, const std::string& folder) {
    char* real = realpath(folder.c_str(), nullptr); // as /proc shows it
    const std::string prefix = (real != nullptr ? std::string(real) : folder) + "/";
    free(real);
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (int waited = 0; waited < 30000; waited += 2) {
        if (DIR* d = opendir(fds.c_str())) {
            bool found = false;
            while (struct dirent* de = readdir(d)) {
                char target[4096];
                const ssize_t n =
                    readlink((fds + "/" + de->d_name).c_str(), target, sizeof target - 1);
                const std::string path(target, n > 0 ? static_cast<size_t>(n) : 0);
                if (path.rfind(prefix, 0) == 0 && path.find(".uax") == std::string::npos &&
                    path.find(".umx") == std::string::npos)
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

// A signal in the middle of the package's first copy, two groups deep,
// leaves no folder that the run made: the groups' and the package's go,
// deepest first. A folder that was there before stays. The object is a
// music object of 128 MiB in a sparse package, so that its copy lasts.
TEST(Groups, SignalMidCopyLeavesNoFolderTheRunMade) {
    if (UnderRunner())
        GTEST_SKIP() << "a POSIX-only case";
    constexpr uint32_t size = 128u << 20;
    TPackageSpec spec = MusicPackageSpec(69, "it", {{"Big", {}}, {"Inner", {}}, {"Outer", {}}});
    spec.Exports[0].PackageIndex = 2; // Inner
    spec.Exports[1].PackageIndex = 3; // Outer
    const TBytes sizeBytes = CompactIndex(static_cast<int32_t>(size));
    TBuildExport& big = spec.Exports[0];
    big.SerialSize = static_cast<int64_t>(6 + sizeBytes.size() + size);
    big.OverrideOffset = true;
    big.SerialOffset = 0x1000; // as many bytes as the real offset takes
    big.SerialOffset = static_cast<int32_t>(BuildPackage(spec).size());
    const uint32_t offset = static_cast<uint32_t>(big.SerialOffset);
    TBytes head = BuildPackage(spec);
    head.insert(head.end(), 6, 0);
    head.insert(head.end(), sizeBytes.begin(), sizeBytes.end());

    const struct {
        int Signal;
        TFolder Before;
    } cases[] = {{SIGTERM, {}},
                 {SIGINT, {{"Big", "<dir>"}}},
                 {SIGHUP, {{"Big", "<dir>"}, {"Big/Outer", "<dir>"}, {"Big/Outer/Old", "old"}}}};
    for (const auto& c : cases) {
        TScratch dir;
        dir.Write("Big.umx", head);
        ASSERT_EQ(truncate(dir.At("Big.umx").c_str(), static_cast<off_t>(head.size() + size)), 0);
        dir.Make(c.Before);
        TRunningTool tool = StartTool(dir.Path, {"-p", "Big.umx"});
        ASSERT_TRUE(WaitForStdout(tool, Found("Big.it", offset, size) + "\r\n  Extract..."));
        ASSERT_TRUE(WaitForOutputFile(tool.Pid, dir.At("Big/Outer/Inner")));
        kill(tool.Pid, c.Signal);
        const TRunResult r = FinishTool(tool);
        EXPECT_EQ(r.TermSignal, c.Signal);
        TFolder expected = c.Before;
        expected["Big.umx"] = "";
        TFolder tree = dir.Tree();
        tree["Big.umx"] = "";
        EXPECT_EQ(tree, expected) << c.Signal;
    }
}

} // namespace
