// A small writer of Unreal packages for the tests, the fuzzer's seeds, the
// benchmark corpora and the bundled example. Every byte it writes follows
// from the spec given to it, so a test can state exactly what a file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

struct TBuildImport {
    int32_t ClassPackage = 0;
    int32_t ClassName = 0;
    int32_t PackageIndex = 0;
    int32_t ObjectName = 0;
};

struct TBuildExport {
    int32_t ClassIndex = -1;
    int32_t SuperIndex = 0;
    int32_t PackageIndex = 0;
    int32_t ObjectName = 0;
    int32_t ObjectFlags = 0;
    // The bytes placed in the file for this object (see MusicObjectData);
    // SerialOffset points at them.
    TBytes Serial;
    // -1: the size of Serial.
    int64_t SerialSize = -1;
    // Set to write SerialSize as it stands, a negative one too.
    bool OverrideSize = false;
    // Set to place SerialOffset elsewhere than at Serial. As the engine
    // writes it, the table holds an offset only after a size that is not 0.
    bool OverrideOffset = false;
    int32_t SerialOffset = 0;
    // Where in Serial a sound's 4-byte end offset stands (-1: nowhere). It
    // is written counted from the object's first byte; BuildPackage adds
    // the object's offset in the file, making it absolute, where Serial
    // still holds those 4 bytes.
    int64_t EndOffsetAt = -1;
};

struct TPackageSpec {
    uint16_t Version = 69;
    uint16_t Licensee = 0;
    uint32_t PackageFlags = 0;
    std::vector<std::string> Names;
    uint32_t NameFlags = 0x00070010;
    std::vector<TBuildImport> Imports;
    std::vector<TBuildExport> Exports;
    // Zero bytes between the header and the first object's data, to place
    // the objects at chosen offsets.
    uint32_t LeadingGap = 0;
};

// Where BuildPackage put things, for tests that patch or cut the bytes.
struct TPackageLayout {
    uint32_t NameOffset = 0;
    uint32_t ExportOffset = 0;
    uint32_t ImportOffset = 0;
    std::vector<uint32_t> SerialOffsets; // one per export
};

// The file: the 36-byte header, the objects' data, the name table, the
// import table and the export table, in that order.
TBytes BuildPackage(const TPackageSpec& spec, TPackageLayout* layout = nullptr);

// The compact index of `value`, in its shortest form.
TBytes CompactIndex(int32_t value);

// An object's data as a music object stores it: 2 leading bytes (6 from
// version 62 on), the size as a compact index, then the payload.
TBytes MusicObjectData(uint16_t version, const TBytes& payload);

// A music package: names[0] is the extension, then "None", "Core",
// "Music", then the objects' names; one import of class "Music"; one export
// per object. With several objects the extension is the name at index
// objects-1, so the names are laid out for that.
struct TMusicObject {
    std::string Name;
    TBytes Payload;
};
TPackageSpec MusicPackageSpec(uint16_t version, const std::string& extension,
                              const std::vector<TMusicObject>& objects);

// One tagged property of an object, as the engine writes it: the name
// index, the info byte (the type in bits 0-3, the size code in bits 4-6,
// the array flag in bit 7), the struct's name index for a struct (type 10),
// the value's size in 1, 2 or 4 bytes for the size codes 5, 6 and 7, the
// array index's bytes, then the value's bytes. Every field is written as it
// stands, so a test may make the parts disagree.
struct TBuildProperty {
    int32_t Name = 0;
    uint8_t Type = 1;
    uint8_t SizeCode = 0;
    bool ArrayFlag = false;
    int32_t StructName = 0; // written for type 10 only
    uint32_t ValueSize = 0; // written for size codes 5 to 7 only
    TBytes ArrayIndex;      // written when ArrayFlag is set and Type is not 3
    TBytes Value;           // written as it stands
};
TBytes PropertyBytes(const TBuildProperty& property);

// The layouts of a sound object that engines write. Each holds the tagged
// properties, the name that ends them, the file type's name index, above
// version 61 the end offset (the absolute offset where the data ends), the
// data's size as a compact index, and the data; Standard holds nothing else.
enum class TSoundLayout {
    Standard,
    // A 4-byte value (the float 1.0) between the file type and the end
    // offset, as UT2004 and Killing Floor write it.
    ValueAfterFileType,
    // 12 bytes before the properties, as SWAT 4 writes them.
    LeadingBytes,
};

// Makes `object` a sound object laid out as `layout`: its Serial holds
// `properties` (the bytes of the tagged properties, without the name that
// ends them), the name index `none` that ends them, the file type's name
// index, above version 61 the end offset of `size` bytes of data (counted
// from the data's first byte, whatever `data` holds; EndOffsetAt says where
// it stands), `size` as a compact index, then `data`.
void PutSoundObject(TBuildExport& object, uint16_t version, const TBytes& properties, int32_t none,
                    int32_t fileType, int32_t size, const TBytes& data,
                    TSoundLayout layout = TSoundLayout::Standard);

// The names that every package of SoundPackageSpec starts with, in this
// order: "None" is index 0. Property and struct names for the tests are
// among them.
extern const std::vector<std::string> SoundPackageNames;

// The index of `name` in SoundPackageNames; throws when it is not there.
int32_t SoundName(const std::string& name);

// One export of a package of sounds. A Sound's bytes are made by
// PutSoundObject from its properties, file type, data and layout; an
// object of any other class is `Data` as it stands.
struct TSoundExport {
    std::string Name;
    std::string Class = "Sound";
    std::string FileType = "WAV";
    std::vector<TBuildProperty> Properties;
    TBytes Data;
    TSoundLayout Layout = TSoundLayout::Standard;
};

// A package of sounds and other objects: SoundPackageNames first, then the
// exports' names, file types and classes as they come; one import per class,
// in the order of first use, of class "Class" in package "Core" (import
// k-1 is class reference -k).
TPackageSpec SoundPackageSpec(uint16_t version, const std::vector<TSoundExport>& exports);

// The index of `name` in the spec's names; -1 when it is not there.
int32_t NameIndexIn(const TPackageSpec& spec, const std::string& name);

// A whole RIFF WAVE file of 8-bit mono PCM at `rate` samples a second that
// holds `samples`, as a sound object holds one.
TBytes WaveFile(uint32_t rate, const TBytes& samples);

// Little helpers for the bytes of a test.
void PutU32(TBytes& bytes, size_t offset, uint32_t value);

// Appends `more`, or a value little-endian, to `out`.
void Append(TBytes& out, const TBytes& more);
void AppendU32(TBytes& out, uint32_t value);
void AppendU16(TBytes& out, uint16_t value);
uint32_t GetU32(const TBytes& bytes, size_t offset);
TBytes Text(const std::string& text);
