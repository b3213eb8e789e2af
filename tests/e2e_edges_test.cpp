// Two edges that no other suite reaches: a run started with standard input
// closed, where the descriptors the tool opens begin at 0, and a sound
// export whose data offset is 0, where the package's own header lies.
#include "e2e_support.h"

#include <gtest/gtest.h>

namespace {

TBytes Payload(size_t size, uint8_t seed) {
    TBytes bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 11 + seed);
    return bytes;
}

// Some schedulers start a program with standard input closed; the first
// descriptor it opens is then 0: the package being read in a plain run, the
// output folder in a run with -d (the first open of a folder that is there,
// the open after making one that is not). Every run gives byte for byte the
// report and the files it gives with standard input open, and writes them.
TEST(ClosedInput, RunsAsWithItOpen) {
    const TBytes one = BuildPackage(MusicPackageSpec(69, "it", {{"Tune", Payload(30, 1)}}));
    const TBytes two = BuildPackage(MusicPackageSpec(69, "s3m", {{"Song", Payload(40, 2)}}));
    const TBytes sounds =
        BuildPackage(SoundPackageSpec(69, {{"Open", "Sound", "WAV", {}, Payload(20, 3)},
                                           {"Open", "Sound", "WAV", {}, Payload(21, 4)}}));
    struct TCase {
        std::vector<std::string> Args;
        std::string Written; // one of the files the run must write
    };
    const TCase cases[] = {
        {{"One.umx", "Two.umx"}, "Tune.it"},
        {{"-d", "out", "One.umx", "Two.umx"}, "out/Song.s3m"},
        {{"-d", "made/deep", "One.umx"}, "made/deep/Tune.it"},
        {{"-s", "-p", "Doors.uax", "One.umx"}, "Doors/Open.wav"},
    };
    for (const TCase& c : cases) {
        TFolder trees[2];
        std::string reports[2];
        for (int closed = 0; closed < 2; ++closed) {
            TScratch dir;
            dir.Write("One.umx", one);
            dir.Write("Two.umx", two);
            dir.Write("Doors.uax", sounds);
            dir.MakeDir("out");
            TRunOptions options;
            options.InputClosed = closed == 1;
            const TRunResult r = RunTool(dir.Path, c.Args, options);
            EXPECT_EQ(r.ExitStatus, 0) << c.Args[0];
            EXPECT_EQ(r.Stderr, "");
            reports[closed] = r.Stdout;
            trees[closed] = dir.Tree();
        }
        EXPECT_EQ(reports[1], reports[0]) << c.Args[0];
        EXPECT_EQ(trees[1], trees[0]) << c.Args[0];
        EXPECT_EQ(trees[1].count(c.Written), 1u) << c.Written;
    }
}

// A sound export whose data offset is 0 points at the package's header. The
// layouts are tried on those bytes as on any others: the signature's first
// byte (C1, or C2) reads as a negative name index, which no name table
// holds, so the line is "Corrupt package tables.", in place of the sound's
// Found line; an object too short for the index to end within it is
// "Error read file.". Either ends the package after the sounds before it,
// and nothing is written for it.
TEST(SoundAtOffsetZero, ReadsTheHeaderAsItsBytes) {
    struct TCase {
        uint16_t Version;
        int64_t Size; // of the export at offset 0
        bool OtherSignature;
        std::string Line;
    };
    const TCase cases[] = {
        {69, 36, false, "Corrupt package tables."},
        {127, 3, true, "Corrupt package tables."},
        {61, 36, false, "Corrupt package tables."},
        {69, 2, false, "Error read file."},
    };
    for (const TCase& c : cases) {
        TPackageSpec spec =
            SoundPackageSpec(c.Version, {{"Good", "Sound", "WAV", {}, Payload(20, 5)},
                                         {"Head", "Sound", "WAV", {}, {}}});
        TBuildExport& head = spec.Exports[1];
        head.Serial.clear();
        head.OverrideOffset = true;
        head.SerialOffset = 0;
        head.OverrideSize = true;
        head.SerialSize = c.Size;
        TPackageLayout at;
        TBytes package = BuildPackage(spec, &at);
        if (c.OtherSignature)
            package[0] = 0xC2;
        TScratch dir;
        dir.Write("Head.uax", package);
        const TRunResult r = RunBounded(dir.Path, {"-s", "Head.uax"});
        EXPECT_EQ(r.Stdout, Banner() + FileHeader("Head.uax", package.size()) + Report(package) +
                                Lines({SoundFound("Good.wav", at.SerialOffsets[0], 20),
                                       "  Extract...done.", c.Line}))
            << c.Version << " " << c.Size;
        EXPECT_EQ(dir.Contents(), (TFolder{{"Head.uax", AsString(package)},
                                           {"Good.wav", AsString(Payload(20, 5))}}));
    }
}

} // namespace
