#include "music_extract.h"

#include "console.h"
#include "messages.h"
#include "platform.h"
#include "sound_node_wave.h"
#include "sound_object.h"

namespace {

// The failure that ends a copy of an object's data.
TOutcome CopyFailure(TDataCopy copy) {
    switch (copy) {
    case TDataCopy::Done:
        break;
    case TDataCopy::ReadFailed:
        return TOutcome::ReadFailed;
    case TDataCopy::WriteFailed:
        return TOutcome::WriteFailed;
    case TDataCopy::NoMemory:
        return TOutcome::NoMemory;
    }
    return TOutcome::Done;
}

// Where a package's outputs go: the output folder itself, or with -p a
// folder named after the package inside it, entered just before the first
// output is judged, so that a package without outputs makes none.
struct TPackagePlace {
    bool OwnFolder = false;
    std::string Folder;
    bool Entered = false;
};

// The folder of the package file `packageName`: its name without the last
// extension ("a.b.umx" gives "a.b"). A name without a full stop, or whose
// only one is its first byte (".umx"), stays whole.
std::string PackageFolderName(const std::string& packageName) {
    const size_t dot = packageName.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return packageName;
    return packageName.substr(0, dot);
}

// Whether `name` is empty or begins with a full stop: a hidden file, such
// as a shell's start-up file, or the tool's own temporary files. No object
// of a real package is named so; neither an output nor a package's folder
// may be.
bool IsHiddenName(const std::string& name) {
    return name.empty() || name[0] == '.';
}

// Copies `size` bytes from the package's current position into a file named
// `name`. The bytes go into a temporary file first, which takes the name only
// once all of them are written: a failed copy leaves no trace, and a file
// that already had the name keeps its old contents. `view` serves the copies
// of the package's objects in turn; `place` says where they go.
TOutcome CopyObject(TPackageFile& file, TDataView& view, TPackagePlace& place,
                    const std::string& name, int32_t size) {
    if (IsHiddenName(name))
        return TOutcome::CreateFailed;
    if (place.OwnFolder && !place.Entered) {
        if (IsHiddenName(place.Folder) || !EnterPackageFolder(place.Folder))
            return TOutcome::CreateFailed;
        place.Entered = true;
    }
    if (!OutputNameAllowed(name, file.Handle))
        return TOutcome::CreateFailed;
    TTempOutput out;
    if (!CreateTempOutput(out))
        return TOutcome::CreateFailed;

    // A negative size, or one larger than what follows in the file, can
    // only end in a short read; no memory is ever reserved for it.
    TOutcome outcome = TOutcome::ReadFailed;
    if (size >= 0 && static_cast<uint64_t>(size) <= BytesLeft(file))
        outcome = CopyFailure(CopyPackageBytes(file, view, static_cast<size_t>(size), out.Handle));
    if (outcome != TOutcome::Done) {
        DiscardTempOutput(out);
        return outcome;
    }
    if (!CommitTempOutput(out, name))
        return TOutcome::CreateFailed;
    return TOutcome::Done;
}

// An index into the name table given as a count of exports; those past the
// range of a name index select no name.
bool NameAt(const TPackageTables& tables, size_t index, std::string_view& name) {
    if (index > static_cast<size_t>(INT32_MAX))
        return false;
    return FindName(tables, static_cast<int32_t>(index), name);
}

// The data offset as "0x%.4X" renders it: "0x" and at least four upper-case
// hexadecimal digits, more only as the value needs them.
std::string HexOffset(uint32_t value) {
    std::string text = "0x";
    int shift = 28;
    while (shift > 12 && (value >> shift) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        text += "0123456789ABCDEF"[(value >> shift) & 0xF];
    return text;
}

// Whether a package's objects are pieces of music or sounds; the class word
// of the "Found" line.
enum class TObjectKind { Music, Sound, SoundNodeWave };

// What the "Found" line and the copy need of one export: the object's name
// and extension, and the data's size. The package's cursor
// then stands at the data.
struct TFoundObject {
    std::string Name;
    std::string Extension;
    int32_t Size = 0;
};

void PrintFoundLine(TObjectKind kind, const TFoundObject& found, int32_t offset) {
    ConsoleText(kind == TObjectKind::Music   ? "Found \"Music\" object: \""
                : kind == TObjectKind::Sound ? "Found \"Sound\" object: \""
                                             : "Found \"SoundNodeWave\" object: \"");
    ConsoleText(found.Name);
    ConsoleText(".");
    ConsoleText(found.Extension);
    ConsoleText("\" (Offset: ");
    ConsoleText(HexOffset(static_cast<uint32_t>(offset)));
    ConsoleText(", Size: ");
    ConsoleNumber(static_cast<uint32_t>(found.Size));
    ConsoleText(" bytes)");
    ConsoleEndLine();
}

// A music object's data starts with 2 bytes (6 from version 62 on) that are
// skipped, then its size as a compact index, then the data. Only those
// leading bytes go through the package buffer; the data goes from the
// package to the output file without it. The extension is the package's.
// An export without data has no object to read: its size is 0.
TOutcome FindMusicData(TPackageFile& file, const TPackageTables& tables,
                       const TExportTableItem& item, TFoundObject& found) {
    if (item.SerialSize == 0) {
        found.Size = 0;
        return TOutcome::Done;
    }
    if (item.SerialOffset < 0)
        return TOutcome::ReadFailed;
    uint8_t skipped[6];
    size_t skip = tables.Header.Version > LastVersionWithShortObjectHeader ? 6 : 2;
    SeekPackageBeforeBlock(file, static_cast<uint32_t>(item.SerialOffset),
                           skip + MaxCompactIndexSize);
    ReadPackageBytes(file, skipped, skip);
    found.Size = ReadCompactIndex(file);
    return file.Failed ? TOutcome::ReadFailed : TOutcome::Done;
}

// A sound's data follows its properties, file type and size; its extension
// is its file type with the letters A to Z in lower case, so that "WAV"
// gives "wav". Bytes of other alphabets stay as they are.
TOutcome FindSoundData(TPackageFile& file, const TPackageTables& tables,
                       const TExportTableItem& item, TFoundObject& found, uint64_t& walkLeft) {
    TSoundObject sound;
    TOutcome outcome = ReadSoundObject(file, tables, item, sound, walkLeft);
    if (outcome != TOutcome::Done)
        return outcome;
    found.Extension = sound.FileType;
    for (char& ch : found.Extension)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    found.Size = sound.Size;
    return TOutcome::Done;
}

// Whether an export of class `className` holds a sound: the class is an
// import named "Sound", and the export has data. An export without data
// holds none.
bool HoldsSound(const TExportTableItem& item, std::string_view className) {
    return className == SoundClassName && item.SerialSize != 0;
}

bool IsSound(const TPackageTables& tables, size_t index) {
    std::string_view className;
    return ResolveClassName(tables, index, className) == TOutcome::Done &&
           HoldsSound(EntryAt(tables.Exports, index), className);
}

// Whether export `index` of a third generation's package is a SoundNodeWave
// with data: its class an import of that name and the number 0.
bool IsSoundNodeWave(const TPackageTables& tables, size_t index) {
    return EntryAt(tables.Exports, index).SerialSize != 0 &&
           ClassIsImportNamed(tables, index, SoundNodeWaveClassName);
}

// Which objects of the package are extracted: every export of a music
// package (the first export's class decides), or, with -s, the sounds of
// any other package. Every export's class is checked before the first
// sound, so that damaged tables stop the package before it writes a file.
// NotMusic when the package has neither.
TOutcome ChooseKind(const TPackageTables& tables, const TExtractOptions& options,
                    TObjectKind& kind) {
    // A package without exports, or whose first export's class is not
    // imported, is no music package.
    std::string_view className;
    TOutcome outcome = ResolveClassName(tables, 0, className);
    if (outcome != TOutcome::Done)
        return outcome;
    // No real package proves how the third generation lays out its music:
    // its packages give their SoundNodeWave sounds with -s, and nothing
    // else.
    const bool thirdGeneration = tables.Header.ThirdGeneration;
    if (className == MusicClassName && !thirdGeneration) {
        kind = TObjectKind::Music;
        return TOutcome::Done;
    }
    if (!options.Sounds)
        return TOutcome::NotMusic;
    kind = thirdGeneration ? TObjectKind::SoundNodeWave : TObjectKind::Sound;
    bool anySound = false;
    for (size_t i = 0; i < EntryCount(tables.Exports); ++i) {
        outcome = ResolveClassName(tables, i, className);
        if (outcome != TOutcome::Done)
            return outcome;
        anySound =
            anySound || (thirdGeneration ? IsSoundNodeWave(tables, i)
                                         : HoldsSound(EntryAt(tables.Exports, i), className));
    }
    return anySound ? TOutcome::Done : TOutcome::NotMusic;
}

// Prints the "Found" and "Extract" lines of one output and copies its
// `size` bytes from the cursor's position.
TOutcome WriteOutput(TPackageFile& file, TDataView& view, TPackagePlace& place, TObjectKind kind,
                     const TFoundObject& found, int32_t offset) {
    PrintFoundLine(kind, found, offset);
    // Written out now even to a file or a pipe: a long copy may be
    // interrupted, and the report up to here should then be there.
    ConsoleText("  Extract...");
    ConsoleWriteOut();
    std::string outputName = found.Name;
    outputName.append(".").append(found.Extension);
    TOutcome outcome = CopyObject(file, view, place, outputName, found.Size);
    if (outcome != TOutcome::Done) {
        // The message that follows stands on a line of its own.
        ConsoleText("\r\n");
        return outcome;
    }
    ConsoleLine("done.");
    return TOutcome::Done;
}

// The sounds of a third generation's package: every SoundNodeWave with
// data, in table order. Both of an object's blocks are proven before
// either is written; the first, when not empty, gives NAME.wav, then the
// second NAME.ogg. An object whose two blocks are empty holds no sound and
// gets no line; a package where none holds one has none.
TOutcome ExtractSoundNodeWaves(TPackageFile& file, const TPackageTables& tables, TDataView& view,
                               TPackagePlace& place) {
    uint64_t walkLeft = SoundNodeWaveWalkBudget(file);
    bool anyOutput = false;
    for (size_t i = 0; i < EntryCount(tables.Exports); ++i) {
        if (!IsSoundNodeWave(tables, i))
            continue;
        const TExportTableItem& item = EntryAt(tables.Exports, i);
        TFoundObject found;
        if (!ObjectNameText(tables, item.ObjectName, item.ObjectNumber, found.Name))
            return TOutcome::CorruptTables;
        TSoundNodeWave wave;
        TOutcome outcome = ReadSoundNodeWave(file, tables, item, wave, walkLeft);
        if (outcome != TOutcome::Done)
            return outcome;
        const struct {
            const TWaveBlock& Block;
            const char* Extension;
        } outputs[] = {{wave.Imported, "wav"}, {wave.Compressed, "ogg"}};
        for (const auto& output : outputs) {
            if (output.Block.Size == 0)
                continue;
            found.Extension = output.Extension;
            found.Size = static_cast<int32_t>(output.Block.Size);
            SeekPackage(file, output.Block.Offset);
            outcome = WriteOutput(file, view, place, TObjectKind::SoundNodeWave, found,
                                  item.SerialOffset);
            if (outcome != TOutcome::Done)
                return outcome;
            anyOutput = true;
        }
    }
    return anyOutput ? TOutcome::Done : TOutcome::NotMusic;
}

// ExtractMusic's work, apart from the copy's view of the package, which
// ExtractMusic lets go however this ends.
TOutcome ExtractObjects(TPackageFile& file, const TPackageTables& tables,
                        const TExtractOptions& options, TDataView& view, TPackagePlace& place) {
    TObjectKind kind = TObjectKind::Music;
    TOutcome outcome = ChooseKind(tables, options, kind);
    if (outcome != TOutcome::Done)
        return outcome;

    // The extension of music is the same for every object of the package:
    // the name whose index is the number of exports less one.
    std::string musicExtension;
    if (kind == TObjectKind::Music) {
        std::string_view extensionText;
        if (!NameAt(tables, EntryCount(tables.Exports) - 1, extensionText))
            return TOutcome::CorruptTables;
        musicExtension = extensionText;
    }

    if (kind == TObjectKind::SoundNodeWave)
        return ExtractSoundNodeWaves(file, tables, view, place);

    // What the walks to the sounds' data may cover, all told (ReadSoundObject).
    uint64_t soundWalkLeft = SoundWalkBudget(file, tables.Header);
    for (size_t i = 0; i < EntryCount(tables.Exports); ++i) {
        if (kind == TObjectKind::Sound && !IsSound(tables, i))
            continue;
        const TExportTableItem& item = EntryAt(tables.Exports, i);
        // Music and sounds are named alike, after the object; only where
        // their data lies, and their extension, are found apart.
        std::string_view objectText;
        if (!FindName(tables, item.ObjectName, objectText))
            return TOutcome::CorruptTables;
        TFoundObject found;
        found.Name = objectText;
        if (kind == TObjectKind::Music) {
            found.Extension = musicExtension;
            outcome = FindMusicData(file, tables, item, found);
        } else {
            outcome = FindSoundData(file, tables, item, found, soundWalkLeft);
        }
        if (outcome != TOutcome::Done)
            return outcome;

        PrintFoundLine(kind, found, item.SerialOffset);
        if (found.Size == 0) {
            ConsoleLine("  Size is zero, skip.");
            continue;
        }
        // Written out now even to a file or a pipe: a long copy may be
        // interrupted, and the report up to here should then be there.
        ConsoleText("  Extract...");
        ConsoleWriteOut();
        std::string outputName = found.Name;
        outputName.append(".").append(found.Extension);
        outcome = CopyObject(file, view, place, outputName, found.Size);
        if (outcome != TOutcome::Done) {
            // The message that follows stands on a line of its own.
            ConsoleText("\r\n");
            return outcome;
        }
        ConsoleLine("done.");
    }
    return TOutcome::Done;
}

} // namespace

TOutcome ExtractMusic(TPackageFile& file, const TPackageTables& tables,
                      const TExtractOptions& options, const std::string& packageName) {
    TPackagePlace place;
    place.OwnFolder = options.ByPackage;
    if (place.OwnFolder)
        place.Folder = PackageFolderName(packageName);
    TDataView view;
    TOutcome outcome = ExtractObjects(file, tables, options, view, place);
    EndDataCopy(view);
    if (place.Entered)
        LeavePackageFolder();
    return outcome;
}
