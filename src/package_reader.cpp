#include "package_reader.h"

#include "compressed_package.h"
#include "tables_classic.h"
#include "tables_ue3.h"

#include <algorithm>
#include <new>
#include <string>

TOutcome ReadPackageHeader(TPackageFile& file, TPackageHeader& header) {
    // Every generation's header is longer than the first two's 36 bytes,
    // which begin alike with the signature, the version and the licensee.
    TOutcome outcome = ReadClassicHeader(file, header);
    if (outcome != TOutcome::Done || header.Version < FirstThirdGenerationVersion)
        return outcome;
    const TPackageHeader classic = header;
    outcome = ReadUe3Header(file, header);
    if (outcome == TOutcome::ReadFailed) {
        // Reported as the first generations read it; the package then ends
        // on the read that failed (ProcessPackage).
        header = classic;
        file.Failed = false;
        return TOutcome::Done;
    }
    if (outcome == TOutcome::Done)
        header.ThirdGeneration = true;
    return outcome;
}

TOutcome OpenPackageContents(TPackageFile& file, const TPackageHeader& header) {
    // A third generation's header that did not read whole was reported as
    // the first 36 bytes read; the package ends here.
    if (header.Version >= FirstThirdGenerationVersion && !header.ThirdGeneration)
        return TOutcome::ReadFailed;
    // Every uncompressed real package has the compression flags 0 and no
    // chunks, every compressed one the flags 2 and its chunks.
    if (header.CompressionFlags == CompressionNone && header.ChunkCount == 0)
        return TOutcome::Done;
    if (header.CompressionFlags == CompressionLzo)
        return OpenCompressedPackage(file, header);
    return TOutcome::UnknownCompression;
}

TOutcome ReadNameTable(TPackageFile& file, const TPackageHeader& header, TNameTable& names) {
    if (header.ThirdGeneration)
        return ReadUe3NameTable(file, header, names);
    return ReadClassicNameTable(file, header, names);
}

TOutcome ReadExportTable(TPackageFile& file, const TPackageHeader& header,
                         TTableEntries<TExportTableItem>& items) {
    if (header.ThirdGeneration)
        return ReadUe3ExportTable(file, header, items);
    return ReadClassicExportTable(file, header, items);
}

TOutcome ReadImportTable(TPackageFile& file, const TPackageHeader& header,
                         TTableEntries<TImportTableItem>& items) {
    if (header.ThirdGeneration)
        return ReadUe3ImportTable(file, header, items);
    return ReadClassicImportTable(file, header, items);
}

// Makes a new text block for a name of `length` bytes. A block of the usual
// size holds many names; a longer name has one of its own.
bool GrowText(TNameTable& names, size_t length) {
    // Every offset in the new block, which starts at TextSize, must fit in
    // 32 bits.
    uint64_t left = UINT32_MAX - names.TextSize;
    if (length > left)
        return false;
    auto size = static_cast<size_t>(std::min<uint64_t>(std::max(TextBlockSize, length), left));
    std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
    if (!block)
        return false;
    char* start = block.get();
    if (!AppendEntry(names.TextBlocks, TTextBlock{std::move(block), names.TextSize}))
        return false;
    names.TextEnd = start;
    names.TextRoom = size;
    return true;
}

std::string_view NameText(const TNameTable& names, const TNameTableItem& item) {
    if (item.Length == 0)
        return {};
    // The name lies in the last block that starts at or before it.
    size_t low = 0, high = EntryCount(names.TextBlocks);
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (EntryAt(names.TextBlocks, middle).Start <= item.Offset)
            low = middle + 1;
        else
            high = middle;
    }
    const TTextBlock& block = EntryAt(names.TextBlocks, low - 1);
    std::string_view bytes(block.Bytes.get() + (item.Offset - block.Start), item.Length);
    return bytes.substr(0, bytes.find('\0'));
}

bool FindName(const TPackageTables& tables, int32_t index, std::string_view& name) {
    if (index < 0 || static_cast<uint64_t>(index) >= EntryCount(tables.Names.Items))
        return false;
    name = NameText(tables.Names, EntryAt(tables.Names.Items, static_cast<size_t>(index)));
    return true;
}

TOutcome ResolveClassName(const TPackageTables& tables, size_t exportIndex,
                          std::string_view& name) {
    name = {};
    if (exportIndex >= EntryCount(tables.Exports))
        return TOutcome::Done;
    int32_t reference = EntryAt(tables.Exports, exportIndex).ClassIndex;
    if (reference >= 0)
        return TOutcome::Done;
    // -k is import k-1; computed in 64 bits so that INT32_MIN cannot overflow.
    uint64_t import = static_cast<uint64_t>(-static_cast<int64_t>(reference)) - 1;
    if (import >= EntryCount(tables.Imports))
        return TOutcome::CorruptTables;
    // Below the table's size here, so it fits a size_t on 32-bit targets too.
    if (!FindName(tables, EntryAt(tables.Imports, static_cast<size_t>(import)).ObjectName, name))
        return TOutcome::CorruptTables;
    return TOutcome::Done;
}

bool ObjectNameText(const TPackageTables& tables, int32_t index, int32_t number,
                    std::string& name) {
    std::string_view text;
    if (!FindName(tables, index, text))
        return false;
    name = text;
    if (number > 0) {
        name += '_';
        name += std::to_string(number - 1);
    }
    return true;
}

bool ClassIsImportNamed(const TPackageTables& tables, size_t exportIndex, std::string_view text) {
    std::string_view name;
    if (ResolveClassName(tables, exportIndex, name) != TOutcome::Done || name != text)
        return false;
    // ResolveClassName found the import, so the reference is -k, import k-1.
    const int32_t reference = EntryAt(tables.Exports, exportIndex).ClassIndex;
    const uint64_t import = static_cast<uint64_t>(-static_cast<int64_t>(reference)) - 1;
    return EntryAt(tables.Imports, static_cast<size_t>(import)).ObjectNumber == 0;
}
