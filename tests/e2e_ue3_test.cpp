// The engine's third generation end to end: the report of its header,
// SoundNodeWave sounds with -s (NAME.wav from the first block, NAME.ogg
// from the second), packages compressed with LZO1X, damaged and hostile
// ones, and the six real packages beside the project.
#include "e2e_support.h"
#include "package_builder_ue3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string ReadError = "Error read file.";
const std::string NotFound = "Not found \"Music\" object in this file.";
const std::string ExtractDone = "  Extract...done.";
const std::string UnknownLayout = "Unknown sound layout in this file.";
const std::string UnknownCompression = "Unknown compression in this file.";

std::string WaveFound(const std::string& file, uint32_t offset, size_t size) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%.4X", offset);
    return "Found \"SoundNodeWave\" object: \"" + file + "\" (Offset: " + hex +
           ", Size: " + std::to_string(size) + " bytes)";
}

// The report of a third generation's package as its layout says: the
// version, each set flag bit by its value, the counts and offsets.
std::vector<std::string> Ue3Report(const TUe3Spec& spec, const TUe3Layout& at) {
    std::vector<std::string> lines = {"Package ver.  : " + std::to_string(spec.Version),
                                      "Package flags :"};
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (spec.PackageFlags & bit) {
            char text[32];
            snprintf(text, sizeof text, "  Flag 0x%08X", bit);
            lines.push_back(text);
        }
    }
    lines.push_back("Name count   : " + std::to_string(spec.Names.size()) +
                    ", Name Table offset  : " + std::to_string(at.NameOffset));
    lines.push_back("Export count : " + std::to_string(spec.Exports.size()) +
                    ", Export Table offset: " + std::to_string(at.ExportOffset));
    lines.push_back("Import count : " + std::to_string(spec.Imports.size()) +
                    ", Import Table offset: " + std::to_string(at.ImportOffset));
    return lines;
}

std::string Head(const std::string& name, const TBytes& file, const TUe3Spec& spec,
                 const TUe3Layout& at) {
    return Banner() + FileHeader(name, file.size()) + Lines(Ue3Report(spec, at));
}

TBytes Samples(size_t count, uint8_t seed) {
    TBytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 5));
    return bytes;
}

TUe3Sound Wave(const std::string& name, const TBytes& wav, const TBytes& ogg, uint16_t version) {
    TUe3Sound sound;
    sound.Name = name;
    sound.Properties = Ue3SoundProperties(1, 22050);
    sound.Blocks = Ue3Blocks(version, wav, ogg);
    return sound;
}

size_t NameIndexOf(const TUe3Spec& spec, const std::string& name) {
    return static_cast<size_t>(std::find(spec.Names.begin(), spec.Names.end(), name) -
                               spec.Names.begin());
}

// The versions the builder writes: UT3's line, XCOM's, the last UDK's.
const uint16_t Versions[] = {512, 845, 868};

// ---------------------------------------------------------------------------
// Sounds of built packages

// Every property form around the versions where a bool's value shrinks to
// one byte (673) and a byte property gains its enum's name (633), names
// with numbers, groups, objects with only one of the two forms, both
// empty, and objects of other classes: each package compressed and not,
// one report line and one Found line per written form, the files byte for
// byte.
TEST(Ue3Sounds, EveryPropertyFormAndBothFormsComeOut) {
    const uint16_t versions[] = {512, 632, 633, 672, 673, 845, 868};
    for (uint16_t version : versions) {
        for (bool compressed : {false, true}) {
            std::vector<TUe3Property> properties = Ue3SoundProperties(2, 44100);
            properties.push_back({"bLoop", "BoolProperty", {}, 0});
            properties.push_back({"Volume", "ByteProperty", {3}});
            properties.push_back({"Location", "StructProperty", TBytes(12, 0x41)});
            properties.push_back({"Tags", "NameProperty", TBytes(8, 0), -1, 2});
            properties.push_back({"Path", "StrProperty", {4, 0, 0, 0, 'a', '/', 'b', 0}});
            const TBytes wav = WaveFile(22050, Samples(300, 1));
            const TBytes ogg = OggVorbisStream(2, 44100, Samples(200, 2));
            TUe3Sound both = Wave("Both", wav, ogg, version);
            both.Properties = properties;
            TUe3Sound numbered = Wave("Shot", {}, ogg, version);
            numbered.Number = 3;
            numbered.Group = "Weapons";
            TUe3Sound onlyWave = Wave("Raw", wav, {}, version);
            onlyWave.Group = "Weapons";
            TUe3Sound empty = Wave("Silent", {}, {}, version);
            TUe3Sound cue;
            cue.Name = "ShotCue";
            cue.Class = "SoundCue";
            cue.Data = Samples(40, 3);
            TUe3Spec spec = Ue3SoundPackageSpec(version, {cue, both, numbered, empty, onlyWave});
            spec.Compressed = compressed;
            spec.BlockSize = 0x100; // many blocks, so that sounds straddle them
            spec.ChunkSize = 0x400;
            TUe3Layout at;
            const TBytes file = BuildUe3Package(spec, &at);
            // Exports: the cue, Both, the group, Shot, Silent, Raw.
            TScratch dir;
            dir.Write("Sounds.upk", file);
            TRunResult r = RunBounded(dir.Path, {"-s", "Sounds.upk"});
            const std::string context =
                std::to_string(version) + (compressed ? " compressed" : " plain");
            EXPECT_EQ(
                r.Stdout,
                Head("Sounds.upk", file, spec, at) +
                    Lines({WaveFound("Both.wav", at.SerialOffsets[1], wav.size()), ExtractDone,
                           WaveFound("Both.ogg", at.SerialOffsets[1], ogg.size()), ExtractDone,
                           WaveFound("Shot_2.ogg", at.SerialOffsets[3], ogg.size()), ExtractDone,
                           WaveFound("Raw.wav", at.SerialOffsets[5], wav.size()), ExtractDone}))
                << context;
            EXPECT_EQ(dir.Contents(), (TFolder{{"Both.ogg", AsString(ogg)},
                                               {"Both.wav", AsString(wav)},
                                               {"Raw.wav", AsString(wav)},
                                               {"Shot_2.ogg", AsString(ogg)},
                                               {"Sounds.upk", AsString(file)}}))
                << context;
        }
    }
}

// Without -s a third generation's package has no music; neither has one
// whose first export is of class Music, since no real package shows how
// that generation lays music out; and a package whose every sound is empty
// has no sounds.
TEST(Ue3Sounds, PackagesWithoutSoundsFindNone) {
    const TBytes ogg = OggVorbisStream(1, 22050, Samples(50, 4));
    TUe3Sound music;
    music.Name = "Tune";
    music.Class = "Music";
    music.Data = Samples(64, 5);
    const struct {
        const char* What;
        std::vector<TUe3Sound> Sounds;
        std::vector<std::string> Args;
    } cases[] = {
        {"sounds without -s", {Wave("A", {}, ogg, 868)}, {"P.upk"}},
        {"music", {music}, {"P.upk"}},
        {"music with -s", {music}, {"-s", "P.upk"}},
        {"empty sounds", {Wave("A", {}, {}, 868), Wave("B", {}, {}, 868)}, {"-s", "P.upk"}},
    };
    for (const auto& c : cases) {
        TUe3Spec spec = Ue3SoundPackageSpec(868, c.Sounds);
        TUe3Layout at;
        const TBytes file = BuildUe3Package(spec, &at);
        TScratch dir;
        dir.Write("P.upk", file);
        TRunResult r = RunBounded(dir.Path, c.Args);
        EXPECT_EQ(r.Stdout, Head("P.upk", file, spec, at) + Lines({NotFound})) << c.What;
        EXPECT_EQ(dir.Contents().size(), 1u) << c.What;
    }
}

// -p puts a third generation's sounds into the package's folder, as for
// the other generations.
TEST(Ue3Sounds, ByPackageFolders) {
    const TBytes wav = WaveFile(8000, Samples(100, 6));
    const TBytes ogg = OggVorbisStream(1, 8000, Samples(60, 7));
    TUe3Spec spec = Ue3SoundPackageSpec(845, {Wave("Door", wav, ogg, 845)});
    spec.Compressed = true;
    TScratch dir;
    dir.Write("Doors.upk", BuildUe3Package(spec));
    TRunResult r = RunBounded(dir.Path, {"-s", "-p", "Doors.upk"});
    const TFolder tree = dir.Tree();
    EXPECT_EQ(tree.at("Doors/Door.wav"), AsString(wav)) << r.Stdout;
    EXPECT_EQ(tree.at("Doors/Door.ogg"), AsString(ogg));
    EXPECT_EQ(tree.size(), 4u); // the package, the folder, two files
}

// A block that is not where its offset says, that runs past its object,
// that says its bytes are stored elsewhere or compressed (flags), or whose
// count is not its size, is not the sound: the package ends with the
// layout's line, and not even the object's other, sound block is written.
TEST(Ue3Sounds, UnprovenBlocksWriteNothing) {
    const TBytes wav = WaveFile(8000, Samples(100, 8));
    const TBytes ogg = OggVorbisStream(1, 8000, Samples(60, 9));
    const struct {
        const char* What;
        size_t Block;
        TUe3Block Change;
    } cases[] = {
        {"wave's offset one later", 0, {wav, 0, -1, -1, 1}},
        {"ogg's offset one earlier", 1, {ogg, 0, -1, -1, -1}},
        {"ogg past its object", 1, {ogg, 0, 10000, 10000, 0}},
        {"wave stored elsewhere", 0, {wav, 0x1, -1, -1, 0}},
        {"ogg compressed", 1, {ogg, 0x10, -1, -1, 0}},
        {"count not the size", 1, {ogg, 0, 5, -1, 0}},
    };
    for (uint16_t version : Versions) {
        for (const auto& c : cases) {
            TUe3Sound good = Wave("Good", wav, ogg, version);
            TUe3Sound bad = Wave("Bad", wav, ogg, version);
            bad.Blocks[c.Block] = c.Change;
            TUe3Spec spec = Ue3SoundPackageSpec(version, {good, bad});
            TUe3Layout at;
            const TBytes file = BuildUe3Package(spec, &at);
            TScratch dir;
            dir.Write("P.upk", file);
            TRunResult r = RunBounded(dir.Path, {"-s", "P.upk"});
            EXPECT_EQ(r.Stdout, Head("P.upk", file, spec, at) +
                                    Lines({WaveFound("Good.wav", at.SerialOffsets[0], wav.size()),
                                           ExtractDone,
                                           WaveFound("Good.ogg", at.SerialOffsets[0], ogg.size()),
                                           ExtractDone, UnknownLayout}))
                << version << " " << c.What;
            EXPECT_EQ(dir.Contents().size(), 3u) << version << " " << c.What;
        }
    }
}

// Objects cut short: inside the properties, a property whose size runs
// past the object, an offset outside the file. Each ends the package with
// the read error and writes nothing.
TEST(Ue3Sounds, ObjectsCutShortAreReadErrors) {
    const TBytes ogg = OggVorbisStream(1, 8000, Samples(60, 10));
    for (int what = 0; what < 3; ++what) {
        TUe3Spec spec = Ue3SoundPackageSpec(868, {Wave("A", {}, ogg, 868)});
        TUe3Export& e = spec.Exports[0];
        if (what == 0)
            e.SerialSize = 20;
        else if (what == 1)
            PutU32(e.Serial, 4 + 16, 0x7FFFFFFF); // the first property's size
        TUe3Layout at;
        TBytes file = BuildUe3Package(spec, &at);
        if (what == 2)
            PutU32(file, at.ExportOffset + 36, static_cast<uint32_t>(file.size()) + 100);
        TScratch dir;
        dir.Write("P.upk", file);
        TRunResult r = RunBounded(dir.Path, {"-s", "P.upk"});
        EXPECT_EQ(r.Stdout, Head("P.upk", file, spec, at) + Lines({ReadError})) << what;
        EXPECT_EQ(dir.Contents().size(), 1u) << what;
    }
}

// Names stored in UTF-16 read as bytes: each unit below 0x100 as itself,
// each above it as '?' (which a file name may hold on Linux).
TEST(Ue3Sounds, WideNamesReadAsBytes) {
    const TBytes ogg = OggVorbisStream(1, 8000, Samples(40, 15));
    TUe3Spec spec =
        Ue3SoundPackageSpec(868, {Wave("Wide", {}, ogg, 868), Wave("Pi", {}, ogg, 868)});
    spec.WideNames = true;
    spec.WideUnits = {{static_cast<uint32_t>(NameIndexOf(spec, "Pi")), 1, 0x03C0}};
    TUe3Layout at;
    const TBytes file = BuildUe3Package(spec, &at);
    TScratch dir;
    dir.Write("P.upk", file);
    TRunResult r = RunBounded(dir.Path, {"-s", "P.upk"});
    EXPECT_EQ(r.Stdout,
              Head("P.upk", file, spec, at) +
                  Lines({WaveFound("Wide.ogg", at.SerialOffsets[0], ogg.size()), ExtractDone,
                         WaveFound("P?.ogg", at.SerialOffsets[1], ogg.size()),
                         WindowsBuild() ? "  Extract..." : ExtractDone}) +
                  (WindowsBuild() ? Lines({"Error create file."}) : ""));
}

// A third generation's header that does not read whole (the file ends in
// the folder name, in the generations, in the chunk table) gives the lines
// the first generations' reading of its 36 bytes gives, then the read
// error.
TEST(Ue3Sounds, CutHeadersReportAsBefore) {
    TUe3Spec spec = Ue3SoundPackageSpec(845, {Wave("A", {}, {1, 2, 3}, 845)});
    spec.Compressed = true;
    TUe3Layout at;
    const TBytes whole = BuildUe3Package(spec, &at);
    for (size_t cut : {size_t{38}, size_t{80}, size_t{at.ChunkTableOffset + 8}}) {
        const TBytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        TScratch dir;
        dir.Write("P.upk", file);
        TRunResult r = RunBounded(dir.Path, {"-s", "P.upk"});
        EXPECT_EQ(r.Stdout, Banner() + FileHeader("P.upk", cut) + Report(file) + Lines({ReadError}))
            << cut;
    }
}

// ---------------------------------------------------------------------------
// Compressed packages

// A sound of 48 MiB of silence compresses to a small file; the tool
// decompresses it a block at a time, and its memory stays far below the
// sound's size.
TEST(Ue3Compressed, LargeSoundInLittleMemory) {
    const size_t samples = size_t{48} << 20;
    TScratch dir;
    // Built by a child process: what the test holds when it starts the
    // program counts in the program's peak memory, and under the sanitizers
    // freed memory stays held.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TUe3Spec spec = Ue3SoundPackageSpec(
            868, {Wave("Big", WaveFile(44100, TBytes(samples, 0x80)), {}, 868)});
        spec.Compressed = true;
        TUe3Layout at;
        const TBytes file = BuildUe3Package(spec, &at);
        dir.Write("Big.upk", file);
        dir.Write("head.txt", Head("Big.upk", file, spec, at) +
                                  Lines({WaveFound("Big.wav", at.SerialOffsets[0], samples + 44),
                                         ExtractDone}));
        _exit(file.size() < (1u << 20) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string head = dir.Contents().at("head.txt");
    unlink(dir.At("head.txt").c_str());
    TRunResult r = RunBounded(dir.Path, {"-s", "Big.upk"});
    EXPECT_EQ(r.Stdout, head);
    if (!UnderRunner()) {
        EXPECT_LT(r.PeakMemoryKiB, 24 * 1024) << "the whole sound was held in memory";
    }
    EXPECT_TRUE(dir.Contents().at("Big.wav") == AsString(WaveFile(44100, TBytes(samples, 0x80))));
}

// Damaged compressed packages, each after its report: a file cut inside a
// chunk, a garbled block, a head whose blocks claim more than its block
// size, a chunk table pointing past the file or into the header, chunks
// whose uncompressed ranges overlap. Nothing is written.
TEST(Ue3Compressed, DamagedChunksAreReadErrors) {
    const TBytes wav = WaveFile(8000, Samples(3000, 11));
    const TBytes ogg = OggVorbisStream(1, 8000, Samples(3000, 12));
    for (uint16_t version : Versions) {
        TUe3Spec spec = Ue3SoundPackageSpec(version, {Wave("A", wav, ogg, version)});
        spec.Compressed = true;
        spec.BlockSize = 0x800;
        spec.ChunkSize = 0x1000;
        TUe3Layout at;
        const TBytes good = BuildUe3Package(spec, &at);
        ASSERT_GE(at.Chunks.size(), 2u);
        const TUe3Chunk& first = at.Chunks[0];
        const TUe3Chunk& last = at.Chunks.back();
        const size_t entry = at.ChunkTableOffset;
        const struct {
            const char* What;
            std::function<void(TBytes&)> Damage;
        } cases[] = {
            {"cut inside the last chunk",
             [&](TBytes& f) { f.resize(last.CompressedOffset + last.CompressedSize / 2); }},
            {"garbled block",
             [&](TBytes& f) {
                 // The first chunk's first block, after the two blocks' sizes.
                 for (size_t i = 0; i < 64; ++i)
                     f[first.CompressedOffset + 32 + i] ^= 0x5A;
             }},
            {"block size below the blocks'",
             [&](TBytes& f) { PutU32(f, first.CompressedOffset + 4, 0x400); }},
            {"block size past the largest",
             [&](TBytes& f) { PutU32(f, first.CompressedOffset + 4, 0x100000); }},
            {"a block does not make its size",
             [&](TBytes& f) {
                 // One byte moves from the second block to the first: the
                 // sums still hold, the blocks do not decode to them.
                 PutU32(f, first.CompressedOffset + 20, GetU32(f, first.CompressedOffset + 20) + 1);
                 PutU32(f, first.CompressedOffset + 28, GetU32(f, first.CompressedOffset + 28) - 1);
             }},
            {"chunk past the file",
             [&](TBytes& f) { PutU32(f, entry + 16 + 8, static_cast<uint32_t>(f.size())); }},
            {"chunk inside the header", [&](TBytes& f) { PutU32(f, entry + 8, 16); }},
            {"chunks overlapping",
             [&](TBytes& f) { PutU32(f, entry + 16, first.UncompressedOffset); }},
            {"head's signature", [&](TBytes& f) { f[first.CompressedOffset] ^= 1; }},
        };
        for (const auto& c : cases) {
            TBytes file = good;
            c.Damage(file);
            TScratch dir;
            dir.Write("P.upk", file);
            TRunResult r = RunBounded(dir.Path, {"-s", "P.upk"});
            EXPECT_EQ(r.Stdout, Head("P.upk", file, spec, at) + Lines({ReadError}))
                << version << " " << c.What;
            EXPECT_EQ(dir.Contents().size(), 1u) << version << " " << c.What;
        }
    }
}

// Compression flags other than LZO's (zlib 1, LZX 4, both), and chunks
// without a flag: the report, then the new line, and nothing more read.
TEST(Ue3Compressed, OtherCompressionsAreUnknown) {
    const TBytes ogg = OggVorbisStream(1, 8000, Samples(100, 13));
    const struct {
        bool Compressed;
        int64_t Flags;
    } cases[] = {{false, 1}, {true, 1}, {true, 4}, {true, 6}, {true, 0}};
    for (const auto& c : cases) {
        TUe3Spec spec = Ue3SoundPackageSpec(868, {Wave("A", {}, ogg, 868)});
        spec.Compressed = c.Compressed;
        spec.CompressionFlags = c.Flags;
        TUe3Layout at;
        const TBytes file = BuildUe3Package(spec, &at);
        TScratch dir;
        dir.Write("P.upk", file);
        TRunResult r = RunBounded(dir.Path, {"-s", "P.upk"});
        EXPECT_EQ(r.Stdout, Head("P.upk", file, spec, at) + Lines({UnknownCompression})) << c.Flags;
        EXPECT_EQ(dir.Contents().size(), 1u);
    }
}

// Exports that all name one large object of a compressed package cannot
// make the tool decompress it without end: the package's decompressions
// are bounded by its decompressed size, and the run ends with a read
// error once they are spent.
TEST(Ue3Compressed, SharedObjectsSpendTheBudget) {
    const TBytes wav = WaveFile(8000, Samples(1u << 20, 14));
    TUe3Spec spec = Ue3SoundPackageSpec(868, {Wave("A", wav, {}, 868)});
    spec.Compressed = true;
    TUe3Export again = spec.Exports[0];
    again.Serial.clear();
    again.BlockOffsetFields.clear();
    again.OverrideOffset = true;
    again.SerialSize = static_cast<int64_t>(spec.Exports[0].Serial.size());
    spec.Exports.insert(spec.Exports.end(), 200, again);
    // The tables' size places the object; the copies point at it.
    TUe3Layout at;
    BuildUe3Package(spec, &at);
    for (size_t n = 1; n < spec.Exports.size(); ++n)
        spec.Exports[n].SerialOffset = static_cast<int32_t>(at.SerialOffsets[0]);
    const TBytes file = BuildUe3Package(spec, &at);
    TScratch dir;
    dir.Write("P.upk", file);
    TRunResult r = RunBounded(dir.Path, {"-s", "P.upk"});
    // The copies that were made before the budget ran out each replaced the
    // last; the run's last line counts them after the package's error.
    const std::string replaced = "Files of this run replaced by later objects of the same name: ";
    const size_t last = r.Stdout.rfind(replaced);
    ASSERT_NE(last, std::string::npos);
    r.Stdout.erase(last);
    const std::string end = Lines({ReadError});
    ASSERT_GE(r.Stdout.size(), end.size());
    EXPECT_EQ(r.Stdout.substr(r.Stdout.size() - end.size()), end);
    EXPECT_TRUE(dir.Contents().at("A.wav") == AsString(wav));
}

// ---------------------------------------------------------------------------
// The real packages beside the project

struct TRealUe3 {
    std::string Name; // under real-ue3/
    size_t Waves;     // .wav files written
    size_t Oggs;      // .ogg files written
    uint8_t Channels; // of every sound of the package
    uint32_t Rate;
    uint64_t Digest; // of the files written (FilesDigest)
};

std::string RealFolder() {
    return std::string(BROVASK_SOURCE_DIR) + "/../shared/fixtures/real-ue3";
}

// The digests below (FilesDigest) were taken by a small reader of our own,
// written apart from this tool, that decompressed the two compressed
// packages with liblzo2.

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

uint32_t Le32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

// Whether `bytes` are a whole RIFF WAVE file.
bool WholeWave(const std::string& bytes) {
    return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 &&
           bytes.compare(8, 4, "WAVE") == 0 && Le32At(bytes, 4) + uint64_t{8} == bytes.size();
}

// Whether `bytes` begin with an Ogg page that starts a stream and whose
// one packet is Vorbis's identification header of `channels` and `rate`.
bool VorbisStart(const std::string& bytes, uint8_t channels, uint32_t rate) {
    if (bytes.size() < 28 || bytes.compare(0, 4, "OggS") != 0 || (bytes[5] & 0x02) == 0)
        return false;
    const size_t segments = static_cast<uint8_t>(bytes[26]);
    const size_t packet = 27 + segments;
    return bytes.size() >= packet + 16 && bytes.compare(packet, 7, "\x01vorbis") == 0 &&
           static_cast<uint8_t>(bytes[packet + 11]) == channels &&
           Le32At(bytes, packet + 12) == rate;
}

// Every sound of the six real packages comes out byte for byte: each
// .wav a whole RIFF WAVE, each .ogg an Ogg Vorbis stream of the object's
// channels and rate; with -p in the package's folder; without -s none.
TEST(RealUe3, EverySoundComesOutWhole) {
    DIR* d = opendir(RealFolder().c_str());
    if (d == nullptr)
        GTEST_SKIP() << "no real packages beside the project (" << RealFolder() << ")";
    closedir(d);
    const TRealUe3 packages[] = {
        {"A_Weapon_Pistol.upk", 1, 1, 1, 44100, 0xF34D5DC670EE5FFFu},
        {"DM-FirstMap_2_LOC_int.upk", 0, 1, 2, 27700, 0xB6173FFB20B68F6Du},
        {"EngineSounds.upk", 0, 1, 1, 44100, 0xBB41A22285883E8Cu},
        {"EngineSounds_820.upk", 1, 1, 1, 44100, 0x161718CC4C34FBECu},
        {"FemaleVoice1_SouthAfrican_SF.upk", 0, 3, 1, 22050, 0xEE0513012EFC861Cu},
        {"MutatH0r_Content.upk", 3, 3, 2, 44100, 0x0B72E732EB8D4128u},
    };
    for (const TRealUe3& p : packages) {
        const std::string path = RealFolder() + "/" + p.Name;
        TScratch dir;
        TRunResult r = RunBounded(dir.Path, {"-s", path});
        EXPECT_EQ(Count(r.Stdout, "\nFound \"SoundNodeWave\" object: \""), p.Waves + p.Oggs)
            << p.Name;
        EXPECT_EQ(Count(r.Stdout, "\n" + ExtractDone + "\r\n"), p.Waves + p.Oggs) << p.Name;
        const TFolder files = dir.Contents();
        size_t waves = 0, oggs = 0;
        for (const auto& [name, bytes] : files) {
            if (name.size() > 4 && name.substr(name.size() - 4) == ".wav") {
                ++waves;
                EXPECT_TRUE(WholeWave(bytes)) << p.Name << ": " << name;
            } else {
                ++oggs;
                EXPECT_TRUE(VorbisStart(bytes, p.Channels, p.Rate)) << p.Name << ": " << name;
            }
        }
        EXPECT_EQ(waves, p.Waves) << p.Name;
        EXPECT_EQ(oggs, p.Oggs) << p.Name;
        EXPECT_EQ(FilesDigest(files), p.Digest) << p.Name;

        // With -p every file of the flat run lies in the package's folder
        // or in the folder of its groups there, the same bytes.
        TScratch folders;
        RunBounded(folders.Path, {"-s", "-p", path});
        const std::string folder = p.Name.substr(0, p.Name.size() - 4) + "/";
        size_t placed = 0;
        for (const auto& [where, bytes] : folders.Tree()) {
            if (bytes == "<dir>")
                continue;
            ++placed;
            ASSERT_EQ(where.rfind(folder, 0), 0u) << where;
            const auto flat = files.find(where.substr(where.rfind('/') + 1));
            EXPECT_TRUE(flat != files.end() && flat->second == bytes) << where;
        }
        EXPECT_EQ(placed, files.size()) << p.Name;

        TScratch plain;
        r = RunBounded(plain.Path, {path});
        EXPECT_EQ(r.Stdout.substr(r.Stdout.size() - NotFound.size() - 2), NotFound + "\r\n")
            << p.Name;
        EXPECT_EQ(r.Stdout.find("Found"), std::string::npos) << p.Name;
        EXPECT_TRUE(plain.Contents().empty()) << p.Name;
    }
}

// The whole report of a compressed and an uncompressed real package: the
// offsets are those of the decompressed package, the flags by their values.
TEST(RealUe3, ReportsTellTheHeader) {
    DIR* d = opendir(RealFolder().c_str());
    if (d == nullptr)
        GTEST_SKIP() << "no real packages beside the project (" << RealFolder() << ")";
    closedir(d);
    TScratch dir;
    TRunResult r = RunBounded(dir.Path, {"-s", RealFolder() + "/FemaleVoice1_SouthAfrican_SF.upk",
                                         RealFolder() + "/EngineSounds.upk"});
    EXPECT_EQ(r.Stdout,
              Banner() + FileHeader("FemaleVoice1_SouthAfrican_SF.upk", 16921) +
                  Lines({"Package ver.  : 845", "Package flags :", "  Flag 0x00000001",
                         "  Flag 0x00000008", "  Flag 0x00080000", "  Flag 0x00800000",
                         "  Flag 0x02000000", "Name count   : 42, Name Table offset  : 129",
                         "Export count : 9, Export Table offset: 1465",
                         "Import count : 9, Import Table offset: 1213",
                         WaveFound("SF01Moving11.ogg", 0x09D9, 7192), ExtractDone,
                         WaveFound("SF01Moving12.ogg", 0x2751, 7172), ExtractDone,
                         WaveFound("SF01Moving13.ogg", 0x44B5, 8202), ExtractDone}) +
                  FileHeader("EngineSounds.upk", 7405) +
                  Lines({"Package ver.  : 868", "Package flags :", "  Flag 0x00000001",
                         "  Flag 0x20000000", "Name count   : 14, Name Table offset  : 129",
                         "Export count : 1, Export Table offset: 495",
                         "Import count : 2, Import Table offset: 439",
                         WaveFound("WhiteNoise.ogg", 0x0237, 6602), ExtractDone}));
}

} // namespace
