// Sounds (-s), end to end: which exports of a package are sounds, how their
// tagged properties are walked to their data, what they are called, and
// what damaged sound objects give. Every run is checked byte for byte: its
// report and the files it leaves.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>

namespace {

const std::string ReadError = "Error read file.";
const std::string CreateError = "Error create file.";
const std::string Corrupt = "Corrupt package tables.";
const std::string NotFound = "Not found \"Music\" object in this file.";
const std::string Extract = "  Extract...";
const std::string ExtractDone = "  Extract...done.";
const std::string SizeZero = "  Size is zero, skip.";
const std::string UnknownLayout = "Unknown sound layout in this file.";

TBytes Payload(size_t size, uint8_t seed) {
    TBytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 29 + i / 5);
    return out;
}

// The report of a package as written to the scratch folder under `name`.
std::string Head(const std::string& name, const TBytes& bytes) {
    return FileHeader(name, bytes.size()) + Report(bytes);
}

// A property of `type` whose value takes the bytes of size code `code`.
TBuildProperty Fixed(const std::string& name, uint8_t type, uint8_t code, size_t bytes) {
    TBuildProperty p;
    p.Name = SoundName(name);
    p.Type = type;
    p.SizeCode = code;
    p.Value = Payload(bytes, static_cast<uint8_t>(code + 40));
    return p;
}

// A property whose size is given in the 1, 2 or 4 bytes of codes 5, 6, 7;
// its value is written only when asked for.
TBuildProperty Sized(uint8_t code, uint32_t size, bool withValue = true) {
    TBuildProperty p = Fixed("Tags", 5, code, withValue ? size : 0);
    p.ValueSize = size;
    return p;
}

TBuildProperty Array(const TBytes& index) {
    TBuildProperty p = Fixed("Radius", 2, 2, 4);
    p.ArrayFlag = true;
    p.ArrayIndex = index;
    return p;
}

TBuildProperty Bool(bool value) {
    TBuildProperty p = Fixed("bLoop", 3, 0, 0);
    p.ArrayFlag = value;
    return p;
}

TBuildProperty Struct(const std::string& structName, uint8_t code, size_t bytes) {
    TBuildProperty p = Fixed("Location", 10, code, bytes);
    p.StructName = SoundName(structName);
    return p;
}

// Properties of every size code and every array-index form, bools with the
// array flag set and clear, and structs. The values are patterned bytes, so
// that a walk that misses a byte reads another name, or none, and ends
// somewhere else. One value is longer than the reader's buffer.
std::vector<TBuildProperty> EveryPropertyForm() {
    return {
        Fixed("Volume", 4, 2, 4),        // code 0..4: 1, 2, 4, 12, 16 bytes
        Fixed("Pitch", 1, 0, 1),         //
        Fixed("Radius", 2, 1, 2),        //
        Struct("Vector", 3, 12),         //
        Struct("Rotator", 4, 16),        //
        Bool(true),                      // no array index, no value
        Sized(5, 200),                   // the size in one byte
        Bool(false),                     //
        Sized(6, 300),                   // in two
        Sized(7, 70000),                 // in four, past a buffer's worth
        Array({0x05}),                   // an index of one byte
        Array({0x81, 0x23}),             // two: the top bits are 10
        Array({0xC0, 0x01, 0x02, 0x03}), // four: the top bits are 11
        Struct("Vector", 5, 0),          // a struct of no bytes, its size in a byte
    };
}

// ---------------------------------------------------------------------------
// What a package of sounds gives

class SoundVersions : public ::testing::TestWithParam<uint16_t> {};

// A map: its first export is a Level, and sounds stand among objects of
// other classes. Only the exports whose class is an import named exactly
// "Sound" are extracted, in export-table order; the file type names the
// extension with its letters A to Z lowered.
TEST_P(SoundVersions, AMapGivesItsSoundsInExportOrder) {
    const uint16_t version = GetParam();
    TSoundExport level{"MyLevel", "Level", "", {}, Payload(40, 1)};
    TSoundExport boom{"Boom", "Sound", "WAV", EveryPropertyForm(), Payload(300, 2)};
    TSoundExport music{"Hum", "Music", "", {}, MusicObjectData(version, Payload(20, 3))};
    TSoundExport quiet{"Quiet", "Sound", "Wav", {Fixed("Volume", 4, 2, 4)}, {}};
    TSoundExport drone{"Drone", "Sound", "OGG", {}, Payload(70, 4)};
    TSoundExport lower{"Pling", "sound", "", {}, Payload(10, 5)};
    TSoundExport zap{"Zap", "Sound", "mP3", {Bool(true), Array({0xC1, 0, 0, 9})}, Payload(5, 6)};
    TPackageSpec spec = SoundPackageSpec(version, {level, boom, music, quiet, drone, lower, zap});
    // An export whose class is another export, and one without a class, are
    // no sounds either.
    TBuildExport byExport = spec.Exports[1];
    byExport.ClassIndex = 2;
    spec.Exports.push_back(byExport);
    byExport.ClassIndex = 0;
    spec.Exports.push_back(byExport);
    TPackageLayout at;
    TBytes package = BuildPackage(spec, &at);

    TScratch dir;
    dir.Write("Map.unr", package);
    TRunResult r = RunBounded(dir.Path, {"-s", "Map.unr"});
    EXPECT_EQ(r.Stdout, Banner() + Head("Map.unr", package) +
                            Lines({SoundFound("Boom.wav", at.SerialOffsets[1], 300), ExtractDone,
                                   SoundFound("Quiet.wav", at.SerialOffsets[3], 0), SizeZero,
                                   SoundFound("Drone.ogg", at.SerialOffsets[4], 70), ExtractDone,
                                   SoundFound("Zap.mp3", at.SerialOffsets[6], 5), ExtractDone}));
    EXPECT_EQ(dir.Contents(), (TFolder{{"Map.unr", AsString(package)},
                                       {"Boom.wav", AsString(Payload(300, 2))},
                                       {"Drone.ogg", AsString(Payload(70, 4))},
                                       {"Zap.mp3", AsString(Payload(5, 6))}}));

    // Without -s the package is what it always was: no music.
    TScratch plain;
    plain.Write("Map.unr", package);
    r = RunBounded(plain.Path, {"Map.unr"});
    EXPECT_EQ(r.Stdout, Banner() + Head("Map.unr", package) + Lines({NotFound}));
    EXPECT_EQ(plain.Contents(), (TFolder{{"Map.unr", AsString(package)}}));
}

INSTANTIATE_TEST_SUITE_P(Sounds, SoundVersions, ::testing::Values(61, 62, 69));

class SoundLayouts : public ::testing::TestWithParam<TSoundLayout> {};

// Above version 61 a sound object may be laid out in any of the layouts,
// each object on its own: with every form of property, with none, and
// without data. Exports without data, a Sound among them, have no offset in
// the export table and hold no sound: they get no line.
TEST_P(SoundLayouts, EveryLayoutGivesItsSounds) {
    const TSoundLayout layout = GetParam();
    TSoundExport level{"MyLevel", "Level", "", {}, Payload(40, 1), layout};
    TSoundExport boom{"Boom", "Sound", "WAV", EveryPropertyForm(), Payload(300, 2), layout};
    TSoundExport bare{"Bare", "Sound", "WAV", {}, Payload(70, 3), layout};
    TSoundExport quiet{"Quiet", "Sound", "WAV", {Bool(true)}, {}, layout};
    // The standard layout between them, in the same package.
    TSoundExport plain{"Plain", "Sound", "WAV", {Fixed("Volume", 4, 2, 4)}, Payload(20, 4)};
    TSoundExport ghost{"Ghost", "Sound", "WAV", {}, {}, layout};
    TPackageSpec spec = SoundPackageSpec(128, {level, boom, ghost, bare, plain, quiet});
    spec.Exports[2].Serial.clear(); // the Sound without data
    TBuildExport none;
    none.ClassIndex = 0;
    none.ObjectName = NameIndexIn(spec, "None");
    spec.Exports.insert(spec.Exports.begin() + 4, none);
    TPackageLayout at;
    TBytes package = BuildPackage(spec, &at);

    TScratch dir;
    dir.Write("Layout.uax", package);
    TRunResult r = RunBounded(dir.Path, {"-s", "Layout.uax"});
    EXPECT_EQ(r.Stdout, Banner() + Head("Layout.uax", package) +
                            Lines({SoundFound("Boom.wav", at.SerialOffsets[1], 300), ExtractDone,
                                   SoundFound("Bare.wav", at.SerialOffsets[3], 70), ExtractDone,
                                   SoundFound("Plain.wav", at.SerialOffsets[5], 20), ExtractDone,
                                   SoundFound("Quiet.wav", at.SerialOffsets[6], 0), SizeZero}));
    EXPECT_EQ(dir.Contents(), (TFolder{{"Layout.uax", AsString(package)},
                                       {"Boom.wav", AsString(Payload(300, 2))},
                                       {"Bare.wav", AsString(Payload(70, 3))},
                                       {"Plain.wav", AsString(Payload(20, 4))}}));

    // Without -s: no music, and nothing written.
    TScratch plainRun;
    plainRun.Write("Layout.uax", package);
    r = RunBounded(plainRun.Path, {"Layout.uax"});
    EXPECT_EQ(r.Stdout, Banner() + Head("Layout.uax", package) + Lines({NotFound}));
    EXPECT_EQ(plainRun.Contents(), (TFolder{{"Layout.uax", AsString(package)}}));
}

INSTANTIATE_TEST_SUITE_P(Sounds, SoundLayouts,
                         ::testing::Values(TSoundLayout::Standard, TSoundLayout::ValueAfterFileType,
                                           TSoundLayout::LeadingBytes),
                         [](const ::testing::TestParamInfo<TSoundLayout>& param) {
                             switch (param.param) {
                             case TSoundLayout::Standard:
                                 return "Standard";
                             case TSoundLayout::ValueAfterFileType:
                                 return "ValueAfterFileType";
                             case TSoundLayout::LeadingBytes:
                                 break;
                             }
                             return "LeadingBytes";
                         });

// A package whose only Sound has no data holds no sound.
TEST(Sounds, ASoundWithoutDataIsNoSound) {
    TPackageSpec spec = SoundPackageSpec(128, {{"Ghost", "Sound", "WAV", {}, {}}});
    spec.Exports[0].Serial.clear();
    TBytes package = BuildPackage(spec);
    TScratch dir;
    dir.Write("Ghost.uax", package);
    TRunResult r = RunBounded(dir.Path, {"-s", "Ghost.uax"});
    EXPECT_EQ(r.Stdout, Banner() + Head("Ghost.uax", package) + Lines({NotFound}));
    EXPECT_EQ(dir.Contents(), (TFolder{{"Ghost.uax", AsString(package)}}));
}

// The extension lowers the letters A to Z and nothing else: bytes of 0x80
// and above stay as they are. The output name is then judged as music's
// is: a name that begins with a full stop is refused, and two sounds of one
// name replace each other, the later one staying, which the run's last line
// counts.
TEST(Sounds, NamesFollowTheMusicRules) {
    TSoundExport accent{"Accent", "Sound", "W\xC9V", {}, Payload(8, 1)};
    TSoundExport first{"Twice", "Sound", "WAV", {}, Payload(9, 2)};
    TSoundExport second{"Twice", "Sound", "wav", {}, Payload(11, 3)};
    TSoundExport hidden{".profile", "Sound", "WAV", {}, Payload(12, 4)};
    TPackageLayout at;
    TBytes package = BuildPackage(SoundPackageSpec(61, {accent, first, second, hidden}), &at);
    TScratch dir;
    dir.Write("Names.uax", package);
    TRunResult r = RunBounded(dir.Path, {"--sounds", "Names.uax"});
    EXPECT_EQ(r.Stdout,
              Banner() + Head("Names.uax", package) +
                  Lines({SoundFound("Accent.w\xC9v", at.SerialOffsets[0], 8), ExtractDone,
                         SoundFound("Twice.wav", at.SerialOffsets[1], 9), ExtractDone,
                         SoundFound("Twice.wav", at.SerialOffsets[2], 11), ExtractDone,
                         SoundFound(".profile.wav", at.SerialOffsets[3], 12), Extract, CreateError,
                         "Files of this run replaced by later objects of the same name: 1"}));
    // Windows takes the name's bytes in its ANSI code page (1252), where
    // 0xC9 is a capital E with an acute accent; Wine stores it in UTF-8.
    const std::string accented = WindowsBuild() ? "Accent.w\xC3\x89v" : "Accent.w\xC9v";
    EXPECT_EQ(dir.Contents(), (TFolder{{"Names.uax", AsString(package)},
                                       {accented, AsString(Payload(8, 1))},
                                       {"Twice.wav", AsString(Payload(11, 3))}}));
}

// With -s a music package is handled exactly as without it, a damaged one
// too; a run may mix music and sound packages.
TEST(Sounds, MusicIsUnchangedBySounds) {
    TBytes tune = BuildPackage(MusicPackageSpec(69, "it", {{"Tune", Payload(100, 1)}}));
    TPackageSpec negative = MusicPackageSpec(61, "s3m", {{"Cut", Payload(50, 2)}, {"Whole", {}}});
    negative.Exports[0].Serial = {0, 0};
    TBytes size = CompactIndex(-5);
    negative.Exports[0].Serial.insert(negative.Exports[0].Serial.end(), size.begin(), size.end());
    TBytes damaged = BuildPackage(negative);
    // A music package whose later exports are sounds: they are music here.
    TPackageSpec mixed = MusicPackageSpec(69, "xm", {{"Song", Payload(10, 3)}});
    mixed.Names.push_back("Sound");
    mixed.Imports.push_back({0, 0, 0, static_cast<int32_t>(mixed.Names.size() - 1)});
    TBuildExport sound = mixed.Exports[0];
    sound.ClassIndex = -2;
    sound.Serial = MusicObjectData(69, Payload(4, 4));
    sound.ObjectName = NameIndexIn(mixed, "Sound");
    mixed.Exports.push_back(sound);
    TPackageLayout mixedAt;
    TBytes mixedPackage = BuildPackage(mixed, &mixedAt);
    TSoundExport boom{"Boom", "Sound", "WAV", {}, Payload(30, 5)};
    TBytes sounds = BuildPackage(SoundPackageSpec(69, {boom}));

    auto run = [&](const std::vector<std::string>& options, TFolder& files) {
        TScratch dir;
        dir.Write("a.umx", tune);
        dir.Write("b.umx", damaged);
        dir.Write("c.umx", mixedPackage);
        dir.Write("d.uax", sounds);
        std::vector<std::string> args = options;
        args.push_back("*.u?x");
        std::string out = RunBounded(dir.Path, args).Stdout;
        files = dir.Contents();
        return out;
    };
    TFolder plainFiles, soundFiles;
    std::string plain = run({}, plainFiles);
    std::string withSounds = run({"-s"}, soundFiles);
    std::string musicPart =
        Banner() + Head("a.umx", tune) + Lines({Found("Tune.it", 36, 100), ExtractDone}) +
        Head("b.umx", damaged) +
        Lines({Found("Cut.s3m", 36, static_cast<uint32_t>(-5)), Extract, ReadError}) +
        Head("c.umx", mixedPackage) +
        // The extension is the name at index 1.
        Lines({Found("Song.Core", 36, 10), ExtractDone,
               Found("Sound.Core", mixedAt.SerialOffsets[1], 4), ExtractDone});
    EXPECT_EQ(plain, musicPart + Head("d.uax", sounds) + Lines({NotFound}));
    EXPECT_EQ(withSounds, musicPart + Head("d.uax", sounds) +
                              Lines({SoundFound("Boom.wav", 36, 30), ExtractDone}));
    soundFiles.erase("Boom.wav");
    EXPECT_EQ(soundFiles, plainFiles);
}

// ---------------------------------------------------------------------------
// Damaged sound objects

// The base of every case: the sound "First" extracts whole, then the sound
// "Second" stands for the damage, then a Level.
const TBytes FirstData = Text("first sound");
const TBytes SecondData = Payload(300, 9);

TPackageSpec TwoSoundsSpec(uint16_t version = 61) {
    TSoundExport first{"First", "Sound", "WAV", {Fixed("Volume", 4, 2, 4)}, FirstData};
    TSoundExport second{"Second", "Sound", "WAV", {}, SecondData};
    TSoundExport level{"MyLevel", "Level", "", {}, Payload(8, 1)};
    return SoundPackageSpec(version, {first, second, level});
}

// The base with Second's object bytes (from its offset on) made of
// `properties`, the name index `none` that ends them, `fileType`, `size` and
// the data, laid out as `layout`; `change` may then alter Second's export.
TBytes WithSecond(const TBytes& properties, int32_t none, int32_t fileType, int32_t size,
                  uint16_t version = 61, const std::function<void(TBuildExport&)>& change = nullptr,
                  TSoundLayout layout = TSoundLayout::Standard) {
    TPackageSpec spec = TwoSoundsSpec(version);
    if (fileType == INT32_MIN)
        fileType = NameIndexIn(spec, "WAV");
    PutSoundObject(spec.Exports[1], version, properties, none, fileType, size, SecondData, layout);
    if (change)
        change(spec.Exports[1]);
    return BuildPackage(spec);
}

constexpr int32_t Wav = INT32_MIN; // WithSecond's stand-in for the index of "WAV"
const int32_t None = 0;
const int32_t SecondSize = static_cast<int32_t>(SecondData.size());

// Second's object cut to `keep` bytes: it ends there, while the file goes on
// with the next object's bytes.
std::function<void(TBuildExport&)> ObjectOf(int64_t keep) {
    return [keep](TBuildExport& e) {
        e.SerialSize = keep;
        e.OverrideSize = true;
    };
}

// Second's end offset, `delta` bytes away from where its data ends.
std::function<void(TBuildExport&)> EndOffsetMovedBy(int32_t delta) {
    return [delta](TBuildExport& e) {
        const auto at = static_cast<size_t>(e.EndOffsetAt);
        PutU32(e.Serial, at, GetU32(e.Serial, at) + static_cast<uint32_t>(delta));
    };
}

// The size of Second's object bytes before its data.
int64_t HeaderOf(const TBytes& properties, int32_t size, uint16_t version = 61) {
    int32_t wav = NameIndexIn(TwoSoundsSpec(version), "WAV");
    TBuildExport object;
    PutSoundObject(object, version, properties, None, wav, size, {});
    return static_cast<int64_t>(object.Serial.size());
}

struct TDamageCase {
    std::string Name;
    std::function<TBytes()> Package;
    std::vector<std::string> Tail; // the lines after First's
    bool SecondWritten = false;    // whether Second.wav is left
};

uint32_t SecondOffset(uint16_t version) {
    TPackageLayout at;
    BuildPackage(TwoSoundsSpec(version), &at);
    return at.SerialOffsets[1];
}

std::vector<TDamageCase> DamageCases() {
    const TBytes volume = PropertyBytes(Fixed("Volume", 4, 2, 4));
    const std::vector<std::string> readError = {ReadError};
    const std::vector<std::string> corrupt = {Corrupt};
    auto found = [](uint32_t size, uint16_t version = 61) {
        return SoundFound("Second.wav", SecondOffset(version), size);
    };
    auto dataError = [&](uint32_t size, uint16_t version = 61) {
        return std::vector<std::string>{found(size, version), Extract, ReadError};
    };
    TBuildProperty structOutside = Struct("Vector", 3, 12);
    structOutside.StructName = 5000;
    return {
        // The whole object, as a reference for the cuts below.
        {"Whole",
         [=] { return WithSecond(volume, None, Wav, SecondSize); },
         {found(300), ExtractDone},
         true},
        {"WholeAboveVersion61",
         [=] { return WithSecond(volume, None, Wav, SecondSize, 69); },
         {found(300, 69), ExtractDone},
         true},
        {"WholeWithAValueAfterTheFileType",
         [=] {
             return WithSecond(volume, None, Wav, SecondSize, 69, nullptr,
                               TSoundLayout::ValueAfterFileType);
         },
         {found(300, 69), ExtractDone},
         true},
        {"WholeWithLeadingBytes",
         [=] {
             return WithSecond(volume, None, Wav, SecondSize, 69, nullptr,
                               TSoundLayout::LeadingBytes);
         },
         {found(300, 69), ExtractDone},
         true},
        // Name indexes outside the name table.
        {"PropertyNameOutside", [=] { return WithSecond(CompactIndex(5000), None, Wav, 1); },
         corrupt},
        {"PropertyNameNegative", [=] { return WithSecond(CompactIndex(-1), None, Wav, 1); },
         corrupt},
        {"StructNameOutside",
         [=] { return WithSecond(PropertyBytes(structOutside), None, Wav, SecondSize); }, corrupt},
        {"FileTypeOutside", [=] { return WithSecond(volume, None, 5000, SecondSize); }, corrupt},
        {"FileTypeNegative", [=] { return WithSecond({}, None, -3, SecondSize); }, corrupt},
        // Cuts of the object, each within the properties, the file type, the
        // four bytes above version 61 and the size; the file goes on.
        {"CutInPropertyName",
         [=] { return WithSecond(CompactIndex(300), None, Wav, SecondSize, 61, ObjectOf(1)); },
         readError},
        {"CutBeforeInfoByte",
         [=] { return WithSecond(volume, None, Wav, SecondSize, 61, ObjectOf(1)); }, readError},
        {"CutInValue", [=] { return WithSecond(volume, None, Wav, SecondSize, 61, ObjectOf(4)); },
         readError},
        {"CutInStructName",
         [=] {
             TBuildProperty p = Struct("Vector", 3, 12);
             p.StructName = 200; // two bytes, outside the table: the cut must come first
             return WithSecond(PropertyBytes(p), None, Wav, SecondSize, 61, ObjectOf(3));
         },
         readError},
        {"CutInValueSize",
         [=] {
             return WithSecond(PropertyBytes(Sized(7, 1)), None, Wav, SecondSize, 61, ObjectOf(4));
         },
         readError},
        {"CutInArrayIndex",
         [=] {
             return WithSecond(PropertyBytes(Array({0xC0, 0, 0, 0})), None, Wav, SecondSize, 61,
                               ObjectOf(4));
         },
         readError},
        {"NoNoneBeforeTheEnd",
         [=] { return WithSecond(volume, None, Wav, SecondSize, 61, ObjectOf(6)); }, readError},
        {"CutBeforeFileType",
         [=] { return WithSecond(volume, None, Wav, SecondSize, 61, ObjectOf(7)); }, readError},
        {"CutInSkippedBytes",
         [=] { return WithSecond(volume, None, Wav, SecondSize, 69, ObjectOf(10)); }, readError},
        {"CutInSize", [=] { return WithSecond(volume, None, Wav, SecondSize, 61, ObjectOf(9)); },
         readError},
        // A value longer than the object, or than any file.
        {"ValueLongerThanTheObject",
         [=] { return WithSecond(PropertyBytes(Sized(6, 2000, false)), None, Wav, 0); }, readError},
        {"ValueOfFourGigabytes",
         [=] { return WithSecond(PropertyBytes(Sized(7, 0xFFFFFFFFu, false)), None, Wav, 0); },
         readError},
        // Data that runs past the object's end or the file's, and a
        // negative size, are found and then cannot be copied.
        {"DataPastTheObject",
         [=] {
             return WithSecond(volume, None, Wav, SecondSize, 61,
                               ObjectOf(HeaderOf(volume, SecondSize) + SecondSize - 1));
         },
         dataError(300)},
        {"DataPastTheObjectAboveVersion61",
         [=] {
             return WithSecond(volume, None, Wav, SecondSize, 69,
                               ObjectOf(HeaderOf(volume, SecondSize, 69) + SecondSize - 1));
         },
         dataError(300, 69)},
        // Above version 61 the data must end where the end offset says: one
        // byte off either way, the object is in none of the layouts, and
        // nothing is written for it.
        {"EndOffsetOneShort",
         [=] { return WithSecond(volume, None, Wav, SecondSize, 69, EndOffsetMovedBy(-1)); },
         {UnknownLayout}},
        {"EndOffsetOneLong",
         [=] { return WithSecond(volume, None, Wav, SecondSize, 69, EndOffsetMovedBy(1)); },
         {UnknownLayout}},
        // When no layout holds, the standard layout's failure is the line,
        // whatever the others met.
        {"ValueAfterFileTypeWithItsEndOffsetOff",
         [=] {
             return WithSecond(volume, None, Wav, SecondSize, 69, EndOffsetMovedBy(4),
                               TSoundLayout::ValueAfterFileType);
         },
         {UnknownLayout}},
        {"LeadingBytesWithTheirEndOffsetOff",
         [=] {
             return WithSecond(volume, None, Wav, SecondSize, 69, EndOffsetMovedBy(-4),
                               TSoundLayout::LeadingBytes);
         },
         {UnknownLayout}},
        {"PropertyNameOutsideAboveVersion61",
         [=] { return WithSecond(CompactIndex(5000), None, Wav, SecondSize, 69); }, corrupt},
        {"DataPastTheFile",
         [=] { return WithSecond(volume, None, Wav, 5000000, 61, ObjectOf(6000000)); },
         dataError(5000000)},
        {"NegativeSize", [=] { return WithSecond(volume, None, Wav, -300); },
         dataError(static_cast<uint32_t>(-300))},
        // An object outside the file, or with a negative offset or size,
        // cannot be read.
        {"ObjectPastTheFile",
         [=] {
             return WithSecond(volume, None, Wav, SecondSize, 61, [](TBuildExport& e) {
                 e.OverrideOffset = true;
                 e.SerialOffset = 1000000;
             });
         },
         readError},
        {"NegativeOffset",
         [=] {
             return WithSecond(volume, None, Wav, SecondSize, 61, [](TBuildExport& e) {
                 e.OverrideOffset = true;
                 e.SerialOffset = -2;
             });
         },
         readError},
        // Counted back from the offset, the object would end past the
        // file's end: a bound that wrapped would let every read through.
        {"NegativeObjectSize",
         [=] { return WithSecond(volume, None, Wav, SecondSize, 61, ObjectOf(-1000000)); },
         readError},
        {"NegativeObjectSizeOfTheLeastValue",
         [=] { return WithSecond(volume, None, Wav, SecondSize, 61, ObjectOf(INT32_MIN)); },
         readError},
        // Many small properties cost time by their bytes alone.
        {"ManyBools",
         [=] {
             TBytes many;
             TBytes one = PropertyBytes(Bool(true));
             for (int i = 0; i < 200000; ++i)
                 many.insert(many.end(), one.begin(), one.end());
             return WithSecond(many, None, Wav, SecondSize);
         },
         {found(300), ExtractDone},
         true},
    };
}

void PrintTo(const TDamageCase& c, std::ostream* os) {
    *os << c.Name;
}

class SoundDamage : public ::testing::TestWithParam<TDamageCase> {};

TEST_P(SoundDamage, ExactOutputAndNoPartialFile) {
    const TDamageCase& c = GetParam();
    TBytes package = c.Package();
    TScratch dir;
    dir.Write("Damaged.uax", package);
    TRunResult r = RunBounded(dir.Path, {"-s", "Damaged.uax"});
    TPackageLayout at;
    BuildPackage(TwoSoundsSpec(), &at);
    std::vector<std::string> tail = {
        SoundFound("First.wav", at.SerialOffsets[0], static_cast<uint32_t>(FirstData.size())),
        ExtractDone};
    tail.insert(tail.end(), c.Tail.begin(), c.Tail.end());
    EXPECT_EQ(r.Stdout, Banner() + Head("Damaged.uax", package) + Lines(tail));
    TFolder expected = {{"Damaged.uax", AsString(package)}, {"First.wav", AsString(FirstData)}};
    if (c.SecondWritten)
        expected["Second.wav"] = AsString(SecondData);
    EXPECT_EQ(dir.Contents(), expected);
}

INSTANTIATE_TEST_SUITE_P(Sounds, SoundDamage, ::testing::ValuesIn(DamageCases()),
                         [](const ::testing::TestParamInfo<TDamageCase>& param) {
                             return param.param.Name;
                         });

// Two exports may share bytes: the second export's object is a cut of the
// first's, whose leading bytes the reader holds already. The cut bounds the
// second all the same, inside the size and inside a value.
TEST(Sounds, ABoundHoldsOverBytesReadBefore) {
    // Second's object: the Volume property (6 bytes), "None" (1), the file
    // type (1), the size (2 bytes), the data. The cut ends before its file
    // type, or inside its size.
    for (int32_t keep : {7, 9}) {
        TPackageSpec spec = TwoSoundsSpec();
        TPackageLayout at;
        BuildPackage(spec, &at);
        TBuildExport cut = spec.Exports[1];
        cut.Serial.clear();
        cut.OverrideOffset = true;
        cut.SerialOffset = static_cast<int32_t>(at.SerialOffsets[1]);
        cut.SerialSize = keep;
        spec.Exports.push_back(cut);
        PutSoundObject(spec.Exports[1], 61, PropertyBytes(Fixed("Volume", 4, 2, 4)), None,
                       NameIndexIn(spec, "WAV"), SecondSize, SecondData);
        TBytes package = BuildPackage(spec, &at);
        TScratch dir;
        dir.Write("Shared.uax", package);
        TRunResult r = RunBounded(dir.Path, {"-s", "Shared.uax"});
        EXPECT_EQ(r.Stdout,
                  Banner() + Head("Shared.uax", package) +
                      Lines({SoundFound("First.wav", at.SerialOffsets[0],
                                        static_cast<uint32_t>(FirstData.size())),
                             ExtractDone, SoundFound("Second.wav", at.SerialOffsets[1], 300),
                             ExtractDone, ReadError}))
            << "cut to " << keep;
        EXPECT_EQ(dir.Contents(), (TFolder{{"Shared.uax", AsString(package)},
                                           {"First.wav", AsString(FirstData)},
                                           {"Second.wav", AsString(SecondData)}}));
    }
}

// Exports may all begin at one long run of properties. The walks to the
// sounds' data cover no more than the file's size between them, once for
// each layout a sound of the package's version may have (one at version 61,
// four above it), so such a package costs its bytes, not its bytes times
// its exports: the walk that would go past that is a short read.
TEST(Sounds, OverlappingSoundsWalkTheFileOncePerLayoutAtMost) {
    for (const auto& [version, layouts] : {std::pair<uint16_t, size_t>{61, 1}, {69, 4}}) {
        std::vector<TBuildProperty> bools(1000, Bool(true));
        TPackageSpec spec = SoundPackageSpec(version, {{"Long", "Sound", "WAV", bools, {}}});
        TPackageLayout at;
        BuildPackage(spec, &at);
        for (int n = 0; n < 40; ++n) {
            TBuildExport again = spec.Exports[0];
            again.Serial.clear();
            again.OverrideOffset = true;
            again.SerialOffset = static_cast<int32_t>(at.SerialOffsets[0]);
            again.SerialSize = static_cast<int64_t>(spec.Exports[0].Serial.size());
            spec.Exports.push_back(again);
        }
        TBytes package = BuildPackage(spec, &at);
        // Each walk covers the properties, "None", the file type, the end
        // offset and the size, and finds its layout at the first try.
        const size_t walk = spec.Exports[0].Serial.size();
        const size_t whole = layouts * package.size() / walk;
        ASSERT_LT(whole, 41u);
        std::vector<std::string> lines;
        for (size_t n = 0; n < whole; ++n) {
            lines.push_back(SoundFound("Long.wav", at.SerialOffsets[0], 0));
            lines.push_back(SizeZero);
        }
        lines.push_back(ReadError);
        TScratch dir;
        dir.Write("Overlap.uax", package);
        TRunResult r = RunBounded(dir.Path, {"-s", "Overlap.uax"});
        EXPECT_EQ(r.Stdout, Banner() + Head("Overlap.uax", package) + Lines(lines)) << version;
    }
}

// Every export's class is looked at before the first sound: a class
// reference outside the import table, or an import whose name lies outside
// the name table, stops the package before any sound line, wherever it
// stands. A package without sounds has no music either.
TEST(Sounds, DamagedClassesStopThePackageFirst) {
    TPackageSpec spec = TwoSoundsSpec();
    TPackageSpec pastImports = spec;
    pastImports.Exports[2].ClassIndex = -3;
    TPackageSpec importName = spec;
    importName.Imports[1].ObjectName = 5000;
    TPackageSpec noSound = spec;
    noSound.Names[static_cast<size_t>(NameIndexIn(noSound, "Sound"))] = "SOUND";
    TPackageSpec firstPastImports = spec;
    firstPastImports.Exports[0].ClassIndex = -100;
    struct {
        TPackageSpec Spec;
        std::string Line;
    } const cases[] = {
        {pastImports, Corrupt},
        {importName, Corrupt},
        {noSound, NotFound},
        {firstPastImports, Corrupt},
    };
    for (const auto& c : cases) {
        TBytes package = BuildPackage(c.Spec);
        TScratch dir;
        dir.Write("Classes.uax", package);
        TRunResult r = RunBounded(dir.Path, {"-s", "Classes.uax"});
        EXPECT_EQ(r.Stdout, Banner() + Head("Classes.uax", package) + Lines({c.Line}));
        EXPECT_EQ(dir.Contents(), (TFolder{{"Classes.uax", AsString(package)}}));
    }
}

// ---------------------------------------------------------------------------
// Real sound packages of nine games and engine lines, read where they lie

struct TRealSounds {
    std::string Path; // under ../shared/fixtures
    size_t Found;     // Found lines
    size_t Empty;     // of them, sounds without data
    uint64_t Digest;  // of the files written (FilesDigest)
};

std::string FixturesFolder() {
    return std::string(BROVASK_SOURCE_DIR) + "/../shared/fixtures";
}

// Whether `bytes` are a whole RIFF WAVE file: the tags, and the size at
// bytes 4-7 that counts every byte after the first 8.
bool WholeWave(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    uint64_t size = 0;
    for (int i = 3; i >= 0; --i)
        size = size << 8 | static_cast<uint8_t>(bytes[4 + static_cast<size_t>(i)]);
    return size + 8 == bytes.size();
}

// The digests in the table below (FilesDigest) were taken from the packages by
// a small reader of our own, written apart from this tool, that tried the
// layouts on every sound and took the one whose end offset holds (for the
// 2002 game's packages exactly one of 0, 4 and 24 bytes after the file type
// holds, and the 24 bytes agree with the sound's RIFF header).

// Every sound of every real package comes out byte for byte, a whole RIFF
// WAVE file, in every layout: the standard one at versions 61 to 126, a
// value after the file type (UT2004, Killing Floor, whose packages have the
// other signature), twelve leading bytes (SWAT 4), 24 bytes after the file
// type (a game of 2002, version 83, tried last). AnnouncerAssault_DEMO.uax
// holds 238 exports without data among its sounds; Activates.uax and
// PlayerSounds.uax were stripped for a server (sounds without data, and
// sounds of only a WAVE file's head). Without -s none holds music.
TEST(RealSounds, EverySoundOfEveryGameComesOutWhole) {
    const std::string folder = FixturesFolder();
    DIR* d = opendir(folder.c_str());
    if (d == nullptr)
        GTEST_SKIP() << "no real packages beside the project (" << folder << ")";
    closedir(d);
    const TRealSounds packages[] = {
        {"real-sounds/DMatch.uax", 4, 0, 0x3F8996059A399FB0u},
        {"real-sounds/VRikers.uax", 13, 0, 0x49BDDAF36190450Au},
        {"real-games/tactical-ops/LadderSounds.uax", 5, 0, 0xCBE38FDA55BEE61Du},
        {"real-games/ut99-server/Activates.uax", 50, 50, 0xCBF29CE484222325u},
        {"real-games/shrek2/Potions.uax", 2, 0, 0xE460DF5F12B3ED7Du},
        {"real-games/ut2004/PlayerSounds.uax", 99, 0, 0x6BC6A10B04980E91u},
        {"real-games/ut2004/DistantBooms.uax", 2, 0, 0x0F23C20B5EAA69E3u},
        {"real-games/ut2004/AnnouncerAssault_DEMO.uax", 58, 0, 0xE109042E44B47B5Cu},
        {"real-games/killing-floor/BD_MP5SD_S.uax", 2, 0, 0x606CBA2AAAB95F56u},
        {"real-games/swat4/SW_FR.uax", 6, 0, 0xE4091987D7A7295Eu},
        {"real-games-2/hp2/Ch6WizardCard.uax", 1, 0, 0xA8E8F3F35888F452u},
        {"real-games-2/hp2/FootSteps.uax", 40, 0, 0x26CA00F852F5BCA9u},
    };
    for (const TRealSounds& p : packages) {
        const std::string path = folder + "/" + p.Path;
        TScratch dir;
        TRunResult r = RunBounded(dir.Path, {"-s", path});
        EXPECT_EQ(Count(r.Stdout, "\nFound \"Sound\" object: \""), p.Found) << p.Path;
        EXPECT_EQ(Count(r.Stdout, "\n" + SizeZero + "\r\n"), p.Empty) << p.Path;
        EXPECT_EQ(Count(r.Stdout, "\n" + ExtractDone + "\r\n"), p.Found - p.Empty) << p.Path;
        EXPECT_EQ(r.Stdout.find("Error"), std::string::npos) << r.Stdout;
        EXPECT_EQ(r.Stdout.find(UnknownLayout), std::string::npos) << p.Path;
        const TFolder files = dir.Contents();
        EXPECT_EQ(files.size(), p.Found - p.Empty) << p.Path;
        for (const auto& [name, bytes] : files) {
            EXPECT_EQ(name.substr(name.size() - 4), ".wav") << p.Path;
            EXPECT_TRUE(WholeWave(bytes)) << p.Path << ": " << name;
        }
        EXPECT_EQ(FilesDigest(files), p.Digest) << p.Path;

        // Without -s they hold no music, and are read as packages all the
        // same.
        TScratch plain;
        r = RunBounded(plain.Path, {path});
        EXPECT_EQ(r.Stdout.substr(r.Stdout.size() - NotFound.size() - 2), NotFound + "\r\n")
            << p.Path;
        EXPECT_EQ(r.Stdout.find("Found"), std::string::npos);
        EXPECT_TRUE(plain.Contents().empty());
    }
}

} // namespace
