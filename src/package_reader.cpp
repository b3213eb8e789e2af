#include "package_reader.h"

#include "tables_classic.h"

TOutcome ReadPackageHeader(TPackageFile& file, TPackageHeader& header) {
    return ReadClassicHeader(file, header);
}

TOutcome ReadNameTable(TPackageFile& file, const TPackageHeader& header, TNameTable& names) {
    return ReadClassicNameTable(file, header, names);
}

TOutcome ReadExportTable(TPackageFile& file, const TPackageHeader& header,
                         TTableEntries<TExportTableItem>& items) {
    return ReadClassicExportTable(file, header, items);
}

TOutcome ReadImportTable(TPackageFile& file, const TPackageHeader& header,
                         TTableEntries<TImportTableItem>& items) {
    return ReadClassicImportTable(file, header, items);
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
