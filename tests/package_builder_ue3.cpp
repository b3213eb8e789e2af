/*
 * Writes packages in the UE3 layout from a TUe3Spec, and makes specs for sound packages and a
 * minimal Ogg Vorbis stream. Decompressed first measures the header with Summary. Body then lays
 * out the name, import, export and depends tables and the objects at offsets counted from the
 * header's end, and the header is put in front. BuildBoth either rewrites that header in place, or
 * cuts everything after it into LZO-compressed chunks behind a header that lists them. Summary is
 * called several times because its size depends only on the version and chunk count, so offsets
 * learned later never move anything.
 */
#include "package_builder_ue3.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace {

void AppendI32(TBytes& out, int32_t value) {
    AppendU32(out, static_cast<uint32_t>(value));
}

// The counts and offsets that the header states.
struct TSummaryFields {
    // Body sets this to where the objects start; Summary writes it, and from version 623 writes it
    // a second time.
    uint32_t HeaderSize = 0;
    uint32_t NameOffset = 0;
    uint32_t ExportOffset = 0;
    uint32_t ImportOffset = 0;
    uint32_t DependsOffset = 0;
    uint32_t CompressionFlags = 0;
};

// The header as the engine writes it at the spec's version, with the
// chunk table `chunks`; `chunkTableOffset` receives where that table
// starts.
TBytes Summary(const TUe3Spec& spec, const TSummaryFields& fields,
               const std::vector<TUe3Chunk>& chunks, uint32_t* chunkTableOffset) {
    const uint16_t v = spec.Version;
    TBytes out;
    AppendU32(out, 0x9E2A83C1u);
    AppendU16(out, v);
    AppendU16(out, spec.Licensee);
    AppendU32(out, fields.HeaderSize);
    // From version 269, a 5-byte length-prefixed string, "None" and its zero, follows the header
    // size.
    if (v >= 269) {
        AppendU32(out, 5);
        Append(out, Text("None"));
        out.push_back(0);
    }
    AppendU32(out, spec.PackageFlags);
    AppendU32(out, static_cast<uint32_t>(spec.Names.size()));
    AppendU32(out, fields.NameOffset);
    AppendU32(out, static_cast<uint32_t>(spec.Exports.size()));
    AppendU32(out, fields.ExportOffset);
    AppendU32(out, static_cast<uint32_t>(spec.Imports.size()));
    AppendU32(out, fields.ImportOffset);
    // Each version gate adds a fixed number of bytes, so for one version and chunk count the
    // header's size never depends on the values written.
    if (v >= 415)
        AppendU32(out, fields.DependsOffset);
    if (v >= 623) {
        AppendU32(out, fields.HeaderSize);
        AppendU32(out, 0);
        AppendU32(out, 0);
    }
    if (v >= 584)
        AppendU32(out, 0);
    for (uint8_t i = 0; i < 16; ++i) // the package's GUID
        out.push_back(static_cast<uint8_t>(0x30 + i));
    AppendU32(out, 1); // one generation
    // The one generation's entry repeats the export and name counts.
    AppendU32(out, static_cast<uint32_t>(spec.Exports.size()));
    AppendU32(out, static_cast<uint32_t>(spec.Names.size()));
    if (v >= 322)
        AppendU32(out, 0);
    AppendU32(out, 12097); // the engine version
    if (v >= 277)
        AppendU32(out, 0);
    if (v >= 334) {
        AppendU32(out, fields.CompressionFlags);
        AppendU32(out, static_cast<uint32_t>(chunks.size()));
        // This points at the first chunk entry, just after the count.
        if (chunkTableOffset != nullptr)
            *chunkTableOffset = static_cast<uint32_t>(out.size());
        for (const TUe3Chunk& chunk : chunks) {
            AppendU32(out, chunk.UncompressedOffset);
            AppendU32(out, chunk.UncompressedSize);
            AppendU32(out, chunk.CompressedOffset);
            AppendU32(out, chunk.CompressedSize);
        }
    }
    if (v >= 482)
        AppendU32(out, 0x35FFBC40u); // the package's source
    if (v >= 516)
        AppendU32(out, 0); // no packages to cook besides
    if (v >= 767)
        AppendU32(out, 0); // no texture allocations
    return out;
}

uint32_t CompressionFlagsOf(const TUe3Spec& spec) {
    // A non-negative value is written as given, even if it disagrees with Compressed; a negative
    // one gives 2 or 0 from Compressed.
    if (spec.CompressionFlags >= 0)
        return static_cast<uint32_t>(spec.CompressionFlags);
    return spec.Compressed ? 2u : 0u;
}

size_t ChunkCountOf(const TUe3Spec& spec, size_t bodySize) {
    if (!spec.Compressed)
        return 0;
    // This is a ceiling division with a floor of one chunk. A 300000-byte body in 131072-byte
    // chunks needs 3, and an empty body still gets 1.
    return std::max<size_t>(1, (bodySize + spec.ChunkSize - 1) / spec.ChunkSize);
}

// The tables and the objects, laid from `start` on; fills the layout's
// table and object offsets.
TBytes Body(const TUe3Spec& spec, uint32_t start, TUe3Layout& where, TSummaryFields& fields) {
    TBytes out;
    // Offsets are file offsets, so they count the header that precedes the body.
    auto here = [&] { return start + static_cast<uint32_t>(out.size()); };
    where.NameOffset = here();
    for (size_t m = 0; m < spec.Names.size(); ++m) {
        const std::string& name = spec.Names[m];
        // A wide name stores a negative length that counts the terminator, -5 for "None", followed
        // by 16-bit units.
        if (spec.WideNames) {
            AppendI32(out, -static_cast<int32_t>(name.size() + 1));
            std::vector<uint16_t> units(name.begin(), name.end());
            // Each WideUnits entry is {name index, unit position, value} and replaces that unit of
            // that name. at() throws on an entry that is out of range.
            for (const std::vector<uint32_t>& wide : spec.WideUnits)
                if (wide.at(0) == m)
                    units.at(wide.at(1)) = static_cast<uint16_t>(wide.at(2));
            units.push_back(0);
            for (uint16_t unit : units)
                AppendU16(out, unit);
        } else {
            AppendU32(out, static_cast<uint32_t>(name.size() + 1));
            Append(out, Text(name));
            out.push_back(0);
        }
        AppendU32(out, 0);
        AppendU32(out, 0x00070010u);
    }
    where.ImportOffset = here();
    // Each import takes 28 bytes: package name and number, class name and number, outer, object
    // name and number.
    for (const TUe3Import& i : spec.Imports) {
        AppendI32(out, i.ClassPackage);
        AppendU32(out, 0);
        AppendI32(out, i.ClassName);
        AppendU32(out, 0);
        AppendI32(out, i.Outer);
        AppendI32(out, i.ObjectName);
        AppendI32(out, i.ObjectNumber);
    }
    // The objects follow the tables; their offsets are known once the
    // tables' sizes are: each export entry's size is fixed by the version.
    const uint16_t v = spec.Version;
    // This must match the bytes the export loop writes: 40 always, 4 for components before version
    // 543, 4 for the export flags, 20 from version 322, and 4 from version 475. For example,
    // version 584 gives 68.
    const size_t exportEntry =
        size_t{40} + (v < 543 ? 4u : 0u) + 4u + (v >= 322 ? 20u : 0u) + (v >= 475 ? 4u : 0u);
    where.ExportOffset = here();
    fields.DependsOffset =
        where.ExportOffset + static_cast<uint32_t>(exportEntry * spec.Exports.size());
    uint32_t objects = fields.DependsOffset + static_cast<uint32_t>(4 * spec.Exports.size());
    fields.HeaderSize = objects;
    where.SerialOffsets.clear();
    // The offsets are computed before any export entry is written, because each entry holds its
    // object's offset.
    for (const TUe3Export& e : spec.Exports) {
        where.SerialOffsets.push_back(objects);
        objects += static_cast<uint32_t>(e.Serial.size());
    }
    for (size_t n = 0; n < spec.Exports.size(); ++n) {
        const TUe3Export& e = spec.Exports[n];
        AppendI32(out, e.ClassIndex);
        AppendI32(out, e.SuperIndex);
        AppendI32(out, e.Outer);
        AppendI32(out, e.ObjectName);
        AppendI32(out, e.ObjectNumber);
        AppendU32(out, 0); // the archetype
        AppendU32(out, 0x000F0004u);
        AppendU32(out, 0);
        const int64_t size = e.SerialSize >= 0 || e.OverrideOffset
                                 ? e.SerialSize
                                 : static_cast<int64_t>(e.Serial.size());
        AppendI32(out, static_cast<int32_t>(size));
        AppendI32(out,
                  e.OverrideOffset ? e.SerialOffset : static_cast<int32_t>(where.SerialOffsets[n]));
        if (v < 543)
            AppendU32(out, 0); // no components
        AppendU32(out, 0);     // the export flags
        if (v >= 322) {
            AppendU32(out, 0); // no net objects
            for (int i = 0; i < 16; ++i)
                out.push_back(0);
        }
        if (v >= 475)
            AppendU32(out, 0);
    }
    for (size_t n = 0; n < spec.Exports.size(); ++n)
        AppendU32(out, 0); // nothing depends
    for (size_t n = 0; n < spec.Exports.size(); ++n) {
        const TUe3Export& e = spec.Exports[n];
        const size_t at = out.size();
        Append(out, e.Serial);
        // Each recorded field gets the absolute offset just past it, plus its delta. An object at
        // 1000 with a field at 30 gets 1034. A negative delta wraps through uint32_t, so -4 gives
        // 1030. A field that no longer fits inside the Serial is skipped.
        for (size_t b = 0; b < e.BlockOffsetFields.size(); ++b) {
            const size_t field = e.BlockOffsetFields[b];
            if (field + 4 > e.Serial.size())
                continue;
            const int32_t delta = b < e.BlockOffsetDeltas.size() ? e.BlockOffsetDeltas[b] : 0;
            PutU32(out, at + field,
                   static_cast<uint32_t>(where.SerialOffsets[n] + field + 4 +
                                         static_cast<uint32_t>(delta)));
        }
    }
    return out;
}

// The decompressed package: its header, as the file's first bytes hold it
// (the header without the chunk table's entries), and the body after it.
TBytes Decompressed(const TUe3Spec& spec, TUe3Layout& where, TSummaryFields& fields,
                    size_t& chunks) {
    fields.CompressionFlags = CompressionFlagsOf(spec);
    // The header's size without chunk entries; the body's offsets follow it.
    const uint32_t start = static_cast<uint32_t>(Summary(spec, fields, {}, nullptr).size());
    TBytes body = Body(spec, start, where, fields);
    fields.NameOffset = where.NameOffset;
    fields.ExportOffset = where.ExportOffset;
    fields.ImportOffset = where.ImportOffset;
    chunks = ChunkCountOf(spec, body.size());
    std::vector<TUe3Chunk> entries(chunks);
    // Placeholder entries set ChunkTableOffset where a compressed file puts its table. The header
    // is then cut back to start bytes, so the body sits where its offsets say.
    TBytes header = Summary(spec, fields, entries, &where.ChunkTableOffset);
    header.resize(start);
    where.HeaderSize = start;
    Append(header, body);
    return header;
}

TBytes LzoCompress(const uint8_t* data, size_t size) {
    // The work memory is kept across calls, sized as LZO1X-1 needs.
    static std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    // The extra room beyond the input size lets incompressible data still fit.
    TBytes out(size + size / 16 + 64 + 3);
    lzo_uint outSize = 0;
    if (lzo1x_1_compress(data, size, out.data(), &outSize, work.data()) != LZO_E_OK)
        throw std::runtime_error("lzo1x_1_compress failed");
    out.resize(outSize);
    return out;
}

} // namespace

namespace {

// The file, and in `package` the package that its tables describe.
TBytes BuildBoth(const TUe3Spec& spec, TUe3Layout* layout, TBytes& package);

} // namespace

// Returns the package its tables describe; for a compressed spec, that is the decompressed bytes.
TBytes BuildUe3Uncompressed(const TUe3Spec& spec, TUe3Layout* layout) {
    TBytes package;
    BuildBoth(spec, layout, package);
    return package;
}

// Returns the file itself; the layout is the same one BuildUe3Uncompressed fills.
TBytes BuildUe3Package(const TUe3Spec& spec, TUe3Layout* layout) {
    TBytes package;
    return BuildBoth(spec, layout, package);
}

namespace {

TBytes BuildBoth(const TUe3Spec& spec, TUe3Layout* layout, TBytes& package) {
    TUe3Layout where;
    TSummaryFields fields;
    size_t chunkCount = 0;
    package = Decompressed(spec, where, fields, chunkCount);
    if (!spec.Compressed) {
        // Without chunks the real header is exactly start bytes long, so it replaces the truncated
        // one in place.
        TBytes header = Summary(spec, fields, {}, &where.ChunkTableOffset);
        std::copy(header.begin(), header.end(), package.begin());
        if (layout != nullptr)
            *layout = where;
        return package;
    }
    // The chunks: the package after its header, ChunkSize bytes each, in
    // blocks of BlockSize.
    std::vector<TUe3Chunk> chunks(chunkCount);
    std::vector<TBytes> compressed(chunkCount);
    const size_t start = where.HeaderSize;
    for (size_t c = 0; c < chunkCount; ++c) {
        // Chunks cover only the package after its header, and the last chunk is cut at the
        // package's end.
        const size_t from = start + c * spec.ChunkSize;
        const size_t to = std::min(package.size(), from + spec.ChunkSize);
        std::vector<TBytes> blocks;
        uint32_t compressedSum = 0;
        for (size_t b = from; b < to; b += spec.BlockSize) {
            blocks.push_back(
                LzoCompress(package.data() + b, std::min<size_t>(spec.BlockSize, to - b)));
            compressedSum += static_cast<uint32_t>(blocks.back().size());
        }
        TBytes& chunk = compressed[c];
        AppendU32(chunk, 0x9E2A83C1u);
        // The block size written is HeadBlockSize when it is set, even if it disagrees with the
        // BlockSize actually used.
        AppendU32(chunk, spec.HeadBlockSize != 0 ? spec.HeadBlockSize : spec.BlockSize);
        AppendU32(chunk, compressedSum);
        AppendU32(chunk, static_cast<uint32_t>(to - from));
        for (size_t b = 0; b < blocks.size(); ++b) {
            AppendU32(chunk, static_cast<uint32_t>(blocks[b].size()));
            // The last block holds what remains: a 300-byte chunk with BlockSize 128 has blocks of
            // 128, 128 and 44.
            AppendU32(chunk, static_cast<uint32_t>(
                                 std::min<size_t>(spec.BlockSize, to - from - b * spec.BlockSize)));
        }
        for (const TBytes& block : blocks)
            Append(chunk, block);
        // The uncompressed offset counts from the package's start, header included.
        chunks[c].UncompressedOffset = static_cast<uint32_t>(from);
        chunks[c].UncompressedSize = static_cast<uint32_t>(to - from);
        chunks[c].CompressedSize = static_cast<uint32_t>(chunk.size());
    }
    // This first Summary fixes the header's size so the chunk offsets can follow it. The second
    // call is the same size, because the chunk count is unchanged, and it carries those offsets
    // over the first.
    TBytes file = Summary(spec, fields, chunks, &where.ChunkTableOffset);
    for (size_t c = 0; c < chunkCount; ++c) {
        chunks[c].CompressedOffset = static_cast<uint32_t>(file.size());
        Append(file, compressed[c]);
    }
    TBytes header = Summary(spec, fields, chunks, nullptr);
    std::copy(header.begin(), header.end(), file.begin());
    // The package's header is the file's first bytes, up to where the
    // chunks' uncompressed bytes begin.
    std::copy(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(start), package.begin());
    where.Chunks = chunks;
    if (layout != nullptr)
        *layout = where;
    return file;
}

} // namespace

size_t Ue3BlockCount(uint16_t version) {
    return version < 845 ? 4 : version < 860 ? 5 : 7;
}

std::vector<TUe3Block> Ue3Blocks(uint16_t version, const TBytes& wave, const TBytes& ogg) {
    // Only the first two blocks get bytes, the wave then the Ogg data; the others keep the block
    // defaults.
    std::vector<TUe3Block> blocks(Ue3BlockCount(version));
    blocks[0].Bytes = wave;
    blocks[1].Bytes = ogg;
    return blocks;
}

TUe3Spec Ue3SoundPackageSpec(uint16_t version, const std::vector<TUe3Sound>& sounds) {
    TUe3Spec spec;
    spec.Version = version;
    // Looked up by hash, so that a package of many thousand sounds (the
    // benchmark's) is made as fast as it is written.
    std::unordered_map<std::string, int32_t> names;
    auto name = [&](const std::string& text) {
        // emplace leaves an existing entry alone, so a name keeps the index of its first use and
        // is appended once.
        auto [place, added] = names.emplace(text, static_cast<int32_t>(spec.Names.size()));
        if (added)
            spec.Names.push_back(text);
        return place->second;
    };
    name("None");
    std::vector<std::string> classes;
    // A known class returns its reference again. A new class adds an import of "Class" in "Core",
    // so the k-th class is -k.
    auto classRef = [&](const std::string& text) {
        for (size_t i = 0; i < classes.size(); ++i)
            if (classes[i] == text)
                return -static_cast<int32_t>(i) - 1;
        classes.push_back(text);
        TUe3Import import;
        import.ClassPackage = name("Core");
        import.ClassName = name("Class");
        import.ObjectName = name(text);
        spec.Imports.push_back(import);
        return -static_cast<int32_t>(classes.size());
    };
    std::unordered_map<std::string, int32_t> groups; // each one's export reference
    for (const TUe3Sound& sound : sounds) {
        int32_t outer = 0;
        // A group becomes a Package export of 12 zero bytes, made on first use. Its reference is
        // its 1-based export index, which later sounds use as their outer.
        if (!sound.Group.empty()) {
            auto found = groups.find(sound.Group);
            if (found == groups.end()) {
                TUe3Export group;
                group.ClassIndex = classRef("Package");
                group.ObjectName = name(sound.Group);
                group.Serial = TBytes(12, 0);
                spec.Exports.push_back(group);
                found =
                    groups.emplace(sound.Group, static_cast<int32_t>(spec.Exports.size())).first;
            }
            outer = found->second;
        }
        TUe3Export e;
        e.ClassIndex = classRef(sound.Class);
        e.Outer = outer;
        e.ObjectName = name(sound.Name);
        e.ObjectNumber = sound.Number;
        if (sound.Class != "SoundNodeWave") {
            e.Serial = sound.Data;
            spec.Exports.push_back(e);
            continue;
        }
        TBytes& out = e.Serial;
        // The count of exports made so far, which is this export's 0-based index.
        AppendU32(out, static_cast<uint32_t>(spec.Exports.size())); // the net index
        for (const TUe3Property& p : sound.Properties) {
            AppendI32(out, name(p.Name));
            AppendU32(out, 0);
            AppendI32(out, name(p.Type));
            AppendU32(out, 0);
            // A non-negative Size is written as given, even if it disagrees with Value.
            AppendI32(out, static_cast<int32_t>(
                               p.Size >= 0 ? p.Size : static_cast<int64_t>(p.Value.size())));
            AppendI32(out, p.ArrayIndex);
            if (p.Type == "StructProperty") {
                AppendI32(out, name(p.StructName));
                AppendU32(out, 0);
            } else if (p.Type == "BoolProperty") {
                // From version 673 a bool's value takes one byte; before that, four.
                if (version >= 673)
                    out.push_back(static_cast<uint8_t>(p.BoolValue));
                else
                    AppendU32(out, p.BoolValue);
            } else if (p.Type == "ByteProperty" && version >= 633) {
                AppendI32(out, name(p.EnumName));
                AppendU32(out, 0);
            }
            Append(out, p.Value);
        }
        // A "None" name ends the property list.
        AppendI32(out, name("None"));
        AppendU32(out, 0);
        for (const TUe3Block& block : sound.Blocks) {
            const int64_t size =
                block.Size >= 0 ? block.Size : static_cast<int64_t>(block.Bytes.size());
            AppendU32(out, block.Flags);
            // A negative Count takes the byte size instead.
            AppendU32(out, static_cast<uint32_t>(block.Count >= 0 ? block.Count : size));
            AppendU32(out, static_cast<uint32_t>(size));
            // This records where the zero placeholder sits, so Body can patch it once the object's
            // file offset is known.
            e.BlockOffsetFields.push_back(out.size());
            e.BlockOffsetDeltas.push_back(block.OffsetDelta);
            AppendU32(out, 0);
            Append(out, block.Bytes);
        }
        spec.Exports.push_back(e);
    }
    return spec;
}

std::vector<TUe3Property> Ue3SoundProperties(uint32_t channels, uint32_t rate) {
    auto word = [](uint32_t value) {
        TBytes out;
        AppendU32(out, value);
        return out;
    };
    // 0x3F000000 is 0.5 as a float. RawPCMDataSize is the rate times the channels, so 22050 and 2
    // give 44100.
    return {{"Duration", "FloatProperty", word(0x3F000000u)},
            {"NumChannels", "IntProperty", word(channels)},
            {"SampleRate", "IntProperty", word(rate)},
            {"RawPCMDataSize", "IntProperty", word(rate * channels)}};
}

namespace {

uint32_t OggChecksum(const TBytes& page) {
    // This is CRC-32 with polynomial 0x04C11DB7, most significant bit first, starting from zero
    // with no final inversion, as Ogg pages use. It is taken over the page while the checksum
    // field is still zero.
    uint32_t crc = 0;
    for (uint8_t byte : page) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

TBytes OggPage(uint8_t type, uint32_t sequence, const TBytes& packet) {
    TBytes page = Text("OggS");
    page.push_back(0);
    page.push_back(type);
    for (int i = 0; i < 8; ++i)
        page.push_back(0); // the granule position
    // The stream's serial number field, then the page sequence.
    AppendU32(page, 0x1234ABCDu);
    AppendU32(page, sequence);
    AppendU32(page, 0); // the checksum, below
    // One 255 per full 255 bytes, then the remainder. So 600 bytes give 255, 255, 90, and 510
    // gives 255, 255, 0.
    std::vector<uint8_t> lacing(packet.size() / 255, 255);
    lacing.push_back(static_cast<uint8_t>(packet.size() % 255));
    if (lacing.size() > 255)
        throw std::runtime_error("packet too long for one page");
    page.push_back(static_cast<uint8_t>(lacing.size()));
    Append(page, lacing);
    Append(page, packet);
    // 22 is the checksum field's offset: 4 for "OggS", 1 version, 1 type, 8 granule, 4 serial and
    // 4 sequence.
    PutU32(page, 22, OggChecksum(page));
    return page;
}

} // namespace

TBytes OggVorbisStream(uint8_t channels, uint32_t rate, const TBytes& payload) {
    // The identification packet holds type 1, "vorbis", version, channels and rate, then the
    // maximum, nominal and minimum bitrates.
    TBytes id = {0x01};
    Append(id, Text("vorbis"));
    AppendU32(id, 0); // the Vorbis version
    id.push_back(channels);
    AppendU32(id, rate);
    AppendU32(id, 0);
    AppendU32(id, 96000);
    AppendU32(id, 0);
    id.push_back(0xB8); // the block sizes
    id.push_back(0x01); // the framing bit
    // The first page is flagged beginning of stream with sequence 0; the payload's page is flagged
    // end of stream with sequence 1.
    TBytes stream = OggPage(0x02, 0, id);
    Append(stream, OggPage(0x04, 1, payload));
    return stream;
}
