// The sound objects of the engine's third generation (class
// "SoundNodeWave"): tagged properties, then blocks of bulk data, of which
// the first holds the sound as it was imported (a RIFF WAVE) and the second
// the sound compressed for PCs (an Ogg Vorbis stream); the others hold
// consoles' forms and are never written.
#pragma once

#include "package_reader.h"

#include <cstdint>

// The class name that marks a sound of the third generation.
constexpr const char SoundNodeWaveClassName[] = "SoundNodeWave";

// One bulk block as proven: where its bytes begin in the (decompressed)
// package and how many there are.
struct TWaveBlock {
    uint64_t Offset = 0;
    uint32_t Size = 0;
};

struct TSoundNodeWave {
    TWaveBlock Imported;   // the first block: ".wav"
    TWaveBlock Compressed; // the second block: ".ogg"
};

// How many bytes the walks over the properties of one package's
// SoundNodeWave objects may cover between them: the package's size.
uint64_t SoundNodeWaveWalkBudget(const TPackageFile& file);

// Reads the SoundNodeWave object of export `item` up to the end of its
// second block: a 4-byte net index, tagged properties up to the name "None"
// (each a name and a type name of 8 bytes, the value's size, the array
// index, then a struct's name, a bool's value in 1 byte from version 673
// and 4 before, or from version 633 a byte property's enum name, then the
// value, skipped), then the first two blocks, each its flags, element
// count, size and offset, then its bytes.
//
// Both blocks are proven before Done: flags 0, the element count equal to
// the size, the size not negative, the offset where the block's bytes
// begin, and the bytes within the object. In all 16 SoundNodeWave objects
// of the six real packages (real-ue3/, versions 512 to 868) every block
// holds exactly so; a block that does not is UnknownSoundLayout. Besides:
// ReadFailed when the object's offset or size is negative or its
// properties cannot be read whole within the object, the file and
// `walkLeft` (which the walk takes its bytes from), CorruptTables when a
// name index lies outside the name table.
TOutcome ReadSoundNodeWave(TPackageFile& file, const TPackageTables& tables,
                           const TExportTableItem& item, TSoundNodeWave& wave, uint64_t& walkLeft);
