// The interrupting signals held back while a package's folder, a named
// temporary file or the temporary name of an unnamed one comes into being:
// run on twins of the program (raise_after.cpp) in which SIGTERM arrives
// the very moment the system call that makes it has returned. Held back,
// the signal is handled only once the tool has recorded what was made, and
// its handler removes it; the run ends by SIGTERM and leaves nothing of its
// own behind, the old file of an output name whole.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

TBytes Payload(size_t size, uint8_t seed) {
    TBytes bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 5 + seed);
    return bytes;
}

// Runs `program` with BROVASK_RAISE_AFTER set to `call`.
TRunResult RunRaising(const std::string& program, const std::string& call, const TScratch& dir,
                      const std::vector<std::string>& args) {
    setenv("BROVASK_PROGRAM", program.c_str(), 1);
    setenv("BROVASK_RAISE_AFTER", call.c_str(), 1);
    TRunResult r = RunTool(dir.Path, args);
    unsetenv("BROVASK_RAISE_AFTER");
    return r;
}

TEST(HeldSignals, NothingMadeIsLeftUnrecorded) {
    const TBytes package = BuildPackage(MusicPackageSpec(69, "it", {{"Tune", Payload(50, 1)}}));
    const std::string tune = AsString(Payload(50, 1));
    struct TCase {
        const char* Program;
        const char* Call;
        std::vector<std::string> Options;
        TFolder Before; // besides the package
        TFolder After;  // besides the package
    };
    const TCase cases[] = {
        // The package's folder, just made and still empty, is removed.
        {BROVASK_RAISING, "mkdirat", {"-p"}, {}, {}},
        {BROVASK_RAISING_NAMED, "mkdirat", {"-p"}, {}, {}},
        // The named temporary file, just created, is removed.
        {BROVASK_RAISING_NAMED, "openat", {}, {}, {}},
        {BROVASK_RAISING_NAMED, "openat", {}, {{"Tune.it", "old"}}, {{"Tune.it", "old"}}},
        // The unnamed file, complete and linked under a temporary name to
        // replace the old one: the rename is done before the signal is
        // handled, and no temporary name stays.
        {BROVASK_RAISING, "linkat", {}, {{"Tune.it", "old"}}, {{"Tune.it", tune}}},
    };
    for (const TCase& c : cases) {
        TScratch dir;
        dir.Write("Tune.umx", package);
        dir.Make(c.Before);
        std::vector<std::string> args = c.Options;
        args.push_back("Tune.umx");
        const TRunResult r = RunRaising(c.Program, c.Call, dir, args);
        EXPECT_EQ(r.TermSignal, SIGTERM) << c.Call << " " << c.Program;
        TFolder expected = c.After;
        expected["Tune.umx"] = AsString(package);
        EXPECT_EQ(dir.Tree(), expected) << c.Call << " " << c.Program;
    }
}

} // namespace
