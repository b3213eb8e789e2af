/*
 * Writes Unreal package bytes from a TPackageSpec for tests, and makes the parts such a spec
 * holds. MusicPackageSpec and SoundPackageSpec fill a spec's names, imports and exports, building
 * each export's Serial with MusicObjectData, or with PutSoundObject and PropertyBytes.
 * BuildPackage then lays out the Serials, the name, import and export tables and the header. A
 * sound's end offset is written relative to its object by PutSoundObject and is made absolute by
 * BuildPackage through EndOffsetAt, so it is only right once the spec passes through BuildPackage.
 * Multi-byte values are little-endian.
 */
#include "package_builder.h"

#include <stdexcept>

// The first byte holds the sign in bit 7, a continuation flag in bit 6 and the low 6 bits of the
// magnitude. Up to three bytes of 7 bits follow, each with bit 7 as its continuation flag. For
// example, 100 becomes 0x64 0x01 (36, plus flag 0x40, then 1), and -1 becomes the single byte
// 0x81.
TBytes CompactIndex(int32_t value) {
    // Negating in unsigned arithmetic keeps INT32_MIN defined, giving the magnitude 0x80000000.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    TBytes out;
    uint8_t first = static_cast<uint8_t>(magnitude & 0x3F);
    if (value < 0)
        first |= 0x80;
    magnitude >>= 6;
    if (magnitude != 0)
        first |= 0x40;
    out.push_back(first);
    for (int i = 0; i < 3 && magnitude != 0; ++i) {
        uint8_t next = static_cast<uint8_t>(magnitude & 0x7F);
        magnitude >>= 7;
        if (magnitude != 0)
            next |= 0x80;
        out.push_back(next);
    }
    // Only a magnitude wider than 27 bits reaches this point; its remaining high bits go out
    // unmasked as a fifth byte.
    if (magnitude != 0)
        out.push_back(static_cast<uint8_t>(magnitude));
    return out;
}

TBytes MusicObjectData(uint16_t version, const TBytes& payload) {
    // For example, a 3-byte payload at version 69 gives 6 + 1 + 3 = 10 bytes.
    TBytes out(version > 61 ? 6 : 2, 0);
    Append(out, CompactIndex(static_cast<int32_t>(payload.size())));
    Append(out, payload);
    return out;
}

TBytes BuildPackage(const TPackageSpec& spec, TPackageLayout* layout) {
    // The 36 reserved zeros take the header at the end, once the table offsets are known; the
    // LeadingGap zeros come next, then the Serials.
    TBytes out(36 + spec.LeadingGap, 0);
    TPackageLayout where;
    // Each offset is recorded before its Serial is appended, so SerialOffsets[n] is where export
    // n's bytes start.
    for (const TBuildExport& e : spec.Exports) {
        where.SerialOffsets.push_back(static_cast<uint32_t>(out.size()));
        Append(out, e.Serial);
    }
    where.NameOffset = static_cast<uint32_t>(out.size());
    for (const std::string& name : spec.Names) {
        // The length byte counts the trailing zero, so "None" gets 5; a name of more than 254
        // characters cannot fit and throws.
        if (spec.Version >= 64) {
            if (name.size() + 1 > 255)
                throw std::runtime_error("name too long for the length form");
            out.push_back(static_cast<uint8_t>(name.size() + 1));
        }
        Append(out, Text(name));
        out.push_back(0);
        AppendU32(out, spec.NameFlags);
    }
    where.ImportOffset = static_cast<uint32_t>(out.size());
    for (const TBuildImport& i : spec.Imports) {
        Append(out, CompactIndex(i.ClassPackage));
        Append(out, CompactIndex(i.ClassName));
        AppendU32(out, static_cast<uint32_t>(i.PackageIndex));
        Append(out, CompactIndex(i.ObjectName));
    }
    where.ExportOffset = static_cast<uint32_t>(out.size());
    for (size_t n = 0; n < spec.Exports.size(); ++n) {
        const TBuildExport& e = spec.Exports[n];
        Append(out, CompactIndex(e.ClassIndex));
        Append(out, CompactIndex(e.SuperIndex));
        AppendU32(out, static_cast<uint32_t>(e.PackageIndex));
        Append(out, CompactIndex(e.ObjectName));
        AppendU32(out, static_cast<uint32_t>(e.ObjectFlags));
        // OverrideSize or a non-negative SerialSize writes SerialSize as it stands; otherwise the
        // Serial's real length is written.
        int64_t size = e.OverrideSize || e.SerialSize >= 0 ? e.SerialSize
                                                           : static_cast<int64_t>(e.Serial.size());
        Append(out, CompactIndex(static_cast<int32_t>(size)));
        int32_t offset =
            e.OverrideOffset ? e.SerialOffset : static_cast<int32_t>(where.SerialOffsets[n]);
        if (size != 0)
            Append(out, CompactIndex(offset));
        // A Serial cut or emptied since it was made may no longer hold it.
        if (e.EndOffsetAt >= 0 && static_cast<uint64_t>(e.EndOffsetAt) + 4 <= e.Serial.size()) {
            // This patches the copy already in the file, not the spec. For example, an object at
            // file offset 40 whose relative end offset reads 108 ends up holding 148.
            const size_t at = where.SerialOffsets[n] + static_cast<size_t>(e.EndOffsetAt);
            PutU32(out, at, GetU32(out, at) + where.SerialOffsets[n]);
        }
    }

    TBytes header;
    AppendU32(header, 0x9E2A83C1u);
    AppendU16(header, spec.Version);
    AppendU16(header, spec.Licensee);
    AppendU32(header, spec.PackageFlags);
    AppendU32(header, static_cast<uint32_t>(spec.Names.size()));
    AppendU32(header, where.NameOffset);
    AppendU32(header, static_cast<uint32_t>(spec.Exports.size()));
    AppendU32(header, where.ExportOffset);
    AppendU32(header, static_cast<uint32_t>(spec.Imports.size()));
    AppendU32(header, where.ImportOffset);
    // The vector always holds at least the 36 reserved bytes, so the header overwrites exactly
    // those.
    std::copy(header.begin(), header.end(), out.begin());
    if (layout != nullptr)
        *layout = where;
    return out;
}

TPackageSpec MusicPackageSpec(uint16_t version, const std::string& extension,
                              const std::vector<TMusicObject>& objects) {
    // The extension must stand at index objects-1; the fixed names follow
    // it and the objects' names come last.
    TPackageSpec spec;
    spec.Version = version;
    // With three objects the extension takes index 2, after "None" and "Core". Then "Class" and
    // "Music" are appended as 3 and 4.
    size_t extIndex = objects.empty() ? 0 : objects.size() - 1;
    std::vector<std::string> fixed = {"None", "Core", "Music"};
    spec.Names.assign(extIndex, "Filler");
    for (size_t i = 0; i < extIndex && i < fixed.size(); ++i)
        spec.Names[i] = fixed[i];
    spec.Names.push_back(extension);
    // Returns the first match, or appends the name, so repeated names share one entry.
    auto indexOf = [&](const std::string& name) {
        for (size_t i = 0; i < spec.Names.size(); ++i)
            if (spec.Names[i] == name)
                return static_cast<int32_t>(i);
        spec.Names.push_back(name);
        return static_cast<int32_t>(spec.Names.size() - 1);
    };
    TBuildImport musicClass;
    musicClass.ClassPackage = indexOf("Core");
    musicClass.ClassName = indexOf("Class");
    musicClass.ObjectName = indexOf("Music");
    spec.Imports.push_back(musicClass);
    for (const TMusicObject& object : objects) {
        TBuildExport e;
        // -1 refers to the only import, the Music class.
        e.ClassIndex = -1;
        e.ObjectName = indexOf(object.Name);
        e.ObjectFlags = 0x000F0004;
        e.Serial = MusicObjectData(version, object.Payload);
        spec.Exports.push_back(e);
    }
    return spec;
}

TBytes PropertyBytes(const TBuildProperty& property) {
    TBytes out = CompactIndex(property.Name);
    // For example, Type 2 with SizeCode 2 and no array flag gives 0x22; bits beyond each field's
    // width are masked off.
    out.push_back(static_cast<uint8_t>((property.Type & 0x0F) | (property.SizeCode & 0x07) << 4 |
                                       (property.ArrayFlag ? 0x80 : 0)));
    if (property.Type == 10)
        Append(out, CompactIndex(property.StructName));
    if (property.SizeCode == 5)
        out.push_back(static_cast<uint8_t>(property.ValueSize));
    else if (property.SizeCode == 6)
        AppendU16(out, static_cast<uint16_t>(property.ValueSize));
    else if (property.SizeCode == 7)
        AppendU32(out, property.ValueSize);
    if (property.ArrayFlag && property.Type != 3)
        Append(out, property.ArrayIndex);
    Append(out, property.Value);
    return out;
}

void PutSoundObject(TBuildExport& object, uint16_t version, const TBytes& properties, int32_t none,
                    int32_t fileType, int32_t size, const TBytes& data, TSoundLayout layout) {
    TBytes out;
    if (layout == TSoundLayout::LeadingBytes)
        out = {0x03, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0};
    Append(out, properties);
    Append(out, CompactIndex(none));
    Append(out, CompactIndex(fileType));
    if (layout == TSoundLayout::ValueAfterFileType)
        AppendU32(out, 0x3F800000u); // 1.0f
    // Reset first, so that an object reused from an earlier call keeps no stale position when this
    // version has no end offset.
    object.EndOffsetAt = -1;
    if (version > 61) {
        object.EndOffsetAt = static_cast<int64_t>(out.size());
        AppendU32(out, 0);
    }
    TBytes sizeBytes = CompactIndex(size);
    Append(out, sizeBytes);
    if (object.EndOffsetAt >= 0)
        PutU32(out, static_cast<size_t>(object.EndOffsetAt),
               static_cast<uint32_t>(out.size()) + static_cast<uint32_t>(size));
    Append(out, data);
    object.Serial = out;
}

const std::vector<std::string> SoundPackageNames = {
    "None",  "Core",  "Engine", "Class",    "Package", "Volume", "Radius",
    "Pitch", "bLoop", "Vector", "Location", "Tags",    "Rotator"};

int32_t SoundName(const std::string& name) {
    for (size_t i = 0; i < SoundPackageNames.size(); ++i)
        if (SoundPackageNames[i] == name)
            return static_cast<int32_t>(i);
    throw std::runtime_error("not a name of SoundPackageNames: " + name);
}

int32_t NameIndexIn(const TPackageSpec& spec, const std::string& name) {
    for (size_t i = 0; i < spec.Names.size(); ++i)
        if (spec.Names[i] == name)
            return static_cast<int32_t>(i);
    return -1;
}

TPackageSpec SoundPackageSpec(uint16_t version, const std::vector<TSoundExport>& exports) {
    TPackageSpec spec;
    spec.Version = version;
    // Starting from the fixed names keeps "Core" and "Class" at the indexes SoundName returns,
    // which the imports below use directly.
    spec.Names = SoundPackageNames;
    auto indexOf = [&](const std::string& name) {
        int32_t index = NameIndexIn(spec, name);
        if (index >= 0)
            return index;
        spec.Names.push_back(name);
        return static_cast<int32_t>(spec.Names.size() - 1);
    };
    std::vector<std::string> classes;
    for (const TSoundExport& object : exports) {
        // This is a linear search over classes in order of first use; a new class gets the next
        // import.
        size_t classIndex = 0;
        while (classIndex < classes.size() && classes[classIndex] != object.Class)
            ++classIndex;
        if (classIndex == classes.size()) {
            classes.push_back(object.Class);
            TBuildImport import;
            import.ClassPackage = SoundName("Core");
            import.ClassName = SoundName("Class");
            import.ObjectName = indexOf(object.Class);
            spec.Imports.push_back(import);
        }
        TBuildExport e;
        e.ClassIndex = -static_cast<int32_t>(classIndex) - 1;
        e.ObjectName = indexOf(object.Name);
        e.ObjectFlags = 0x000F0004;
        // Names are added in the order class (when new), object name, then file type for a Sound
        // only, and that order fixes their indexes.
        if (object.Class == "Sound") {
            TBytes properties;
            for (const TBuildProperty& property : object.Properties)
                Append(properties, PropertyBytes(property));
            PutSoundObject(e, version, properties, SoundName("None"), indexOf(object.FileType),
                           static_cast<int32_t>(object.Data.size()), object.Data, object.Layout);
        } else {
            e.Serial = object.Data;
        }
        spec.Exports.push_back(e);
    }
    return spec;
}

TBytes WaveFile(uint32_t rate, const TBytes& samples) {
    TBytes bytes = Text("RIFF....WAVEfmt ");
    // The format chunk's size, PCM and one channel, the sample and byte
    // rates, one byte a sample frame and 8 bits a sample.
    const uint32_t fields[] = {16, 0x00010001, rate, rate, 0x00080001};
    for (uint32_t field : fields)
        AppendU32(bytes, field);
    Append(bytes, Text("data"));
    AppendU32(bytes, static_cast<uint32_t>(samples.size()));
    Append(bytes, samples);
    // The RIFF size counts everything after its own 8 bytes: the 44-byte header plus N samples
    // gives 36 + N.
    PutU32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
    return bytes;
}

// at() throws std::out_of_range when the 4 bytes do not fit, rather than growing the vector;
// GetU32 reads the same way.
void PutU32(TBytes& bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

void Append(TBytes& out, const TBytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

void AppendU32(TBytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendU16(TBytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

uint32_t GetU32(const TBytes& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
    return value;
}

// No terminating zero is copied; callers add one where the format needs it.
TBytes Text(const std::string& text) {
    return TBytes(text.begin(), text.end());
}
