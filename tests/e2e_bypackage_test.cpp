// A folder per package (-p), run end to end on the built program: every
// package's outputs land in a folder named after it inside the output
// folder, the report is the one the flat run prints, a package that writes
// nothing leaves no folder, and a folder's name is refused where an
// output's would be.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TBytes Payload(size_t size, uint8_t seed) {
    TBytes bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + seed);
    return bytes;
}

// A package of one object, Tune.it, whose data begins at 0x24.
TBytes OneTune(uint8_t seed) {
    return BuildPackage(MusicPackageSpec(69, "it", {{"Tune", Payload(40, seed)}}));
}

struct TPackage {
    std::string Name;
    TBytes Bytes;
};

// Writes the packages into a fresh folder, or into its folder `from`, and
// runs the program on `args` there, with the packages' paths after them.
TRunResult RunOver(const TScratch& dir, const std::vector<TPackage>& packages,
                   std::vector<std::string> args, const std::string& from = "") {
    if (!from.empty())
        dir.MakeDir(from);
    for (const TPackage& p : packages) {
        const std::string path = from.empty() ? p.Name : from + "/" + p.Name;
        dir.Write(path, p.Bytes);
        args.push_back(path);
    }
    return RunTool(dir.Path, args);
}

// What a flat run over one package alone writes.
TFolder WrittenAlone(const TPackage& package) {
    TScratch alone;
    RunOver(alone, {package}, {}, "in");
    TFolder written = alone.Tree();
    written.erase("in");
    written.erase("in/" + package.Name);
    return written;
}

TFolder Inputs(const std::vector<TPackage>& packages, const std::string& from = "") {
    TFolder files;
    if (!from.empty())
        files[from] = "<dir>";
    for (const TPackage& p : packages)
        files[from.empty() ? p.Name : from + "/" + p.Name] = AsString(p.Bytes);
    return files;
}

// Packages whose objects share names, two of them with one stem, one with
// two full stops in its name and one without any (read from a folder of
// their own, since the latter's folder would take its very name). Each
// folder holds what a run over its packages alone writes, byte for byte,
// and the report is the flat run's, whether the folders stand in the
// current directory or in one that -d names.
TEST(ByPackage, EveryPackageKeepsItsObjectsInItsOwnFolder) {
    const std::vector<TPackage> packages = {
        {"Alpha.umx", BuildPackage(MusicPackageSpec(
                          69, "it", {{"Tune", Payload(50, 1)}, {"Intro", Payload(9, 2)}}))},
        {"Beta.umx", BuildPackage(MusicPackageSpec(61, "it", {{"Tune", Payload(70, 3)}}))},
        {"Beta.uax", BuildPackage(MusicPackageSpec(69, "s3m", {{"Door", Payload(30, 4)}}))},
        {"a.b.umx", BuildPackage(MusicPackageSpec(69, "it", {{"Tune", Payload(20, 5)}}))},
        {"Plain", BuildPackage(MusicPackageSpec(69, "it", {{"Tune", Payload(10, 6)}}))},
    };
    const struct {
        const char* Stem;
        std::vector<size_t> Packages;
    } folders[] = {{"Alpha", {0}}, {"Beta", {1, 2}}, {"a.b", {3}}, {"Plain", {4}}};

    TScratch flat;
    const TRunResult flatRun = RunOver(flat, packages, {}, "in");
    ASSERT_EQ(flatRun.ExitStatus, 0);
    // The flat run keeps one Tune.it of four.
    ASSERT_EQ(flat.Tree().size(), 1 + packages.size() + 3);

    const struct {
        std::vector<std::string> Args;
        std::string Folder; // where the packages' folders go
    } runs[] = {
        {{"-p"}, ""},
        {{"--by-package", "-d", "out"}, "out/"},
        {{"-pd", "out"}, "out/"},
        {{"-d", "out/deeper", "-p"}, "out/deeper/"},
    };
    for (const auto& run : runs) {
        const std::string args = run.Args[0] + " " + run.Folder;
        TScratch dir;
        const TRunResult r = RunOver(dir, packages, run.Args, "in");
        EXPECT_EQ(r.ExitStatus, 0) << args;
        EXPECT_EQ(r.Stdout, flatRun.Stdout) << args;
        TFolder expected = Inputs(packages, "in");
        for (std::string at = run.Folder; !at.empty(); at.erase(at.rfind('/', at.size() - 2) + 1))
            expected[at.substr(0, at.size() - 1)] = "<dir>";
        for (const auto& folder : folders) {
            expected[run.Folder + folder.Stem] = "<dir>";
            for (size_t i : folder.Packages)
                for (const auto& [name, bytes] : WrittenAlone(packages[i]))
                    expected[run.Folder + folder.Stem + "/" + name] = bytes;
        }
        EXPECT_EQ(dir.Tree(), expected) << args;
    }
}

// A package's folder is made with the mode of any new folder.
TEST(ByPackage, NewFoldersGetTheUsualMode) {
    if (WindowsBuild())
        GTEST_SKIP() << "a POSIX-only case";
    TScratch dir;
    const mode_t old = umask(027);
    RunOver(dir, {{"Song.umx", OneTune(1)}}, {"-p"});
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(dir.At("Song").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

// A package that writes nothing leaves no folder, whether it never got as
// far as an output or its first output failed; the report is the flat
// run's, and the next package is extracted into its own folder. A folder
// that was there before the run stays.
TEST(ByPackage, PackageWithoutOutputsLeavesNoFolder) {
    auto spec = [] { return MusicPackageSpec(69, "it", {{"One", Payload(10, 1)}}); };
    TPackageSpec notMusic = spec();
    for (std::string& n : notMusic.Names)
        if (n == "Music")
            n = "Texture";
    TPackageSpec empty = MusicPackageSpec(69, "it", {{"One", {}}, {"Two", {}}});
    TPackageSpec damaged = spec();
    damaged.Exports[0].ObjectName = -1;
    TPackageSpec shortData = spec();
    // A size of 100000, with 10 bytes after it.
    TBytes serial(6, 0);
    for (const TBytes& part : {CompactIndex(100000), Payload(10, 1)})
        serial.insert(serial.end(), part.begin(), part.end());
    shortData.Exports[0].Serial = serial;
    TPackageSpec hidden = MusicPackageSpec(69, "bashrc", {{"", Payload(10, 1)}});
    TPackageSpec climbing = MusicPackageSpec(69, "it", {{"../One", Payload(10, 1)}});
    const struct {
        const char* What;
        TPackageSpec Spec;
        bool FolderThere; // a folder of the package's name stands there before
    } cases[] = {
        {"not music", notMusic, false},
        {"every object empty", empty, false},
        {"damaged tables", damaged, false},
        {"data past the end", shortData, false},
        {"data past the end, folder there", shortData, true},
        {"hidden output name", hidden, false},
        {"output name with a directory part", climbing, false},
        {"output name with a directory part, folder there", climbing, true},
    };
    for (const auto& c : cases) {
        const std::vector<TPackage> packages = {{"Bad.umx", BuildPackage(c.Spec)},
                                                {"Good.umx", OneTune(2)}};
        TScratch flat;
        const std::string report = RunOver(flat, packages, {}).Stdout;
        TScratch dir;
        if (c.FolderThere)
            dir.MakeDir("Bad");
        const TRunResult r = RunOver(dir, packages, {"-p"});
        EXPECT_EQ(r.ExitStatus, 0) << c.What;
        EXPECT_EQ(r.Stdout, report) << c.What;
        TFolder expected = Inputs(packages);
        expected["Good"] = "<dir>";
        expected["Good/Tune.it"] = AsString(Payload(40, 2));
        if (c.FolderThere)
            expected["Bad"] = "<dir>";
        EXPECT_EQ(dir.Tree(), expected) << c.What;
    }
}

// Where the folder's name may not be a folder, or something other than a
// plain folder stands under it, the package's first output gives "Error
// create file.", nothing is written through a link, what stands there
// stays as it was, and the run goes on with the next package. The packages
// are read from a folder of their own, so that the folder's name is
// refused for what stands under it, never for the package itself. Brovask.exe
// under Wine sees a Unix link as a reparse point and a FIFO as no folder.
TEST(ByPackage, FolderThatCannotBeUsedEndsThePackage) {
    const TBytes other = OneTune(9);
    struct {
        const char* What;
        const char* Package;
        TFolder Before; // what stands there, made as TScratch::Make makes it
        bool WindowsOnly;
    } const cases[] = {
        {"a file", "Song.umx", {{"Song", "a file"}}, false},
        {"a package", "Song.umx", {{"Song", AsString(other)}}, false},
        {"a link to a folder",
         "Song.umx",
         {{"Song", "-> elsewhere"}, {"elsewhere", "<dir>"}},
         false},
        {"a dangling link", "Song.umx", {{"Song", "-> nowhere"}}, false},
        {"a FIFO", "Song.umx", {{"Song", "<special>"}}, false},
        {"a hidden name", ".Song.umx", {}, false},
        {"a hidden name that is all extension", ".umx", {}, false},
        // Windows drops a trailing full stop or blank: the folder would be
        // "Song".
        {"a trailing full stop", "Song..umx", {}, true},
        {"a trailing blank", "Song .umx", {}, true},
    };
    const TBytes pkg = OneTune(1);
    for (const auto& c : cases) {
        if (c.WindowsOnly && !WindowsBuild())
            continue;
        TScratch dir;
        dir.Make(c.Before);
        const std::vector<TPackage> packages = {{c.Package, pkg}, {"Zed.umx", OneTune(2)}};
        const TRunResult r = RunOver(dir, packages, {"-p"}, "in");
        EXPECT_EQ(r.ExitStatus, 0) << c.What;
        EXPECT_EQ(r.Stdout, Banner() + FileHeader(c.Package, pkg.size()) + Report(pkg) +
                                Lines({Found("Tune.it", 0x24, 40)}) + "  Extract...\r\n" +
                                Lines({"Error create file."}) + FileHeader("Zed.umx", pkg.size()) +
                                Report(pkg) +
                                Lines({Found("Tune.it", 0x24, 40), "  Extract...done."}))
            << c.What;
        TFolder expected = Inputs(packages, "in");
        expected.insert(c.Before.begin(), c.Before.end());
        expected["Zed"] = "<dir>";
        expected["Zed/Tune.it"] = AsString(Payload(40, 2));
        EXPECT_EQ(dir.Tree(), expected) << c.What;
    }
}

// The output names are judged inside the package's folder as in the output
// folder: another package there is never replaced, nor is the package being
// read when it lies there; a link under an output name is replaced, never
// written through; an old file is replaced whole.
TEST(ByPackage, OutputNamesAreJudgedInsideThePackageFolder) {
    const TBytes other = OneTune(9);
    struct {
        const char* What;
        const char* Object;
        const char* Extension;
        const char* Read; // the package as the command line names it
        TFolder Before;   // in the folder Song and beside it
        bool Extracted;
        bool PosixOnly;
    } const cases[] = {
        {"another package",
         "Other",
         "umx",
         "Song.umx",
         {{"Song", "<dir>"}, {"Song/Other.umx", AsString(other)}},
         false,
         false},
        {"the package itself", "Song", "umx", "Song/Song.umx", {{"Song", "<dir>"}}, false, false},
        {"an old file",
         "Tune",
         "it",
         "Song.umx",
         {{"Song", "<dir>"}, {"Song/Tune.it", "old contents"}},
         true,
         false},
        {"a link",
         "Tune",
         "it",
         "Song.umx",
         {{"Song", "<dir>"}, {"Song/Tune.it", "-> ../victim"}, {"victim", "untouched"}},
         true,
         true},
    };
    for (const auto& c : cases) {
        if (c.PosixOnly && WindowsBuild())
            continue;
        TScratch dir;
        dir.Make(c.Before);
        const TBytes pkg =
            BuildPackage(MusicPackageSpec(69, c.Extension, {{c.Object, Payload(40, 1)}}));
        dir.Write(c.Read, pkg);
        const std::string output = std::string(c.Object) + "." + c.Extension;
        const TRunResult r = RunTool(dir.Path, {"-p", c.Read});
        EXPECT_EQ(r.Stdout, Banner() + FileHeader("Song.umx", pkg.size()) + Report(pkg) +
                                Lines({Found(output, 0x24, 40)}) +
                                (c.Extracted ? Lines({"  Extract...done."})
                                             : "  Extract...\r\n" + Lines({"Error create file."})))
            << c.What;
        TFolder expected = c.Before;
        expected[c.Read] = AsString(pkg);
        if (c.Extracted)
            expected["Song/" + output] = AsString(Payload(40, 1));
        EXPECT_EQ(dir.Tree(), expected) << c.What;
    }
}

} // namespace
