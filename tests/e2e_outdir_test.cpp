// The output folder (-d DIR), run end to end on the built program: the
// option grammar with what each command line prints, its exit status and
// the files it leaves; the promises about output names kept inside the
// folder; and real music packages extracted into a fresh one.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Usage = "Usage: Brovask.exe <filename or filemask> - extract files from package";

// Everything under `root`, by path relative to it: a folder shows as
// "<dir>", a file as its bytes.
void AddTree(const std::string& root, const std::string& relative, TFolder& out) {
    const std::string dir = relative.empty() ? root : root + "/" + relative;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (struct dirent* de = readdir(d)) {
        const std::string name = de->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            out[path] = "<dir>";
            AddTree(root, path, out);
        } else {
            std::ifstream in(root + "/" + path, std::ios::binary);
            out[path] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    closedir(d);
}

TFolder Tree(const std::string& root) {
    TFolder out;
    AddTree(root, "", out);
    return out;
}

TBytes Tune() {
    TBytes bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Every command line runs in a fresh folder holding the package a.umx (one
// object, Tune.it) and a one-byte file named "-d", which, when it is taken
// as a pattern, shows as its file line and a read error.
TEST(OutputFolder, OptionTable) {
    const TBytes pkg = BuildPackage(MusicPackageSpec(69, "it", {{"Tune", Tune()}}));
    const std::string tune = AsString(Tune());
    const std::string extracted =
        FileHeader("a.umx", pkg.size()) + Report(pkg) +
        Lines({Found("Tune.it", 36, static_cast<uint32_t>(Tune().size())), "  Extract...done."});
    const std::string dashD = FileHeader("-d", 1) + Lines({"Error read file."});
    const std::string none = Lines({"0 files found"});
    const TFolder start = {{"a.umx", AsString(pkg)}, {"-d", "x"}};
    auto with = [&](const TFolder& more) {
        TFolder files = start;
        files.insert(more.begin(), more.end());
        return files;
    };
    struct {
        std::vector<std::string> Args;
        std::string Printed; // after the banner
        int Status;
        TFolder Files; // everything in the folder afterwards
    } const cases[] = {
        // The report is the one a run from inside the folder gives.
        {{"-d", "out", "a.umx"}, extracted, 0, with({{"out", "<dir>"}, {"out/Tune.it", tune}})},
        {{"-dout", "a.umx"}, extracted, 0, with({{"out", "<dir>"}, {"out/Tune.it", tune}})},
        // Missing parents are made as mkdir -p makes them; an existing
        // folder is used as it is.
        {{"-d", "out/new/deeper", "a.umx"},
         extracted,
         0,
         with({{"out", "<dir>"},
               {"out/new", "<dir>"},
               {"out/new/deeper", "<dir>"},
               {"out/new/deeper/Tune.it", tune}})},
        {{"-d", ".", "a.umx"}, extracted, 0, with({{"Tune.it", tune}})},
        // Of several -d the last one counts; the others are not made.
        {{"-d", "one", "-d", "two", "a.umx"},
         extracted,
         0,
         with({{"two", "<dir>"}, {"two/Tune.it", tune}})},
        // The folder is an option's argument, whatever it looks like.
        {{"-d", "--", "a.umx"}, extracted, 0, with({{"--", "<dir>"}, {"--/Tune.it", tune}})},
        // "--" ends the options: what follows is a pattern.
        {{"-d", "out", "--", "-d"}, dashD, 0, with({{"out", "<dir>"}})},
        {{"--", "-d", "out", "a.umx"}, dashD + none + extracted, 0, with({{"Tune.it", tune}})},
        // The first argument that is no option ends them too.
        {{"a.umx", "-d", "out"}, extracted + dashD + none, 0, with({{"Tune.it", tune}})},
        {{"-x", "-d", "out"}, none + dashD + none, 0, start},
        // Help and version end the run before the folder is looked at.
        {{"-d", "out", "--help", "a.umx"}, Help(), 0, start},
        {{"-d", "out", "-h"}, Help(), 0, start},
        {{"-d", "out", "--version", "a.umx"}, "", 0, start},
        {{"--help", "-d"}, Help(), 0, start},
        // -d may end a cluster of one-letter options; its folder is the
        // rest of the argument or the next one.
        {{"-ssd", "out", "a.umx"}, extracted, 0, with({{"out", "<dir>"}, {"out/Tune.it", tune}})},
        {{"-sdout", "a.umx"}, extracted, 0, with({{"out", "<dir>"}, {"out/Tune.it", tune}})},
        // -p in the cluster puts the package's files into its own folder
        // inside the one -d names.
        {{"-spd", "out", "a.umx"},
         extracted,
         0,
         with({{"out", "<dir>"}, {"out/a", "<dir>"}, {"out/a/Tune.it", tune}})},
        // Without a pattern there is nothing to do, and nothing is made.
        {{"-d", "out"}, Lines({Usage}), 0, start},
        // -d without a folder is a usage error.
        {{"-d"}, Lines({"Option -d needs a folder name."}), 64, start},
        {{"-d", ""}, Lines({"Option -d needs a folder name."}), 64, start},
        {{"a.umx", "-d"}, extracted + dashD, 0, with({{"Tune.it", tune}})},
        // A folder that cannot be used stops the run before any package.
        {{"-d", "a.umx", "a.umx"}, Lines({"Output folder \"a.umx\" is not a folder."}), 73, start},
        {{"-da.umx/sub", "a.umx"},
         Lines({"Output folder \"a.umx/sub\" cannot be created."}),
         73,
         start},
    };
    for (const auto& c : cases) {
        std::string args;
        for (const std::string& a : c.Args)
            args += " '" + a + "'";
        TScratch dir;
        dir.Write("a.umx", pkg);
        dir.Write("-d", "x");
        TRunResult r = RunTool(dir.Path, c.Args);
        EXPECT_EQ(r.Stdout, Banner() + c.Printed) << args;
        EXPECT_EQ(r.ExitStatus, c.Status) << args;
        if (!UnderRunner()) {
            EXPECT_EQ(r.Stderr, "") << args;
        }
        EXPECT_EQ(Tree(dir.Path), c.Files) << args;
    }
}

// A folder that exists but takes no new file: /proc is there on every
// Linux system and refuses files even to root, whom no mode stops.
TEST(OutputFolder, FolderThatCannotBeWrittenStopsTheRun) {
    if (WindowsBuild())
        GTEST_SKIP() << "a POSIX-only case";
    struct stat st;
    if (stat("/proc/self", &st) != 0 || access("/proc/self", W_OK) == 0)
        GTEST_SKIP() << "no /proc here that refuses new files";
    TScratch dir;
    dir.Write("a.umx", BuildPackage(MusicPackageSpec(69, "it", {{"Tune", Tune()}})));
    TRunResult r = RunTool(dir.Path, {"-d", "/proc/self", "a.umx"});
    EXPECT_EQ(r.Stdout, Banner() + Lines({"Output folder \"/proc/self\" cannot be written."}));
    EXPECT_EQ(r.ExitStatus, 73);
}

// The output names that are refused in the current directory are refused
// in the folder alike, and nothing is written outside it: a name with a
// path separator, a hidden name, a package under the output name, and the
// package being read when it lies in the folder itself.
TEST(OutputFolder, NamesAreJudgedInsideTheFolder) {
    struct {
        const char* Object;
        const char* Extension;
    } const cases[] = {
        {"../Tune", "it"}, // would land beside the folder
        {"", "bashrc"},    // would be the hidden .bashrc
        {"Other", "umx"},  // another package in the folder
        {"Song", "umx"},   // the package itself, read from the folder
    };
    for (const auto& c : cases) {
        TScratch dir;
        dir.MakeDir("out");
        const TBytes other = BuildPackage(MusicPackageSpec(69, "it", {{"x", Tune()}}));
        dir.Write("out/Other.umx", other);
        const TBytes pkg = BuildPackage(MusicPackageSpec(69, c.Extension, {{c.Object, Tune()}}));
        dir.Write("out/Song.umx", pkg);
        const std::string output = std::string(c.Object) + "." + c.Extension;
        TRunResult r = RunTool(dir.Path, {"-d", "out", "out/Song.umx"});
        EXPECT_EQ(r.Stdout, Banner() + FileHeader("Song.umx", pkg.size()) + Report(pkg) +
                                Lines({Found(output, 36, static_cast<uint32_t>(Tune().size()))}) +
                                "  Extract...\r\n" + Lines({"Error create file."}))
            << output;
        EXPECT_EQ(r.ExitStatus, 0) << output;
        const TFolder expected = {
            {"out", "<dir>"}, {"out/Other.umx", AsString(other)}, {"out/Song.umx", AsString(pkg)}};
        EXPECT_EQ(Tree(dir.Path), expected) << output;
    }
}

// Real music packages of a 1998 game (version 61, S3M and IT modules),
// read where they lie beside the project: each object becomes a module in a
// fresh folder, whole, with its format's signature and the size its Found
// line states, and the folder holds those files alone.
TEST(RealPackages, EveryMusicObjectIsExtractedIntoTheFolder) {
    const std::string music = std::string(BROVASK_SOURCE_DIR) + "/../shared/fixtures/real-music";
    const char* const packages[] = {"Chizra1.umx", "Dusk.umx",   "Guardian.umx",
                                    "Hub2.umx",    "Kran32.umx", "Nali.umx"};
    struct stat st;
    if (stat((music + "/Kran32.umx").c_str(), &st) != 0)
        GTEST_SKIP() << "no real music packages beside the project (" << music << ")";

    TScratch dir;
    TRunResult r = RunTool(dir.Path, {"-d", "music", music + "/*.umx"});
    EXPECT_EQ(r.ExitStatus, 0);
    const std::string& out = r.Stdout;
    ASSERT_EQ(out.substr(0, Banner().size()), Banner());

    const std::regex found(
        "Found \"Music\" object: \"([^\"]+)\\.(s3m|it)\" \\(Offset: "
        "0x([0-9A-F]{4,})\\, Size: ([0-9]+) bytes\\)\r\n  Extract\\.\\.\\.done\\.\r\n");
    const std::regex exports("Export count : ([0-9]+),");
    TFolder expected = {{"music", "<dir>"}};
    const TFolder written = Tree(dir.Path);
    size_t at = Banner().size();
    for (const char* name : packages) {
        std::ifstream in(music + "/" + name, std::ios::binary);
        const std::string package((std::istreambuf_iterator<char>(in)), {});
        // This package's lines, up to the next separator.
        const std::string head = FileHeader(name, package.size());
        ASSERT_EQ(out.compare(at, head.size(), head), 0) << name << ": " << out.substr(at, 200);
        const size_t next = out.find("=====", at + head.size());
        const std::string lines = out.substr(at, next == std::string::npos ? next : next - at);
        at = next;
        std::smatch count;
        ASSERT_TRUE(std::regex_search(lines, count, exports)) << name;
        size_t objects = 0;
        for (auto m = std::sregex_iterator(lines.begin(), lines.end(), found);
             m != std::sregex_iterator(); ++m, ++objects) {
            const std::string file = (*m)[1].str() + "." + (*m)[2].str();
            const size_t offset = std::stoul((*m)[3].str(), nullptr, 16);
            const size_t size = std::stoul((*m)[4].str());
            const auto module = written.find("music/" + file);
            ASSERT_NE(module, written.end()) << file;
            const std::string& bytes = module->second;
            EXPECT_EQ(bytes.size(), size) << file;
            if ((*m)[2] == "s3m") {
                EXPECT_EQ(bytes.substr(44, 4), "SCRM") << file;
            } else {
                EXPECT_EQ(bytes.substr(0, 4), "IMPM") << file;
            }
            // The module is the package's bytes after the two leading bytes
            // and the size's compact index (one to five bytes), unchanged.
            bool whole = false;
            for (size_t skip = 3; skip <= 7 && !whole; ++skip)
                whole = package.compare(offset + skip, size, bytes) == 0;
            EXPECT_TRUE(whole) << file;
            expected["music/" + file] = bytes;
        }
        EXPECT_EQ(objects, std::stoul(count[1].str())) << name << ": " << lines;
    }
    EXPECT_EQ(at, std::string::npos);
    // Six packages, seven modules (Kran32 holds two), nothing else.
    EXPECT_EQ(expected.size(), 8u);
    EXPECT_EQ(written, expected);
}

} // namespace
