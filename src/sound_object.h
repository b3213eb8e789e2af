// The sound objects of the first two generations (class "Sound"): the walk
// over their tagged properties to the file type, the size and the data.
#pragma once

#include "package_reader.h"

#include <cstdint>
#include <string_view>

// The class name that marks a sound, compared byte for byte.
constexpr const char SoundClassName[] = "Sound";

// Where a sound object's data lies, as ReadSoundObject finds it.
struct TSoundObject {
    std::string_view FileType; // the file type's name ("WAV"), as stored
    int32_t Size = 0;          // the data's size, as stored; it may be negative
};

// How many bytes the walks to the sounds' data of one package may cover
// between them (ReadSoundObject's `walkLeft`): the file's size once for
// every layout of a sound object that its version may have. The objects of
// a package do not overlap, so the walks of an honest package cover less;
// objects that all begin at one long run of properties would otherwise
// cost its length once per export.
uint64_t SoundWalkBudget(const TPackageFile& file, const TPackageHeader& header);

// Reads the sound object of export `item` up to its data. Engines lay a
// sound object out in one of a few ways (the layouts, sound_object.cpp):
// tagged properties up to the name "None", the file type (a name index),
// above version 61 the absolute offset where the data ends, the data's size
// (a compact index), the data; some engines add bytes before the properties
// or after the file type. At version 61 and below only the first layout
// exists. Above it every layout is tried in turn, and the first whose end
// offset is its data's start plus its size is the object's; a property's
// value is skipped, never read.
//
// Every read lies within the object, SerialOffset up to SerialOffset +
// SerialSize, and within the file. On Done the cursor stands at the data
// and stays bounded by the object's end (End) until the next seek, so that
// data running past the object is as short as data running past the file.
// When no layout holds, the outcome is the first layout's failure:
// ReadFailed when something cannot be read whole within both bounds (or
// the object's offset or size is negative), CorruptTables when a name index
// lies outside the name table, UnknownSoundLayout when it reads whole but
// its data does not end where its end offset says.
//
// Each try takes what it covers from `walkLeft` (start it at
// SoundWalkBudget); a try that would cover more is a short read.
TOutcome ReadSoundObject(TPackageFile& file, const TPackageTables& tables,
                         const TExportTableItem& item, TSoundObject& sound, uint64_t& walkLeft);
