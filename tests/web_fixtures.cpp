// Writes the packages the page's browser tests drop onto it (tests/web/),
// built in code like every other fixture, into these folders under the
// folder given:
//   mixed/       good, damaged, too short, not a package, not music and
//                more, one run's worth, each with what the console program
//                says;
//   sounds/      sound packages and a map, good, empty and damaged, WAV, Ogg
//                and MP3, for a run with sound effects and one without;
//   many/        a package of 1,200 sounds;
//   hostile/     one music package per output name that a download could not
//                keep as it stands on some system;
//   folders/     one music package per file name whose folder (-p) a
//                download could not keep as it stands on some system;
//   signatures/  an output that is a package of the second signature, and a
//                later object of the same name, in packages of one folder;
//   folder/      a few packages in nested folders, for a dropped folder;
//   compressed/  a package of the third generation compressed with LZO1X,
//                whose one sound is larger than the page's module ever
//                grows while it decompresses it.
#include "package_builder.h"
#include "package_builder_ue3.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A payload that shows where each of its bytes came from: the name, then a
// run of bytes that differs from object to object.
TBytes Payload(const std::string& name, size_t size) {
    TBytes bytes(name.begin(), name.end());
    for (size_t i = bytes.size(); i < size; ++i)
        bytes.push_back(static_cast<uint8_t>((i * 7 + name.size() * 31) & 0xFF));
    bytes.resize(size);
    return bytes;
}

TBytes Music(const std::string& extension, const std::vector<std::string>& objects,
             size_t size = 300) {
    std::vector<TMusicObject> list;
    for (const std::string& name : objects)
        list.push_back({name, Payload(name, size)});
    return BuildPackage(MusicPackageSpec(69, extension, list));
}

bool Write(const fs::path& path, const TBytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void WriteMixed(const fs::path& dir, bool& ok) {
    ok &= Write(dir / "Good.umx", Music("it", {"Alpha", "Beta"}));
    // Version 61: two leading bytes before the size.
    {
        std::vector<TMusicObject> one = {{"Older", Payload("Older", 500)}};
        ok &= Write(dir / "Old61.umx", BuildPackage(MusicPackageSpec(61, "s3m", {one})));
    }
    // A name with bytes above 0x7F, shown in windows-1252.
    ok &= Write(dir / "Caf\xC3\xA9.umx", Music("xm", {"Caf\xE9"}));
    // Two packages with an output of the same name: the later one wins.
    ok &= Write(dir / "Same1.umx", Music("mod", {"Same"}, 100));
    ok &= Write(dir / "Same2.umx", Music("mod", {"Same"}, 200));
    // An object whose data is itself a package: its output may not be
    // replaced by a later object of the same name.
    {
        TBytes inner = Music("it", {"Whatever"}, 10);
        std::vector<TMusicObject> one = {{"Inner", inner}};
        ok &= Write(dir / "Nest1.umx", BuildPackage(MusicPackageSpec(69, "umx", one)));
        ok &= Write(dir / "Nest2.umx", Music("umx", {"Inner"}, 50));
    }
    // An object without data, then one with.
    {
        TPackageSpec spec =
            MusicPackageSpec(69, "s3m", {{"Empty", {}}, {"Full", Payload("Full", 64)}});
        ok &= Write(dir / "Zero.umx", BuildPackage(spec));
    }
    // Cut inside the tables.
    {
        TPackageLayout layout;
        TBytes bytes =
            BuildPackage(MusicPackageSpec(69, "it", {{"Cut", Payload("Cut", 80)}}), &layout);
        bytes.resize(layout.NameOffset + 5);
        ok &= Write(dir / "TablesCut.umx", bytes);
    }
    // The object's data claims more bytes than the file holds after it.
    {
        TPackageSpec spec = MusicPackageSpec(69, "it", {{"DataCut", {}}});
        TBytes serial = {0, 0, 0, 0, 0, 0};
        TBytes size = CompactIndex(1000000);
        serial.insert(serial.end(), size.begin(), size.end());
        TBytes data = Payload("DataCut", 4000);
        serial.insert(serial.end(), data.begin(), data.end());
        spec.Exports[0].Serial = serial;
        ok &= Write(dir / "DataCut.umx", BuildPackage(spec));
    }
    ok &= Write(dir / "Short.umx", Text("C1 short"));
    ok &= Write(dir / "Empty.umx", {});
    ok &= Write(dir / "NotAPackage.umx", Text(std::string(100, 'x')));
    // Not music: the first export's class is a texture.
    {
        TPackageSpec spec = MusicPackageSpec(69, "it", {{"Picture", Payload("Picture", 40)}});
        spec.Names.push_back("Texture");
        spec.Imports[0].ObjectName = static_cast<int32_t>(spec.Names.size() - 1);
        ok &= Write(dir / "Texture.umx", BuildPackage(spec));
    }
    // The object's name points past the name table.
    {
        TPackageSpec spec = MusicPackageSpec(69, "it", {{"Lost", Payload("Lost", 40)}});
        spec.Exports[0].ObjectName = 1000;
        ok &= Write(dir / "Corrupt.umx", BuildPackage(spec));
    }
    // Upper case sorts before lower case, as bytes do.
    ok &= Write(dir / "lower.umx", Music("mod", {"lowercase"}, 120));
}

// A whole RIFF WAVE file that a browser plays: `samples` bytes of 8-bit
// mono PCM at 8,000 samples a second, a tone whose pitch tells the files
// apart.
TBytes Wave(size_t samples, unsigned period) {
    TBytes tone;
    for (size_t i = 0; i < samples; ++i)
        tone.push_back(i % period < period / 2 ? 0x60 : 0xA0);
    return WaveFile(8000, tone);
}

// An MP3 file that a browser plays: `frames` frames of silence, MPEG-1
// layer III, 128 kbit/s, 44,100 samples a second, mono. A frame is its
// 4-byte header, then 413 bytes of zeros: side information that gives each
// granule no bits, so that it decodes as 1,152 samples of silence.
TBytes Mp3(size_t frames) {
    TBytes bytes;
    for (size_t i = 0; i < frames; ++i) {
        const TBytes header = {0xFF, 0xFB, 0x90, 0xC0};
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.resize(bytes.size() + 413, 0);
    }
    return bytes;
}

// An Ogg Opus file that a browser plays: the two header packets, then
// `packets` packets of 20 ms of silence (mono, CELT, full band), so
// `packets` / 50 seconds long.
TBytes OggOpus(size_t packets) {
    // The Ogg checksum: CRC-32 of polynomial 0x04C11DB7, unreflected, over
    // the page with its checksum field zero.
    auto checksum = [](const TBytes& page) {
        uint32_t crc = 0;
        for (uint8_t byte : page) {
            crc ^= static_cast<uint32_t>(byte) << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        return crc;
    };
    TBytes file;
    uint32_t sequence = 0;
    auto page = [&](uint8_t flags, uint64_t granule, const std::vector<TBytes>& contents) {
        TBytes bytes = Text("OggS");
        bytes.push_back(0);
        bytes.push_back(flags);
        for (int shift = 0; shift < 64; shift += 8)
            bytes.push_back(static_cast<uint8_t>(granule >> shift));
        const uint32_t fields[] = {0x0B5E0001u, sequence++, 0};
        for (uint32_t field : fields) {
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<uint8_t>(field >> shift));
        }
        TBytes lacing;
        for (const TBytes& packet : contents) {
            lacing.resize(lacing.size() + packet.size() / 255, 255);
            lacing.push_back(static_cast<uint8_t>(packet.size() % 255));
        }
        bytes.push_back(static_cast<uint8_t>(lacing.size()));
        bytes.insert(bytes.end(), lacing.begin(), lacing.end());
        for (const TBytes& packet : contents)
            bytes.insert(bytes.end(), packet.begin(), packet.end());
        PutU32(bytes, 22, checksum(bytes));
        file.insert(file.end(), bytes.begin(), bytes.end());
    };
    // The head: version 1, one channel, the samples to skip at the start,
    // the input's rate (8,000 a second), no gain, the plain channel map.
    constexpr uint16_t preSkip = 312;
    TBytes head = Text("OpusHead");
    const TBytes headFields = {1, 1, preSkip & 0xFF, preSkip >> 8, 0x40, 0x1F, 0, 0, 0, 0, 0};
    head.insert(head.end(), headFields.begin(), headFields.end());
    page(0x02, 0, {head});
    // The tags: the vendor's name and no comments.
    TBytes tags = Text("OpusTags");
    const std::string vendor = "Brovask";
    tags.resize(tags.size() + 4, 0);
    PutU32(tags, 8, static_cast<uint32_t>(vendor.size()));
    tags.insert(tags.end(), vendor.begin(), vendor.end());
    tags.resize(tags.size() + 4, 0);
    page(0, 0, {tags});
    std::vector<TBytes> silence(packets, TBytes{0xF8, 0xFF, 0xFE});
    page(0x04, preSkip + 960 * packets, silence);
    return file;
}

// A sound export with a property or two before its data.
TSoundExport Sound(const std::string& name, const std::string& fileType, const TBytes& data) {
    TBuildProperty volume;
    volume.Name = SoundName("Volume");
    volume.Type = 4;
    volume.SizeCode = 2;
    volume.Value = {0, 0, 0x80, 0x3F};
    TBuildProperty loop;
    loop.Name = SoundName("bLoop");
    loop.Type = 3;
    loop.ArrayFlag = true;
    return {name, "Sound", fileType, {volume, loop}, data};
}

void WriteSounds(const fs::path& dir, bool& ok) {
    // Sounds among other objects, WAV, Ogg and MP3, at versions 61 and 69.
    {
        TSoundExport picture{"Picture", "Texture", "", {}, Payload("Picture", 40)};
        ok &= Write(dir / "Good.uax",
                    BuildPackage(SoundPackageSpec(69, {Sound("Beep", "WAV", Wave(1600, 20)),
                                                       picture, Sound("Chant", "OGG", OggOpus(25)),
                                                       Sound("Buzz", "Wav", Wave(24000, 8)),
                                                       Sound("Shot", "MP3", Mp3(20))})));
    }
    // A map holding a sound of its own.
    {
        TSoundExport level{"MyLevel", "Level", "", {}, Payload("MyLevel", 60)};
        ok &=
            Write(dir / "Map.unr",
                  BuildPackage(SoundPackageSpec(61, {level, Sound("Door", "WAV", Wave(800, 40))})));
    }
    // An empty sound, then one that claims more bytes than its object holds:
    // the first is skipped, the second ends the package.
    {
        TPackageSpec spec =
            SoundPackageSpec(61, {Sound("Silent", "WAV", {}), Sound("Whole", "WAV", Wave(400, 10)),
                                  Sound("Torn", "WAV", {})});
        PutSoundObject(spec.Exports[2], 61, {}, SoundName("None"), NameIndexIn(spec, "WAV"), 100000,
                       Wave(400, 12));
        ok &= Write(dir / "Damaged.uax", BuildPackage(spec));
    }
    // Two packages with a sound of the same name: the later one replaces
    // the earlier, player and all.
    ok &= Write(dir / "Twice1.uax",
                BuildPackage(SoundPackageSpec(69, {Sound("Twice", "WAV", Wave(300, 6))})));
    ok &= Write(dir / "Twice2.uax",
                BuildPackage(SoundPackageSpec(69, {Sound("Twice", "WAV", Wave(500, 6))})));
    // A sound package without a sound: its only export is a texture.
    ok &= Write(dir / "NoSound.uax",
                BuildPackage(SoundPackageSpec(
                    69, {{"Picture", "Texture", "", {}, Payload("Picture", 40)}})));
}

// More sounds than a browser keeps media players alive in one page.
void WriteMany(const fs::path& dir, bool& ok) {
    std::vector<TSoundExport> sounds;
    for (int i = 0; i < 1200; ++i) {
        char name[8];
        snprintf(name, sizeof name, "S%04d", i);
        sounds.push_back(Sound(name, "WAV", Wave(80, 4 + static_cast<unsigned>(i % 16))));
    }
    ok &= Write(dir / "Many.uax", BuildPackage(SoundPackageSpec(69, sounds)));
}

void WriteHostile(const fs::path& dir, bool& ok) {
    // Each output name (object, full stop, extension) ends its package with
    // "Error create file." on the page; the console program on Linux writes
    // all but the first, the last but one and the last (256 bytes, longer
    // than Linux keeps a name).
    struct TName {
        const char* Object;
        const char* Extension;
    };
    const std::vector<TName> names = {
        {"a/b", "mod"},     {"a\\b", "mod"},   {"a:b", "mod"},    {"NUL", "mod"},
        {"con ", "mod"},    {"Com1", "mod"},   {"lpt9", "mod"},   {"CON.txt", "mod"},
        {"com\xB9", "mod"}, {"a<b", "mod"},    {"a>b", "mod"},    {"a\"b", "mod"},
        {"a|b", "mod"},     {"a?b", "mod"},    {"a*b", "mod"},    {"a\x01", "mod"},
        {"tab\tx", "mod"},  {"Trail", "mod."}, {"Trail", "mod "}, {"..x", "mod"},
    };
    std::vector<std::string> objects;
    for (const TName& name : names)
        objects.emplace_back(name.Object);
    objects.push_back(std::string(252, 'L'));
    for (size_t i = 0; i < objects.size(); ++i) {
        char file[32];
        snprintf(file, sizeof file, "Hostile%02zu.umx", i);
        ok &= Write(dir / file,
                    Music(i < names.size() ? names[i].Extension : "mod", {objects[i]}, 60));
    }
    // And names that every system keeps as they stand, after them.
    ok &= Write(dir / "Plain.umx", Music("mod", {"Plain", "dot.", "Console"}, 60));
}

void WriteFolders(const fs::path& dir, bool& ok) {
    // With -p each package's folder (its file name less the extension) ends
    // the package with "Error create file." on the page, at its first
    // output; the console program on Linux writes "Tune.mod" into all of
    // them but the hidden one (the last but one). The last, "Fine", every
    // system keeps. A name holding "*" or "?" is left out: the console
    // program would take it as a mask.
    const std::vector<std::string> names = {
        "a\\b", "a:b",    "NUL",    "con ",   "COM\xC2\xB9", "a<b",  "a\"b",
        "a|b",  "tab\tx", "Trail.", "Blank ", ".hidden",     "Fine",
    };
    for (const std::string& name : names)
        ok &= Write(dir / (name + ".umx"), Music("mod", {"Tune"}, 60));
}

void WriteSignatures(const fs::path& dir, bool& ok) {
    // An object whose data is a package beginning C2 83 2A 9E (the signature
    // with its first byte one higher, as some games' packages begin), then a
    // later object of the same name, which may not replace it. Both
    // packages have one folder (-p), KfNest, where the later one is refused
    // too; "KfNest.uax" comes first by name.
    TBytes inner = Music("it", {"Whatever"}, 10);
    inner[0] = 0xC2;
    ok &=
        Write(dir / "KfNest.uax", BuildPackage(MusicPackageSpec(69, "umx", {{"KfInner", inner}})));
    ok &= Write(dir / "KfNest.umx", Music("umx", {"KfInner"}, 50));
}

void WriteFolder(const fs::path& dir, bool& ok) {
    ok &= Write(dir / "top.umx", Music("it", {"Top"}));
    ok &= Write(dir / "sub" / "B.umx", Music("s3m", {"Bee"}));
    ok &= Write(dir / "sub" / "deeper" / "a.umx", Music("xm", {"Ay"}));
    ok &= Write(dir / "other" / "notes.txt", Text("not a package, but long enough to say so"));
}

// A sound of 16 MiB in a package compressed in chunks of blocks: a file of
// a few hundred KiB that the module decompresses a block at a time into
// pieces of the output. The samples repeat every 251 bytes, a length that
// no piece or block size divides, so that a piece out of place or written
// twice shows in the bytes.
void WriteCompressed(const fs::path& dir, bool& ok) {
    TBytes samples(size_t{16} << 20);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i % 251);
    TUe3Sound big;
    big.Name = "Big";
    big.Properties = Ue3SoundProperties(1, 44100);
    big.Blocks = Ue3Blocks(868, WaveFile(44100, samples), {});
    TUe3Spec spec = Ue3SoundPackageSpec(868, {big});
    spec.Compressed = true;
    ok &= Write(dir / "Big.upk", BuildUe3Package(spec));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: web_fixtures <folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    bool ok = true;
    WriteMixed(root / "mixed", ok);
    WriteSounds(root / "sounds", ok);
    WriteMany(root / "many", ok);
    WriteHostile(root / "hostile", ok);
    WriteFolders(root / "folders", ok);
    WriteSignatures(root / "signatures", ok);
    WriteFolder(root / "folder", ok);
    WriteCompressed(root / "compressed", ok);
    if (!ok) {
        fprintf(stderr, "web_fixtures: could not write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
