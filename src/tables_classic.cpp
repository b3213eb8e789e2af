#include "tables_classic.h"

#include "package_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

TOutcome ReadClassicHeader(TPackageFile& file, TPackageHeader& header) {
    uint8_t raw[PackageHeaderSize];
    if (ReadPackageBytes(file, raw, sizeof raw) != sizeof raw)
        return file.NoMemory ? TOutcome::NoMemory : TOutcome::ReadFailed;
    header.Signature = Le32(raw + 0);
    header.Version = Le16(raw + 4);
    header.Licensee = Le16(raw + 6);
    header.PackageFlags = Le32(raw + 8);
    header.NameCount = Le32(raw + 12);
    header.NameOffset = Le32(raw + 16);
    header.ExportCount = Le32(raw + 20);
    header.ExportOffset = Le32(raw + 24);
    header.ImportCount = Le32(raw + 28);
    header.ImportOffset = Le32(raw + 32);
    if (!IsPackageSignature(header.Signature))
        return TOutcome::NotAPackage;
    return TOutcome::Done;
}

namespace {

// The longest entry of each table on disk: a name in the length form is its
// length byte, up to 255 bytes of text and the flag word; an export has five
// compact indexes and two raw words; an import three and one.
constexpr size_t MaxLengthNameEntry = 1 + 255 + 4;
constexpr size_t MaxExportEntry = 5 * MaxCompactIndexSize + size_t{2} * 4;
constexpr size_t MaxImportEntry = 3 * MaxCompactIndexSize + 4;
// The shortest zero-terminated name: its zero and the flag word.
constexpr size_t MinTerminatedNameEntry = 1 + 4;

// A name in the length form: one plain byte L, even when it is 64 or more
// (it is never the start of a longer compact index), then L bytes that hold
// the text and its terminating zero, then the flag word. All L bytes are
// kept: NameText ends the text at its first zero, or takes all L bytes when
// there is none, when the name is looked up, which a few names are, while
// every name of every table is read.
TOutcome DecodeLengthName(TPackageFile& file, TNameTable& names) {
    size_t have = ReadAhead(file, MaxLengthNameEntry);
    if (have == 0)
        return Short(file);
    const uint8_t* at = AheadBytes(file);
    size_t length = at[0];
    size_t used = 1 + length + 4;
    if (used > have)
        return Short(file);
    if (!StoreName(names, at + 1, length, have - 1, Le32(at + 1 + length)))
        return TOutcome::NoMemory;
    file.Position += used;
    return TOutcome::Done;
}

// A zero-terminated name, the form below version 64, then the flag word. A
// name has no longest form: the read-ahead is asked for more, twice as much
// each time, until the zero is in view, and the end of the file ends the
// search. Each round looks only at the bytes that the last one had not seen.
TOutcome DecodeTerminatedName(TPackageFile& file, TNameTable& names) {
    size_t want = MinTerminatedNameEntry;
    size_t seen = 0;
    size_t length = 0;
    for (;;) {
        size_t have = ReadAhead(file, want);
        if (have == 0)
            return Short(file);
        const uint8_t* at = AheadBytes(file);
        const void* zero = memchr(at + seen, 0, have - seen);
        if (zero != nullptr) {
            length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - at);
            break;
        }
        if (have < want)
            return Short(file);
        if (have > SIZE_MAX / 2) {
            file.NoMemory = true;
            return Short(file);
        }
        seen = have;
        want = 2 * have;
    }
    size_t used = length + MinTerminatedNameEntry;
    size_t have = ReadAhead(file, used);
    if (have < used)
        return Short(file);
    const uint8_t* at = AheadBytes(file);
    if (!StoreName(names, at, length, have, Le32(at + length + 1)))
        return TOutcome::NoMemory;
    file.Position += used;
    return TOutcome::Done;
}

// The object tables' entries are decoded straight into their place in the
// table, and counted in once whole. The read-ahead lets `fields` read the
// longest form of an entry, `longest` bytes, whatever the file gave; the
// bytes the entry actually took must then lie within what it gave.
template <typename TItem, typename TFields>
[[gnu::always_inline]] inline TOutcome
DecodeObjectEntry(TPackageFile& file, TTableEntries<TItem>& items, size_t longest, TFields fields) {
    TItem* item = NewEntrySlot(items);
    if (item == nullptr)
        return TOutcome::NoMemory;
    size_t have = ReadAhead(file, longest);
    if (have == 0)
        return Short(file);
    const uint8_t* start = AheadBytes(file);
    const uint8_t* at = start;
    fields(*item, at);
    size_t used = static_cast<size_t>(at - start);
    if (used > have)
        return Short(file);
    file.Position += used;
    KeepEntrySlot(items);
    return TOutcome::Done;
}

TOutcome DecodeExport(TPackageFile& file, TTableEntries<TExportTableItem>& items) {
    return DecodeObjectEntry(
        file, items, MaxExportEntry, [](TExportTableItem& item, const uint8_t*& at) {
            item.ClassIndex = DecodeCompactIndex(at);
            item.SuperIndex = DecodeCompactIndex(at);
            item.PackageIndex = static_cast<int32_t>(DecodeUInt32(at));
            item.ObjectName = DecodeCompactIndex(at);
            item.ObjectFlags = static_cast<int32_t>(DecodeUInt32(at));
            item.SerialSize = DecodeCompactIndex(at);
            // An export without data has no offset
            // either: the engine writes one only after
            // a size that is not 0. Eight of 437 real
            // packages of four games hold such exports
            // (class 0, name None), among them
            // AnnouncerAssault_DEMO.uax with 238.
            item.SerialOffset = item.SerialSize != 0 ? DecodeCompactIndex(at) : 0;
        });
}

TOutcome DecodeImport(TPackageFile& file, TTableEntries<TImportTableItem>& items) {
    return DecodeObjectEntry(file, items, MaxImportEntry,
                             [](TImportTableItem& item, const uint8_t*& at) {
                                 item.ClassPackage = DecodeCompactIndex(at);
                                 item.ClassName = DecodeCompactIndex(at);
                                 item.PackageIndex = static_cast<int32_t>(DecodeUInt32(at));
                                 item.ObjectName = DecodeCompactIndex(at);
                             });
}

} // namespace

TOutcome ReadClassicNameTable(TPackageFile& file, const TPackageHeader& header, TNameTable& names) {
    names = TNameTable{};
    if (header.Version >= FirstVersionWithNameLength)
        return ReadTableFrame(file, header.NameCount, header.NameOffset,
                              [&] { return DecodeLengthName(file, names); });
    return ReadTableFrame(file, header.NameCount, header.NameOffset,
                          [&] { return DecodeTerminatedName(file, names); });
}

TOutcome ReadClassicExportTable(TPackageFile& file, const TPackageHeader& header,
                                TTableEntries<TExportTableItem>& items) {
    ClearEntries(items);
    return ReadTableFrame(file, header.ExportCount, header.ExportOffset,
                          [&] { return DecodeExport(file, items); });
}

TOutcome ReadClassicImportTable(TPackageFile& file, const TPackageHeader& header,
                                TTableEntries<TImportTableItem>& items) {
    ClearEntries(items);
    return ReadTableFrame(file, header.ImportCount, header.ImportOffset,
                          [&] { return DecodeImport(file, items); });
}
