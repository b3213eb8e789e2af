// Writes the fuzzer's starting corpus into the directory given as the only
// argument. Every seed is built by the package builder, so the corpus is the
// same on every run and nothing binary is kept in the repository.
//
// The seeds reach every branch of the format a fuzzer would be slow to find
// by itself: both name encodings (versions 63 and 64), both layouts of an
// object's leading bytes (versions 61 and 62), several exports, compact
// indexes of every length, empty objects, packages that are no music, sounds
// in every layout, and a few that are damaged on purpose; of the third
// generation, SoundNodeWave sounds at versions around the property forms'
// changes, plain and compressed in small blocks, and other compressions.
#include "package_builder.h"
#include "package_builder_ue3.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Directory;
int Written = 0;

bool Save(const std::string& name, const TBytes& bytes) {
    std::string path = Directory + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = fclose(f) == 0 && ok;
    ++Written;
    return ok;
}

TBytes Payload(size_t size, uint8_t seed) {
    TBytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

// Three objects of different sizes: a one-byte, a two-byte and a zero size.
std::vector<TMusicObject> ThreeObjects() {
    return {{"Intro", Payload(5, 1)}, {"Theme", Payload(70, 2)}, {"Silence", {}}};
}

TPackageSpec WithNames(TPackageSpec spec, size_t fillers) {
    // More than 63 names makes every later name index take two bytes.
    for (size_t i = 0; i < fillers; ++i)
        spec.Names.push_back("Pad" + std::to_string(i));
    return spec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds <directory>\n");
        return 2;
    }
    Directory = argv[1];
    bool ok = true;

    // Every version threshold, each with several exports.
    for (uint16_t version : std::vector<uint16_t>{61, 62, 63, 64, 69}) {
        std::string v = std::to_string(version);
        ok &= Save("three-objects-v" + v + ".umx",
                   BuildPackage(MusicPackageSpec(version, "it", ThreeObjects())));
        ok &= Save("one-object-v" + v + ".umx",
                   BuildPackage(MusicPackageSpec(version, "s3m", {{"Tune", Payload(16, 3)}})));
    }

    // Long compact indexes: a data size of three bytes, name indexes of two,
    // and export fields of four and five bytes.
    {
        TPackageSpec spec = MusicPackageSpec(69, "xm", {{"Big", Payload(9000, 4)}});
        ok &= Save("three-byte-size-v69.umx", BuildPackage(spec));
    }
    // Data larger than the reader's buffer, read straight into its own.
    ok &= Save("past-buffer-v64.umx",
               BuildPackage(MusicPackageSpec(64, "it", {{"Long", Payload(66000, 10)}})));
    {
        TPackageSpec spec = WithNames(MusicPackageSpec(69, "it", ThreeObjects()), 70);
        for (size_t i = 0; i < spec.Exports.size(); ++i) {
            spec.Names.push_back("Late" + std::to_string(i));
            spec.Exports[i].ObjectName = static_cast<int32_t>(spec.Names.size() - 1);
            spec.Exports[i].SuperIndex = -0x12345678;
            spec.Exports[i].SerialSize = 0x7FFFFFFF;
        }
        spec.Imports[0].ClassPackage = 0x00200000;
        spec.Imports[0].ClassName = -0x0FFFFFFF;
        ok &= Save("long-indexes-v69.umx", BuildPackage(spec));
        spec.Version = 63;
        ok &= Save("long-indexes-v63.umx", BuildPackage(spec));
    }

    // Empty objects only.
    ok &= Save("zero-size-v69.umx",
               BuildPackage(MusicPackageSpec(69, "umx", {{"A", {}}, {"B", {}}, {"C", {}}})));

    // Not music: another class, a class the package defines, no exports.
    {
        TPackageSpec spec = MusicPackageSpec(69, "it", ThreeObjects());
        spec.Names.push_back("Texture");
        spec.Imports[0].ObjectName = static_cast<int32_t>(spec.Names.size() - 1);
        ok &= Save("texture-v69.umx", BuildPackage(spec));
        spec = MusicPackageSpec(62, "it", ThreeObjects());
        spec.Exports[0].ClassIndex = 1;
        ok &= Save("own-class-v62.umx", BuildPackage(spec));
        spec.Exports.clear();
        ok &= Save("no-exports-v62.umx", BuildPackage(spec));
    }

    // Output names that must not be written: a directory part, the package
    // itself (the fuzz target names its input Fuzz.umx), and two objects
    // under one name.
    ok &= Save("slash-name-v69.umx",
               BuildPackage(MusicPackageSpec(69, "it", {{"../Up", Payload(8, 5)}})));
    ok &= Save("self-name-v69.umx",
               BuildPackage(MusicPackageSpec(69, "umx", {{"Fuzz", Payload(8, 6)}})));
    ok &= Save("same-names-v64.umx",
               BuildPackage(MusicPackageSpec(
                   64, "mod", {{"Twice", Payload(4, 7)}, {"Twice", Payload(9, 8)}})));

    // Damaged on purpose: a negative data size, an offset past the end, a
    // name index past the table, an import that is not there, the header
    // alone and a wrong signature.
    {
        TPackageSpec spec = MusicPackageSpec(69, "it", {{"Tune", Payload(8, 9)}});
        TBytes serial(6, 0);
        TBytes size = CompactIndex(-8);
        serial.insert(serial.end(), size.begin(), size.end());
        TBytes data = Payload(8, 9);
        serial.insert(serial.end(), data.begin(), data.end());
        spec.Exports[0].Serial = serial;
        ok &= Save("negative-size-v69.umx", BuildPackage(spec));

        spec = MusicPackageSpec(69, "it", {{"Tune", Payload(8, 9)}});
        spec.Exports[0].OverrideOffset = true;
        spec.Exports[0].SerialOffset = 0x7FFFFFF0;
        ok &= Save("offset-past-end-v69.umx", BuildPackage(spec));

        spec = MusicPackageSpec(69, "it", {{"Tune", Payload(8, 9)}});
        spec.Exports[0].ObjectName = 1000;
        ok &= Save("name-past-table-v69.umx", BuildPackage(spec));

        spec = MusicPackageSpec(69, "it", {{"Tune", Payload(8, 9)}});
        spec.Exports[0].ClassIndex = -2;
        ok &= Save("import-past-table-v69.umx", BuildPackage(spec));

        TBytes header = BuildPackage(MusicPackageSpec(69, "it", {}));
        header.resize(36);
        ok &= Save("header-only.umx", header);
        header[0] = 0x9E;
        ok &= Save("wrong-signature.umx", header);
    }

    // Sounds, for the run with -s: a map whose sounds stand among other
    // objects, with tagged properties of several size codes, an array index,
    // a bool and a struct, in both layouts of the bytes after the file type;
    // and a sound whose properties run past its object.
    for (uint16_t version : std::vector<uint16_t>{61, 69}) {
        TBuildProperty volume;
        volume.Name = SoundName("Volume");
        volume.Type = 4;
        volume.SizeCode = 2;
        volume.Value = Payload(4, 11);
        TBuildProperty tags = volume;
        tags.Name = SoundName("Tags");
        tags.SizeCode = 6;
        tags.ValueSize = 70;
        tags.ArrayFlag = true;
        tags.ArrayIndex = {0x81, 0x02};
        tags.Value = Payload(70, 12);
        TBuildProperty loop;
        loop.Name = SoundName("bLoop");
        loop.Type = 3;
        loop.ArrayFlag = true;
        TBuildProperty location = volume;
        location.Name = SoundName("Location");
        location.Type = 10;
        location.SizeCode = 3;
        location.StructName = SoundName("Vector");
        location.Value = Payload(12, 13);
        TPackageSpec spec = SoundPackageSpec(
            version, {{"MyLevel", "Level", "", {}, Payload(12, 14)},
                      {"Boom", "Sound", "WAV", {volume, tags, loop, location}, Payload(90, 15)},
                      {"Quiet", "Sound", "Ogg", {}, {}},
                      {"Zap", "Sound", "WAV", {loop}, Payload(7, 16)}});
        std::string v = std::to_string(version);
        ok &= Save("map-sounds-v" + v + ".unr", BuildPackage(spec));
        spec.Exports[1].SerialSize = 20;
        ok &= Save("sound-cut-v" + v + ".uax", BuildPackage(spec));
    }

    // The other layouts of a sound object above version 61, one per
    // package as the engines write them, with an export without data (no
    // offset in the table) among the sounds; the second in a package of the
    // other signature.
    {
        TBuildProperty volume;
        volume.Name = SoundName("Volume");
        volume.Type = 4;
        volume.SizeCode = 2;
        volume.Value = Payload(4, 17);
        const TSoundLayout layouts[] = {TSoundLayout::ValueAfterFileType,
                                        TSoundLayout::LeadingBytes};
        for (TSoundLayout layout : layouts) {
            TPackageSpec spec = SoundPackageSpec(
                128, {{"Shot", "Sound", "WAV", {volume}, Payload(60, 18), layout},
                      {"Gap", "Sound", "WAV", {}, {}, layout},
                      {"Echo", "Sound", "WAV", {}, Payload(9, 19), layout}});
            spec.Exports[1].Serial.clear();
            TBytes package = BuildPackage(spec);
            if (layout == TSoundLayout::ValueAfterFileType) {
                package[0] = 0xC2;
                ok &= Save("sounds-value-after-type-v128.uax", package);
            } else {
                ok &= Save("sounds-leading-bytes-v128.uax", package);
            }
        }
    }

    // The third generation: a wave and an Ogg stream in one object, one of
    // them alone in another (in a group, its name numbered), every property
    // form; plain, and compressed in blocks small enough that the objects
    // straddle them; a compression the tool does not read.
    for (uint16_t version : {uint16_t{512}, uint16_t{845}, uint16_t{868}}) {
        std::vector<TUe3Property> properties = Ue3SoundProperties(1, 8000);
        properties.push_back({"bLoop", "BoolProperty", {}, 0});
        properties.push_back({"Volume", "ByteProperty", {3}});
        properties.push_back({"Location", "StructProperty", Payload(12, 20)});
        TUe3Sound both{"Shot",
                       0,
                       "SoundNodeWave",
                       "",
                       properties,
                       Ue3Blocks(version, WaveFile(8000, Payload(40, 21)),
                                 OggVorbisStream(1, 8000, Payload(30, 22))),
                       {}};
        TUe3Sound one{"Echo",
                      2,
                      "SoundNodeWave",
                      "Far",
                      Ue3SoundProperties(1, 8000),
                      Ue3Blocks(version, {}, OggVorbisStream(1, 8000, Payload(20, 23))),
                      {}};
        TUe3Spec spec = Ue3SoundPackageSpec(version, {both, one});
        const std::string name = "ue3-v" + std::to_string(version);
        ok &= Save(name + ".upk", BuildUe3Package(spec));
        spec.Compressed = true;
        spec.BlockSize = 0x80;
        spec.ChunkSize = 0x200;
        ok &= Save(name + "-lzo.upk", BuildUe3Package(spec));
        if (version == 868) {
            spec.CompressionFlags = 1;
            ok &= Save(name + "-zlib.upk", BuildUe3Package(spec));
        }
    }

    if (!ok)
        return 1;
    printf("make_seeds: %d seeds in %s\n", Written, Directory.c_str());
    return 0;
}
