#include "music_extract.h"

#include "console.h"
#include "messages.h"
#include "platform.h"
#include "sound_node_wave.h"
#include "sound_object.h"

#include <algorithm>
#include <cstdint>
#include <memory>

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

// What -p knows of an export as a group: the folder it names, inside the
// package's folder, worked out the first time an object's chain of outers
// reaches it and kept, so that every export's folder is worked out once
// however many objects lie in it and however long the chains are.
enum class TGroupState : uint8_t { Unknown, Walking, Known, Corrupt };
struct TGroupFolder {
    // While its chain is walked: the export whose outer it is on the walk
    // (NoGroup for the first), so that the walk can come back down.
    uint32_t Below = 0;
    // Known: the groups from the package's folder down to it, itself
    // included, and the bytes of its path below the package's folder
    // ("BThunder/Far"). Both stop growing at their largest value, far
    // beyond any path a platform holds.
    uint16_t Depth = 0;
    uint16_t Length = 0;
    TGroupState State = TGroupState::Unknown;
};

// The place of an output that lies in the package's folder itself.
constexpr uint32_t NoGroup = UINT32_MAX;

// Where a package's outputs go: the output folder itself, or with -p a
// folder named after the package inside it, and in there the folder of
// each object's groups. The folders are entered just before an output is
// judged, so that a package without outputs makes none, and stay entered
// while the next objects lie there too: consecutive objects of one group,
// the usual order, cost no folder work at all, and a move from one group
// to another goes up to the folder they share and down from there.
struct TPackagePlace {
    bool OwnFolder = false;
    std::string Folder;
    // Folders entered: the package's, then its groups'.
    size_t Levels = 0;
    // The group whose folder is entered, once the package's folder is.
    uint32_t Current = NoGroup;
    // One entry per export, made when the first object with an outer needs
    // it.
    std::unique_ptr<TGroupFolder[]> Groups;
    // The groups to enter on the way down, deepest first; room for as many
    // as a path the platform holds can have.
    std::unique_ptr<uint32_t[]> Down;
    size_t DownRoom = 0;
};

// The export that is `outer`'s group: NoGroup for the package itself (0)
// or an import (below 0), which end a chain; false for an index past the
// export table. An export's outer is its package index in the export
// table; k above 0 is export k-1, as the table counts from 1 there:
// UT2004's OutdoorAmbience.uax shows it, whose 73 sounds of the group
// BThunder have as outer the export BThunder (of class Package, as every
// group of a real package; the class is not looked at), and its other 48
// sounds 0.
bool OuterGroup(const TPackageTables& tables, int32_t outer, uint32_t& group) {
    group = NoGroup;
    if (outer <= 0)
        return true;
    if (static_cast<size_t>(outer) > EntryCount(tables.Exports))
        return false;
    group = static_cast<uint32_t>(outer - 1);
    return true;
}

// Marks every export of the walk that ends at `last` (down through Below)
// as corrupt: each one's chain leaves the table or comes back to itself.
void MarkWalkCorrupt(TGroupFolder* groups, uint32_t last) {
    for (uint32_t at = last; at != NoGroup;) {
        groups[at].State = TGroupState::Corrupt;
        at = groups[at].Below;
    }
}

// Works out the folder of `group` and of every group above it that is not
// known yet, in one walk up the chain of outers and one back down. Every
// export is walked at most once over a package's objects: a known one ends
// a walk, and a walk that finds its chain damaged marks every export on it.
TOutcome ResolveGroup(const TPackageTables& tables, TPackagePlace& place, uint32_t group) {
    TGroupFolder* groups = place.Groups.get();
    uint32_t last = NoGroup;
    uint32_t above = NoGroup;
    for (uint32_t at = group; at != NoGroup; at = above) {
        TGroupFolder& folder = groups[at];
        if (folder.State == TGroupState::Known)
            break;
        if (folder.State != TGroupState::Unknown) {
            // Corrupt already, or on this very walk: the chain loops.
            MarkWalkCorrupt(groups, last);
            return TOutcome::CorruptTables;
        }
        folder.State = TGroupState::Walking;
        folder.Below = last;
        last = at;
        if (!OuterGroup(tables, EntryAt(tables.Exports, at).PackageIndex, above)) {
            MarkWalkCorrupt(groups, last);
            return TOutcome::CorruptTables;
        }
    }
    // Back down, each folder from its group's.
    for (uint32_t at = last; at != NoGroup;) {
        const TExportTableItem& item = EntryAt(tables.Exports, at);
        std::string name;
        if (!ObjectNameText(tables, item.ObjectName, item.ObjectNumber, name)) {
            MarkWalkCorrupt(groups, at);
            return TOutcome::CorruptTables;
        }
        uint32_t outer = NoGroup;
        OuterGroup(tables, item.PackageIndex, outer);
        size_t depth = 1;
        size_t length = name.size();
        if (outer != NoGroup) {
            depth += groups[outer].Depth;
            length += groups[outer].Length + size_t{1};
        }
        TGroupFolder& folder = groups[at];
        folder.Depth = static_cast<uint16_t>(std::min<size_t>(depth, UINT16_MAX));
        folder.Length = static_cast<uint16_t>(std::min<size_t>(length, UINT16_MAX));
        folder.State = TGroupState::Known;
        at = folder.Below;
    }
    return TOutcome::Done;
}

// The group whose folder an export's output goes into, with -p: the chain
// of its outers, worked out once per export. CorruptTables where the chain
// leaves the export table, comes back to an export it passed, or names a
// group by a name the name table does not have.
TOutcome FindObjectGroup(const TPackageTables& tables, TPackagePlace& place,
                         const TExportTableItem& item, uint32_t& group) {
    if (!OuterGroup(tables, item.PackageIndex, group))
        return TOutcome::CorruptTables;
    if (group == NoGroup)
        return TOutcome::Done;
    if (!place.Groups) {
        place.Groups.reset(new (std::nothrow) TGroupFolder[EntryCount(tables.Exports)]);
        // A path within the limit has at most one group per byte (its
        // separator).
        place.DownRoom = LongestOutputPath() + 1;
        place.Down.reset(new (std::nothrow) uint32_t[place.DownRoom]);
        if (!place.Groups || !place.Down)
            return TOutcome::NoMemory;
    }
    return ResolveGroup(tables, place, group);
}

uint32_t GroupDepth(const TPackagePlace& place, uint32_t group) {
    return group == NoGroup ? 0 : place.Groups[group].Depth;
}

uint32_t GroupOuter(const TPackageTables& tables, uint32_t group) {
    uint32_t outer = NoGroup;
    OuterGroup(tables, EntryAt(tables.Exports, group).PackageIndex, outer);
    return outer;
}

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

// Enters a folder of the place, one level below the current one; its name
// is refused as an output's would be.
bool EnterLevel(TPackagePlace& place, const std::string& name) {
    if (IsHiddenName(name) || !EnterSubfolder(name))
        return false;
    ++place.Levels;
    return true;
}

void LeaveLevel(TPackagePlace& place) {
    LeaveSubfolder();
    --place.Levels;
}

// The deepest a group may lie below its package. Real packages nest their
// groups one to three deep (UT2004's BThunder, the third generation's
// cooked packages with their source package and its groups); 64 leaves
// room for far more. It bounds each move between two folders, so that
// objects that alternate between two deep chains cost at most this many
// folder steps each, whatever chains the package claims.
constexpr uint32_t MaxGroupDepth = 64;

// Makes the folder of `group` the place of the next output, with -p: from
// the folder entered now, up to the folder that the two share and down
// from there. The group must lie no deeper than MaxGroupDepth, and the
// output `name` there must fit in a path the platform holds.
bool EnterGroupFolder(const TPackageTables& tables, TPackagePlace& place, uint32_t group,
                      const std::string& name) {
    size_t length = place.Folder.size() + 1 + name.size();
    if (group != NoGroup)
        length += place.Groups[group].Length + size_t{1};
    if (length > LongestOutputPath() || GroupDepth(place, group) > MaxGroupDepth)
        return false;
    if (place.Levels == 0) {
        if (!EnterLevel(place, place.Folder))
            return false;
        place.Current = NoGroup;
    }
    if (group == place.Current)
        return true;
    size_t down = 0;
    uint32_t target = group;
    while (GroupDepth(place, target) > GroupDepth(place, place.Current)) {
        if (down == place.DownRoom)
            return false;
        place.Down[down++] = target;
        target = GroupOuter(tables, target);
    }
    // Up to the folder that both share; the package's folder at least.
    while (place.Current != target) {
        if (place.Current == NoGroup)
            return false;
        LeaveLevel(place);
        place.Current = GroupOuter(tables, place.Current);
        if (GroupDepth(place, target) > GroupDepth(place, place.Current)) {
            if (down == place.DownRoom)
                return false;
            place.Down[down++] = target;
            target = GroupOuter(tables, target);
        }
    }
    while (down > 0) {
        const uint32_t next = place.Down[--down];
        const TExportTableItem& item = EntryAt(tables.Exports, next);
        std::string groupName;
        if (!ObjectNameText(tables, item.ObjectName, item.ObjectNumber, groupName) ||
            !EnterLevel(place, groupName))
            return false;
        place.Current = next;
    }
    return true;
}

// Copies `size` bytes from the package's current position into a file named
// `name`. The bytes go into a temporary file first, which takes the name only
// once all of them are written: a failed copy leaves no trace, and a file
// that already had the name keeps its old contents. `view` serves the copies
// of the package's objects in turn; `place` says where they go, and with -p
// `group` is the group whose folder takes the output.
TOutcome CopyObject(TPackageFile& file, const TPackageTables& tables, TDataView& view,
                    TPackagePlace& place, uint32_t group, const std::string& name, int32_t size) {
    if (IsHiddenName(name))
        return TOutcome::CreateFailed;
    if (place.OwnFolder && !EnterGroupFolder(tables, place, group, name))
        return TOutcome::CreateFailed;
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

// Prints the "Extract" line of one output and copies its `found.Size` bytes
// from the cursor's position into the folder of `group`, with -p.
TOutcome WriteOutput(TPackageFile& file, const TPackageTables& tables, TDataView& view,
                     TPackagePlace& place, uint32_t group, const TFoundObject& found) {
    // Written out now even to a file or a pipe: a long copy may be
    // interrupted, and the report up to here should then be there.
    ConsoleText("  Extract...");
    ConsoleWriteOut();
    std::string outputName = found.Name;
    outputName.append(".").append(found.Extension);
    TOutcome outcome = CopyObject(file, tables, view, place, group, outputName, found.Size);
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
        uint32_t group = NoGroup;
        if (place.OwnFolder) {
            TOutcome outcome = FindObjectGroup(tables, place, item, group);
            if (outcome != TOutcome::Done)
                return outcome;
        }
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
            PrintFoundLine(TObjectKind::SoundNodeWave, found, item.SerialOffset);
            outcome = WriteOutput(file, tables, view, place, group, found);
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
        uint32_t group = NoGroup;
        if (place.OwnFolder) {
            outcome = FindObjectGroup(tables, place, item, group);
            if (outcome != TOutcome::Done)
                return outcome;
        }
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
        outcome = WriteOutput(file, tables, view, place, group, found);
        if (outcome != TOutcome::Done)
            return outcome;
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
    while (place.Levels > 0)
        LeaveLevel(place);
    return outcome;
}
