// The package builder's third generation (version 249 and above): the
// header that grows with the version, names of 8 bytes in the tables,
// SoundNodeWave objects with their bulk blocks, and packages compressed in
// chunks with LZO1X (through liblzo2: the tests' tool, never the program's).
#pragma once

#include "package_builder.h"

#include <cstdint>
#include <string>
#include <vector>

struct TUe3Import {
    int32_t ClassPackage = 0; // name index
    int32_t ClassName = 0;    // name index
    int32_t Outer = 0;
    int32_t ObjectName = 0;
    int32_t ObjectNumber = 0;
};

struct TUe3Export {
    int32_t ClassIndex = 0;
    int32_t SuperIndex = 0;
    int32_t Outer = 0;
    int32_t ObjectName = 0;
    int32_t ObjectNumber = 0;
    TBytes Serial;
    // Where in Serial a block's offset field stands, counted from the
    // object's first byte: the builder writes there the absolute offset of
    // the bytes right after the field, plus the delta beside it.
    std::vector<size_t> BlockOffsetFields;
    std::vector<int32_t> BlockOffsetDeltas;
    // Set to write these instead of Serial's offset and size.
    bool OverrideOffset = false;
    int32_t SerialOffset = 0;
    int64_t SerialSize = -1;
};

struct TUe3Spec {
    uint16_t Version = 868;
    uint16_t Licensee = 0;
    uint32_t PackageFlags = 0x00000001;
    std::vector<std::string> Names;
    std::vector<TUe3Import> Imports;
    std::vector<TUe3Export> Exports;
    // Compressed: the package after its header in chunks of ChunkSize
    // uncompressed bytes, each of blocks of BlockSize, with LZO1X.
    bool Compressed = false;
    uint32_t ChunkSize = 0x100000;
    uint32_t BlockSize = 0x20000;
    // What the header states as its compression flags; -1: 2 when
    // Compressed, else 0.
    int64_t CompressionFlags = -1;
    // What each chunk's head states as its block size; 0: BlockSize.
    uint32_t HeadBlockSize = 0;
    // Names in UTF-16 (a negative count), each byte of Names one unit, and
    // the units above 0xFF that WideUnits puts in their place: unit N of
    // name M, for each entry {M, N, unit}.
    bool WideNames = false;
    std::vector<std::vector<uint32_t>> WideUnits;
};

// Where BuildUe3Package put things. Offsets of the tables and objects are
// in the package as its tables see it (the decompressed one); the chunks'
// compressed places are in the file.
struct TUe3Chunk {
    uint32_t UncompressedOffset = 0;
    uint32_t UncompressedSize = 0;
    uint32_t CompressedOffset = 0;
    uint32_t CompressedSize = 0;
};
struct TUe3Layout {
    uint32_t HeaderSize = 0; // the header as the decompressed package holds it
    uint32_t NameOffset = 0;
    uint32_t ImportOffset = 0;
    uint32_t ExportOffset = 0;
    std::vector<uint32_t> SerialOffsets;
    uint32_t ChunkTableOffset = 0; // in the file
    std::vector<TUe3Chunk> Chunks;
};

// The file: the header (the fields that its version holds), the name
// table, the imports, the exports, the depends table, then the objects;
// compressed, the header is followed by the chunks instead.
TBytes BuildUe3Package(const TUe3Spec& spec, TUe3Layout* layout = nullptr);

// The decompressed package that a compressed spec's file holds: the same
// spec built without compression, but with the header the compressed file
// has up to its chunk table (no chunk entries), as the tables see it.
TBytes BuildUe3Uncompressed(const TUe3Spec& spec, TUe3Layout* layout = nullptr);

// One tagged property of a SoundNodeWave, as the engine writes it: the
// name and the type name (8 bytes each), the value's size (Size, or -1 for
// Value's), the array index, then a struct's name (StructProperty), a
// bool's value (BoolProperty: 1 byte from version 673, 4 before) or an
// enum's name (ByteProperty from version 633), then Value.
struct TUe3Property {
    std::string Name;
    std::string Type = "IntProperty";
    TBytes Value;
    int64_t Size = -1;
    int32_t ArrayIndex = 0;
    std::string StructName = "Vector";
    uint32_t BoolValue = 1;
    std::string EnumName = "None";
};

// A bulk block of a SoundNodeWave: its flags, element count (-1: its size),
// size (-1: Bytes'), the delta added to its right offset, its bytes.
struct TUe3Block {
    TBytes Bytes;
    uint32_t Flags = 0;
    int64_t Count = -1;
    int64_t Size = -1;
    int32_t OffsetDelta = 0;
};

// The number of bulk blocks of a SoundNodeWave at `version`: 4 to 844, 5
// to 859, then 7.
size_t Ue3BlockCount(uint16_t version);

// The blocks of a SoundNodeWave at `version`: `wave` first, `ogg` second,
// the others empty.
std::vector<TUe3Block> Ue3Blocks(uint16_t version, const TBytes& wave, const TBytes& ogg);

struct TUe3Sound {
    std::string Name;
    int32_t Number = 0; // N > 0 names the object NAME_(N-1)
    std::string Class = "SoundNodeWave";
    // The name of a group (an export of class "Package") the object sits
    // in; empty: the package itself.
    std::string Group;
    std::vector<TUe3Property> Properties;
    std::vector<TUe3Block> Blocks; // a SoundNodeWave's
    TBytes Data;                   // an object of another class
};

// A package of sounds and other objects: names in the order of first use
// ("None" first), one import per class (class "Class" of package "Core"),
// one export of class "Package" per group, in the order of first use, each
// placed before its first object.
TUe3Spec Ue3SoundPackageSpec(uint16_t version, const std::vector<TUe3Sound>& sounds);

// The properties that a real SoundNodeWave holds: Duration, NumChannels,
// SampleRate and the raw size.
std::vector<TUe3Property> Ue3SoundProperties(uint32_t channels, uint32_t rate);

// A little Ogg Vorbis stream: its first page (marked as the first) holds
// Vorbis's identification header with `channels` and `rate`, a second page
// `payload`; both pages carry their checksums.
TBytes OggVorbisStream(uint8_t channels, uint32_t rate, const TBytes& payload);
