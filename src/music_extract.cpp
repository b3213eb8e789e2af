#include "music_extract.h"

#include "console.h"
#include "messages.h"
#include "platform.h"

namespace {

enum class TCopyOutcome { Done, CreateFailed, ReadFailed, WriteFailed, NoMemory };

// Copies `size` bytes from the package's current position into a file named
// `name`. The bytes go into a temporary file first, which takes the name only
// once all of them are written: a failed copy leaves no trace, and a file
// that already had the name keeps its old contents. `view` serves the copies
// of the package's objects in turn.
TCopyOutcome CopyObject(TPackageFile& file, TDataView& view, const std::string& name,
                        int32_t size) {
    // A name that begins with a full stop is a hidden file, such as a
    // shell's start-up file, or the tool's own temporary files; no music
    // object of a real package is named so.
    if (name.empty() || name[0] == '.' || !OutputNameAllowed(name, file.Handle))
        return TCopyOutcome::CreateFailed;
    TTempOutput out;
    if (!CreateTempOutput(out))
        return TCopyOutcome::CreateFailed;
    auto discard = [&](TCopyOutcome outcome) {
        DiscardTempOutput(out);
        return outcome;
    };

    // A negative size, or one larger than what follows in the file, can
    // only end in a short read; no memory is ever reserved for it.
    if (size < 0 || static_cast<uint64_t>(size) > BytesLeft(file))
        return discard(TCopyOutcome::ReadFailed);
    switch (CopyPackageData(file.Handle, file.Size, view, file.Position, static_cast<size_t>(size),
                            out.Handle)) {
    case TDataCopy::Done:
        break;
    case TDataCopy::ReadFailed:
        return discard(TCopyOutcome::ReadFailed);
    case TDataCopy::WriteFailed:
        return discard(TCopyOutcome::WriteFailed);
    case TDataCopy::NoMemory:
        return discard(TCopyOutcome::NoMemory);
    }
    if (!CommitTempOutput(out, name))
        return TCopyOutcome::CreateFailed;
    return TCopyOutcome::Done;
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

void PrintFoundLine(const std::string& object, const std::string& extension, int32_t offset,
                    int32_t size) {
    ConsoleText("Found \"Music\" object: \"");
    ConsoleText(object);
    ConsoleText(".");
    ConsoleText(extension);
    ConsoleText("\" (Offset: ");
    ConsoleText(HexOffset(static_cast<uint32_t>(offset)));
    ConsoleText(", Size: ");
    ConsoleNumber(static_cast<uint32_t>(size));
    ConsoleText(" bytes)");
    ConsoleEndLine();
}

} // namespace

bool ExtractMusic(TPackageFile& file, const TPackageTables& tables) {
    TDataView view;
    auto stop = [&](const char* message) {
        ConsoleLine(message);
        EndDataCopy(view);
        ClosePackage(file);
        return false;
    };

    // Only the first export's class decides; a package without exports, or
    // whose first export's class is not imported, is no music package.
    std::string_view className;
    switch (ResolveClassName(tables, 0, className)) {
    case TClassLookup::Corrupt:
        return stop(CorruptTables);
    case TClassLookup::NotImported:
        return stop(NotMusic);
    case TClassLookup::Resolved:
        if (className != MusicClassName)
            return stop(NotMusic);
        break;
    }

    // The extension is the same for every object of the package: the name
    // whose index is the number of exports less one.
    std::string_view extensionText;
    if (!NameAt(tables, EntryCount(tables.Exports) - 1, extensionText))
        return stop(CorruptTables);
    std::string extension(extensionText);

    bool longObjectHeader = tables.Header.Version > LastVersionWithShortObjectHeader;
    for (size_t i = 0; i < EntryCount(tables.Exports); ++i) {
        const TExportTableItem& item = EntryAt(tables.Exports, i);
        std::string_view objectText;
        if (!FindName(tables, item.ObjectName, objectText))
            return stop(CorruptTables);
        std::string object(objectText);
        if (item.SerialOffset < 0)
            return stop(ErrorReadFile);

        // The object's data starts with 2 bytes (6 from version 62 on) that
        // are skipped, then its size as a compact index, then the data. Only
        // those leading bytes go through the package buffer; the data goes
        // from the package to the output file without it.
        uint8_t skipped[6];
        size_t skip = longObjectHeader ? 6 : 2;
        SeekPackageBeforeBlock(file, static_cast<uint32_t>(item.SerialOffset),
                               skip + MaxCompactIndexSize);
        ReadPackageBytes(file, skipped, skip);
        int32_t size = ReadCompactIndex(file);
        if (file.Failed)
            return stop(ErrorReadFile);

        PrintFoundLine(object, extension, item.SerialOffset, size);
        if (size == 0) {
            ConsoleLine("  Size is zero, skip.");
            continue;
        }
        // Written out now even to a file or a pipe: a long copy may be
        // interrupted, and the report up to here should then be there.
        ConsoleText("  Extract...");
        ConsoleWriteOut();
        // Every error completes the "  Extract..." line first, so that the
        // message stands on a line of its own.
        std::string outputName = object;
        outputName.append(".").append(extension);
        switch (CopyObject(file, view, outputName, size)) {
        case TCopyOutcome::Done:
            ConsoleLine("done.");
            break;
        case TCopyOutcome::CreateFailed:
            ConsoleText("\r\n");
            return stop(ErrorCreateFile);
        case TCopyOutcome::ReadFailed:
            ConsoleText("\r\n");
            return stop(ErrorReadFile);
        case TCopyOutcome::WriteFailed:
            ConsoleText("\r\n");
            return stop(ErrorWriteFile);
        case TCopyOutcome::NoMemory:
            ConsoleText("\r\n");
            return stop(NotEnoughMemory);
        }
    }
    EndDataCopy(view);
    return true;
}
