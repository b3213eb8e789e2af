// Writes the benchmark corpora with the test package builder, the same
// bytes on every run and every platform:
//
//   make_corpus music DIR [OBJECTS]
//                           200 music packages of 1 to 3 objects, each
//                           package 50 KB to 2 MB of pseudo-random payload;
//                           OBJECTS, when given, gets a line per object:
//                           its package's bare name, where its data starts,
//                           the data's size and the file the tool writes it
//                           to (for the benchmark's reference copier)
//   make_corpus tables DIR  50 packages that are not music, each with 20,000
//                           names, 1,000 imports and 10,000 exports
//   make_corpus names DIR   2 packages of 4 MiB of the smallest names: empty
//                           ones of 5 bytes (zero-terminated) and one-letter
//                           ones of 7 bytes (length form), the worst case for
//                           memory per table byte
//   make_corpus sounds SOURCE DIR COPIES
//                           COPIES copies of each package of sounds (*.uax)
//                           in SOURCE and its subfolders, named after it
//                           with a number (say
//                           DMatch-007.uax); in copy k the first two letters
//                           of every sound's name are k in two digits, so
//                           that the sounds of all copies have names of
//                           their own, as the sounds of a game's packages
//                           have, and none replaces another
//   make_corpus game DIR    a game's sounds, as the page's benchmark drops
//                           them (bench/web-game-bench.mjs): 46 sound
//                           packages of 50 sounds each, 2,300 in all, laid
//                           out as UT2004's (version 127), each a
//                           WAV file of 1 to 16 KB named after what it is
//                           (Door, Step ...), its package and its place, so
//                           that no two share a name
//   make_corpus ue3 DIR     the third generation's sounds: DIR/compressed/
//                           holds 32 packages (version 868) of SoundNodeWave
//                           objects, compressed with LZO1X in chunks, and
//                           DIR/plain/ the same packages uncompressed. 30
//                           packages hold 50 sounds each (a WAV of 2 to 24 KB
//                           and an Ogg Vorbis stream of 1 to 12 KB), 2 hold
//                           120 larger ones (40 to 120 KB and 20 to 60 KB),
//                           each named after what it is, its package and its
//                           place, so that no two share a name. Each folder
//                           gets a corpus.txt of its own (see MakeUe3)
//
// DIR is created if needed. Besides the packages it gets corpus.txt, lines
// of "key value" that the benchmark script reads: the number of files, their
// bytes, the bytes of their name, import and export tables (all, and those of
// the largest package), the number of music objects, their bytes, and the
// size of the largest one.
//
// The random numbers come from a fixed-seed SplitMix64 of our own
// (split_mix.h), since the standard library's distributions may differ
// between implementations.
#include "package_builder.h"
#include "package_builder_ue3.h"
#include "package_reader.h"
#include "sound_object.h"
#include "split_mix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct TCorpusTotals {
    uint64_t Files = 0;
    uint64_t Bytes = 0;
    uint64_t TableBytes = 0;
    uint64_t LargestTableBytes = 0;
    uint64_t LargestObject = 0;
    uint64_t Objects = 0;     // music objects, each extracted to a file
    uint64_t ObjectBytes = 0; // the bytes of their data
};

bool WriteFile(const std::filesystem::path& path, const TBytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Adds one package to the totals. The builder puts the objects' data right
// after the header and the three tables after it, up to the end of the file.
void Count(TCorpusTotals& totals, const TBytes& bytes, const TPackageLayout& layout) {
    uint64_t tables = bytes.size() - layout.NameOffset;
    totals.Files += 1;
    totals.Bytes += bytes.size();
    totals.TableBytes += tables;
    totals.LargestTableBytes = std::max(totals.LargestTableBytes, tables);
}

std::string Numbered(const char* stem, uint64_t n, int width) {
    char text[64];
    snprintf(text, sizeof text, "%s%0*llu", stem, width, static_cast<unsigned long long>(n));
    return text;
}

bool MakeMusic(const std::filesystem::path& dir, TCorpusTotals& totals, std::ostream* objectList) {
    TRandom random{0x7E55A121u};
    const char* extensions[] = {"it", "s3m", "xm", "mod"};
    const uint16_t versions[] = {61, 62, 68, 69};
    for (uint64_t n = 0; n < 200; ++n) {
        std::string stem = Numbered("Song", n, 3);
        size_t objects = static_cast<size_t>(random.Between(1, 3));
        uint64_t total = random.Between(50'000, 2'000'000);
        std::vector<TMusicObject> music;
        for (size_t i = 0; i < objects; ++i) {
            // The package's bytes are shared out evenly among its objects.
            uint64_t share = total / objects + (i + 1 == objects ? total % objects : 0);
            TMusicObject object;
            object.Name = stem + "_" + std::to_string(i);
            object.Payload.resize(static_cast<size_t>(share));
            for (size_t at = 0; at < object.Payload.size(); at += 8) {
                uint64_t word = random.Next();
                for (size_t b = 0; b < 8 && at + b < object.Payload.size(); ++b)
                    object.Payload[at + b] = static_cast<uint8_t>(word >> (8 * b));
            }
            totals.LargestObject = std::max(totals.LargestObject, share);
            totals.Objects += 1;
            totals.ObjectBytes += share;
            music.push_back(std::move(object));
        }
        uint16_t version = versions[random.Between(0, 3)];
        const char* extension = extensions[random.Between(0, 3)];
        TPackageLayout layout;
        TBytes bytes = BuildPackage(MusicPackageSpec(version, extension, music), &layout);
        Count(totals, bytes, layout);
        for (size_t i = 0; objectList != nullptr && i < objects; ++i) {
            // The data follows the leading bytes and the size.
            size_t size = music[i].Payload.size();
            uint64_t start = layout.SerialOffsets[i] + (version > 61 ? 6u : 2u) +
                             CompactIndex(static_cast<int32_t>(size)).size();
            *objectList << stem << ".umx " << start << " " << size << " " << music[i].Name << "."
                        << extension << "\n";
        }
        if (!WriteFile(dir / (stem + ".umx"), bytes))
            return false;
    }
    return true;
}

// A name such as a code or texture package holds: 3 to 30 letters, digits
// and underscores, so that some fit a short string and some do not.
std::string RandomName(TRandom& random) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    size_t length = static_cast<size_t>(random.Between(3, 30));
    std::string name;
    name.push_back(letters[random.Between(26, 51)]);
    while (name.size() < length)
        name.push_back(letters[random.Between(0, sizeof letters - 2)]);
    return name;
}

bool MakeTables(const std::filesystem::path& dir, TCorpusTotals& totals) {
    TRandom random{0x7AB1E5u};
    constexpr int32_t NameCount = 20'000;
    constexpr int32_t ImportCount = 1'000;
    constexpr int32_t ExportCount = 10'000;
    for (uint64_t n = 0; n < 50; ++n) {
        TPackageSpec spec;
        // Every fifth package has the older zero-terminated names.
        spec.Version = n % 5 == 4 ? 61 : 69;
        spec.Names = {"None", "Core", "Engine", "Class", "Texture"};
        while (spec.Names.size() < static_cast<size_t>(NameCount))
            spec.Names.push_back(RandomName(random));
        auto anyName = [&] { return static_cast<int32_t>(random.Between(0, NameCount - 1)); };

        // Import 0 is the class Texture, so the first export is no music.
        spec.Imports.push_back({1, 3, 0, 4});
        while (spec.Imports.size() < static_cast<size_t>(ImportCount))
            spec.Imports.push_back(
                {anyName(), anyName(), -static_cast<int32_t>(random.Between(1, 50)), anyName()});
        for (int32_t i = 0; i < ExportCount; ++i) {
            TBuildExport e;
            e.ClassIndex = i == 0 ? -1 : -static_cast<int32_t>(random.Between(1, ImportCount));
            e.SuperIndex = static_cast<int32_t>(random.Between(0, 200));
            e.PackageIndex = static_cast<int32_t>(random.Between(0, ExportCount));
            e.ObjectName = anyName();
            e.ObjectFlags = static_cast<int32_t>(random.Next() & 0x7FFFFFFF);
            e.SerialSize = static_cast<int64_t>(random.Between(0, 1'000'000));
            e.OverrideOffset = true;
            e.SerialOffset = static_cast<int32_t>(random.Between(36, 60'000'000));
            spec.Exports.push_back(e);
        }
        TPackageLayout layout;
        TBytes bytes = BuildPackage(spec, &layout);
        Count(totals, bytes, layout);
        if (!WriteFile(dir / (Numbered("Code", n, 2) + ".u"), bytes))
            return false;
    }
    return true;
}

bool MakeNames(const std::filesystem::path& dir, TCorpusTotals& totals) {
    struct TKind {
        const char* File;
        uint16_t Version;
        const char* Name;
        uint64_t BytesEach;
    };
    for (TKind kind : {TKind{"Empty.u", 61, "", 5}, TKind{"Letters.u", 69, "a", 7}}) {
        TPackageSpec spec;
        spec.Version = kind.Version;
        spec.Names.assign(static_cast<size_t>((4u << 20) / kind.BytesEach), kind.Name);
        TPackageLayout layout;
        TBytes bytes = BuildPackage(spec, &layout);
        Count(totals, bytes, layout);
        if (!WriteFile(dir / kind.File, bytes))
            return false;
    }
    return true;
}

bool ReadWhole(const std::filesystem::path& path, TBytes& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

// Where each entry of a package's name table starts in the file, read with
// the tool's own rules for the two name forms.
std::vector<size_t> NamePositions(const TBytes& bytes, const TPackageHeader& header) {
    std::vector<size_t> positions;
    size_t at = header.NameOffset;
    for (uint32_t i = 0; i < header.NameCount && at < bytes.size(); ++i) {
        positions.push_back(at);
        if (header.Version >= FirstVersionWithNameLength) {
            at += size_t{1} + bytes[at] + 4;
        } else {
            while (at < bytes.size() && bytes[at] != 0)
                ++at;
            at += 1 + 4;
        }
    }
    return positions;
}

bool MakeSounds(const std::filesystem::path& source, const std::filesystem::path& dir,
                unsigned copies, TCorpusTotals& totals) {
    std::vector<std::filesystem::path> packages;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source))
        if (entry.is_regular_file() && entry.path().extension() == ".uax")
            packages.push_back(entry.path());
    std::sort(packages.begin(), packages.end());
    for (const std::filesystem::path& path : packages) {
        TPackageFile file;
        TPackageTables tables;
        TBytes bytes;
        if (!OpenPackage(file, path.string()) || !ReadWhole(path, bytes))
            return false;
        bool read = ReadPackageHeader(file, tables.Header) == TOutcome::Done &&
                    ReadNameTable(file, tables.Header, tables.Names) == TOutcome::Done &&
                    ReadExportTable(file, tables.Header, tables.Exports) == TOutcome::Done &&
                    ReadImportTable(file, tables.Header, tables.Imports) == TOutcome::Done;
        ClosePackage(file);
        if (!read)
            return false;
        // The name-table entries that name a sound, and where their text
        // starts in the file.
        std::vector<size_t> positions = NamePositions(bytes, tables.Header);
        std::vector<size_t> soundNames;
        for (size_t i = 0; i < EntryCount(tables.Exports); ++i) {
            std::string_view className;
            int32_t name = EntryAt(tables.Exports, i).ObjectName;
            if (ResolveClassName(tables, i, className) == TOutcome::Done &&
                className == SoundClassName && name >= 0 &&
                static_cast<size_t>(name) < positions.size())
                soundNames.push_back(positions[static_cast<size_t>(name)] +
                                     (tables.Header.Version >= FirstVersionWithNameLength ? 1 : 0));
        }
        for (unsigned k = 1; k <= copies; ++k) {
            TBytes copy = bytes;
            for (size_t at : soundNames)
                for (size_t d = 0; d < 2 && at + d < copy.size() && copy[at + d] != 0; ++d)
                    copy[at + d] = static_cast<uint8_t>('0' + (d == 0 ? k / 10 % 10 : k % 10));
            totals.Files += 1;
            totals.Bytes += copy.size();
            if (!WriteFile(dir /
                               Numbered((path.stem().string() + "-").c_str(), k, 3).append(".uax"),
                           copy))
                return false;
        }
    }
    return !packages.empty();
}

// A RIFF WAVE file of 8-bit mono PCM at 11,025 samples a second, whose
// samples are pseudo-random: its header and data as a sound holds them.
TBytes RandomWave(TRandom& random, size_t samples) {
    TBytes noise;
    for (size_t i = 0; i < samples; ++i)
        noise.push_back(static_cast<uint8_t>(random.Next()));
    return WaveFile(11025, noise);
}

bool MakeGame(const std::filesystem::path& dir, TCorpusTotals& totals) {
    TRandom random{0x6A3E5u};
    static const char* const kinds[] = {"Door",   "Step",  "Shot", "Reload", "Explosion",
                                        "Pickup", "Voice", "Hit",  "Switch", "Ambient"};
    constexpr int Packages = 46;
    constexpr int SoundsEach = 50;
    for (int n = 0; n < Packages; ++n) {
        std::vector<TSoundExport> sounds;
        for (int i = 0; i < SoundsEach; ++i) {
            char name[64];
            snprintf(name, sizeof name, "%s_%02d_%02d", kinds[(n + i) % 10], n, i);
            TSoundExport sound;
            sound.Name = name;
            sound.Layout = TSoundLayout::ValueAfterFileType;
            sound.Data = RandomWave(random, static_cast<size_t>(random.Between(1'000, 16'000)));
            totals.Objects += 1;
            totals.ObjectBytes += sound.Data.size();
            totals.LargestObject = std::max<uint64_t>(totals.LargestObject, sound.Data.size());
            sounds.push_back(std::move(sound));
        }
        TPackageLayout layout;
        TBytes bytes = BuildPackage(SoundPackageSpec(127, sounds), &layout);
        Count(totals, bytes, layout);
        if (!WriteFile(dir / (Numbered("Sounds", static_cast<uint64_t>(n), 2) + ".uax"), bytes))
            return false;
    }
    return true;
}

// 8-bit PCM as a game's sound holds it: a note that fades out, with a
// little noise, after a stretch of silence (the value 128).
TBytes FadingNote(TRandom& random, size_t samples) {
    TBytes pcm(samples, 128);
    const size_t silence = static_cast<size_t>(random.Between(0, samples / 4));
    const double step =
        2 * 3.14159265358979 * static_cast<double>(random.Between(200, 900)) / 22050;
    const double loudness = static_cast<double>(random.Between(20, 120));
    for (size_t i = silence; i < samples; ++i) {
        const double fade = 1.0 - static_cast<double>(i - silence) / static_cast<double>(samples);
        const double value = 128 + loudness * fade * std::sin(step * static_cast<double>(i)) +
                             static_cast<double>(random.Between(0, 6)) - 3;
        pcm[i] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
    }
    return pcm;
}

// The third generation's corpus, compressed and not: see the top of the
// file. Each folder's corpus.txt holds, besides the files and their bytes,
// the sounds, the files the tool writes of them and their bytes, the
// largest of those files, the most bytes of a package besides its sounds'
// blocks, and the largest package's decompressed size.
bool MakeUe3(const std::filesystem::path& dir) {
    static const char* const kinds[] = {"Door",   "Step",  "Shot", "Reload", "Explosion",
                                        "Pickup", "Voice", "Hit",  "Switch", "Ambient"};
    constexpr uint32_t Rate = 22050;
    TRandom random{0x0E3C0u};
    uint64_t sounds = 0;
    uint64_t outputs = 0;
    uint64_t outputBytes = 0;
    uint64_t largestOutput = 0;
    uint64_t largestOther = 0;
    uint64_t largestPackage = 0;
    uint64_t fileCount = 0;
    uint64_t compressedBytes = 0;
    uint64_t plainBytes = 0;
    std::error_code error;
    std::filesystem::create_directories(dir / "compressed", error);
    std::filesystem::create_directories(dir / "plain", error);
    for (uint64_t n = 0; n < 32; ++n) {
        const bool large = n >= 30;
        const uint64_t count = large ? 120 : 50;
        std::vector<TUe3Sound> ue3Sounds;
        uint64_t blockBytes = 0;
        for (uint64_t i = 0; i < count; ++i) {
            const auto waveSamples = static_cast<size_t>(large ? random.Between(40'000, 120'000)
                                                               : random.Between(2'000, 24'000));
            const auto oggBytes = static_cast<size_t>(large ? random.Between(20'000, 60'000)
                                                            : random.Between(1'000, 12'000));
            TBytes payload(oggBytes);
            for (uint8_t& byte : payload)
                byte = static_cast<uint8_t>(random.Next());
            const TBytes wave = WaveFile(Rate, FadingNote(random, waveSamples));
            const TBytes ogg = OggVorbisStream(1, Rate, payload);
            char name[64];
            snprintf(name, sizeof name, "%s_%02llu_%03llu", kinds[(n + i) % 10],
                     static_cast<unsigned long long>(n), static_cast<unsigned long long>(i));
            TUe3Sound sound;
            sound.Name = name;
            sound.Properties = Ue3SoundProperties(1, Rate);
            sound.Blocks = Ue3Blocks(868, wave, ogg);
            ue3Sounds.push_back(sound);
            sounds += 1;
            outputs += 2;
            outputBytes += wave.size() + ogg.size();
            blockBytes += wave.size() + ogg.size();
            largestOutput = std::max<uint64_t>({largestOutput, wave.size(), ogg.size()});
        }
        TUe3Spec spec = Ue3SoundPackageSpec(868, ue3Sounds);
        const TBytes plain = BuildUe3Package(spec);
        spec.Compressed = true;
        const TBytes compressed = BuildUe3Package(spec);
        const std::string file = Numbered("Ue3Sounds", n, 2) + ".upk";
        if (!WriteFile(dir / "plain" / file, plain) ||
            !WriteFile(dir / "compressed" / file, compressed))
            return false;
        fileCount += 1;
        plainBytes += plain.size();
        compressedBytes += compressed.size();
        largestOther = std::max<uint64_t>(largestOther, plain.size() - blockBytes);
        largestPackage = std::max<uint64_t>(largestPackage, plain.size());
    }
    for (const char* folder : {"compressed", "plain"}) {
        std::ofstream summary(dir / folder / "corpus.txt", std::ios::trunc);
        summary << "files " << fileCount << "\nbytes "
                << (std::string(folder) == "plain" ? plainBytes : compressedBytes) << "\nsounds "
                << sounds << "\noutputs " << outputs << "\noutput_bytes " << outputBytes
                << "\nlargest_output " << largestOutput << "\nlargest_other_bytes " << largestOther
                << "\nlargest_package " << largestPackage << "\n";
        if (!summary)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "ue3") {
        if (!MakeUe3(argv[2])) {
            fprintf(stderr, "make_corpus: cannot write the third generation's corpus into %s\n",
                    argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "sounds") {
        std::filesystem::path dir = argv[3];
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        TCorpusTotals totals;
        unsigned copies = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
        if (copies == 0 || copies > 99 || !MakeSounds(argv[2], dir, copies, totals)) {
            fprintf(stderr, "make_corpus: cannot make the sound corpus from %s into %s\n", argv[2],
                    dir.string().c_str());
            return 1;
        }
        std::ofstream summary(dir / "corpus.txt", std::ios::trunc);
        summary << "files " << totals.Files << "\nbytes " << totals.Bytes << "\n";
        return summary ? 0 : 1;
    }
    std::string kind = argc >= 3 && argc <= 4 ? argv[1] : "";
    if ((kind != "music" && kind != "tables" && kind != "names" && kind != "game") ||
        (kind != "music" && argc == 4)) {
        fprintf(stderr,
                "usage: make_corpus music DIR [OBJECTS] | make_corpus tables|names|game|ue3 DIR"
                " | make_corpus sounds SOURCE DIR COPIES\n");
        return 2;
    }
    std::filesystem::path dir = argv[2];
    std::error_code error;
    std::filesystem::create_directories(dir, error);

    TCorpusTotals totals;
    std::ofstream objectList;
    if (argc == 4)
        objectList.open(argv[3], std::ios::trunc);
    bool written = kind == "music"    ? MakeMusic(dir, totals, argc == 4 ? &objectList : nullptr)
                   : kind == "tables" ? MakeTables(dir, totals)
                   : kind == "game"   ? MakeGame(dir, totals)
                                      : MakeNames(dir, totals);
    if (argc == 4 && !objectList.flush())
        written = false;
    std::ofstream summary(dir / "corpus.txt", std::ios::trunc);
    summary << "files " << totals.Files << "\nbytes " << totals.Bytes << "\ntable_bytes "
            << totals.TableBytes << "\nlargest_table_bytes " << totals.LargestTableBytes
            << "\nlargest_object " << totals.LargestObject << "\nobjects " << totals.Objects
            << "\nobject_bytes " << totals.ObjectBytes << "\n";
    if (!written || !summary) {
        fprintf(stderr, "make_corpus: cannot write into %s\n", dir.string().c_str());
        return 1;
    }
    return 0;
}
