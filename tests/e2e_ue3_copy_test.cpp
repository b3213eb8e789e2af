// The copy of a sound out of an LZO-compressed package, end to end: its
// bytes are written from the decompressed blocks where they lie, so a
// block that fails only once the copy has begun must still end the package
// with the read error and leave no file, while the sounds before it come
// out whole.
#include "e2e_support.h"
#include "package_builder_ue3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace {

std::string WaveFound(const std::string& file, uint32_t offset, size_t size) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%.4X", offset);
    return "Found \"SoundNodeWave\" object: \"" + file + "\" (Offset: " + hex +
           ", Size: " + std::to_string(size) + " bytes)";
}

TBytes Samples(size_t count, uint8_t seed) {
    TBytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 4));
    return bytes;
}

TUe3Sound Wave(const std::string& name, const TBytes& wav) {
    TUe3Sound sound;
    sound.Name = name;
    sound.Properties = Ue3SoundProperties(1, 22050);
    sound.Blocks = Ue3Blocks(868, wav, {});
    return sound;
}

std::string Head(const std::string& name, const TBytes& file, const TUe3Spec& spec,
                 const TUe3Layout& at) {
    return Banner() + FileHeader(name, file.size()) +
           Lines({"Package ver.  : 868", "Package flags :", "  Flag 0x00000001",
                  "Name count   : " + std::to_string(spec.Names.size()) +
                      ", Name Table offset  : " + std::to_string(at.NameOffset),
                  "Export count : " + std::to_string(spec.Exports.size()) +
                      ", Export Table offset: " + std::to_string(at.ExportOffset),
                  "Import count : " + std::to_string(spec.Imports.size()) +
                      ", Import Table offset: " + std::to_string(at.ImportOffset)});
}

// A sound of many blocks after a small one, each block 0x800 bytes in
// chunks of 0x1000: the package whole, then with one block deep inside the
// large sound's data zeroed (an LZO1X stream of zeros runs out of input).
// The first sound comes out either way; the damaged one is found, its copy
// begins and fails, and no file of it remains.
TEST(Ue3CompressedCopy, BlockFailingInsideASoundLeavesNoFile) {
    const TBytes small = WaveFile(8000, Samples(1500, 1));
    const TBytes large = WaveFile(8000, Samples(40000, 2));
    TUe3Spec spec = Ue3SoundPackageSpec(868, {Wave("A", small), Wave("B", large)});
    spec.Compressed = true;
    spec.BlockSize = 0x800;
    spec.ChunkSize = 0x1000;
    TUe3Layout at;
    const TBytes good = BuildUe3Package(spec, &at);
    ASSERT_EQ(at.SerialOffsets.size(), 2u);

    // The first chunk that begins 8 KiB into the large sound's object: its
    // first block holds nothing but the sound's bytes, which no read before
    // the copy looks at.
    const TUe3Chunk* inside = nullptr;
    for (const TUe3Chunk& chunk : at.Chunks) {
        if (chunk.UncompressedOffset >= at.SerialOffsets[1] + 0x2000) {
            inside = &chunk;
            break;
        }
    }
    ASSERT_NE(inside, nullptr);
    ASSERT_LT(inside->UncompressedOffset + 0x800, at.SerialOffsets[1] + large.size());
    const size_t blocks = (inside->UncompressedSize + 0x7FF) / 0x800;
    const size_t firstBlock = inside->CompressedOffset + 16 + 8 * blocks;
    const uint32_t firstBlockSize = GetU32(good, inside->CompressedOffset + 16);

    const std::string head = Head("P.upk", good, spec, at);
    const std::string foundA = WaveFound("A.wav", at.SerialOffsets[0], small.size());
    const std::string foundB = WaveFound("B.wav", at.SerialOffsets[1], large.size());

    TScratch whole;
    whole.Write("P.upk", good);
    TRunResult r = RunBounded(whole.Path, {"-s", "P.upk"});
    EXPECT_EQ(r.Stdout, head + Lines({foundA, "  Extract...done.", foundB, "  Extract...done."}));
    EXPECT_EQ(whole.Contents(), (TFolder{{"A.wav", AsString(small)},
                                         {"B.wav", AsString(large)},
                                         {"P.upk", AsString(good)}}));

    TBytes zeroed = good;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(firstBlock),
              zeroed.begin() + static_cast<std::ptrdiff_t>(firstBlock + firstBlockSize), 0);
    TScratch dir;
    dir.Write("P.upk", zeroed);
    r = RunBounded(dir.Path, {"-s", "P.upk"});
    EXPECT_EQ(r.Stdout, head + Lines({foundA, "  Extract...done.", foundB, "  Extract...",
                                      "Error read file."}));
    EXPECT_EQ(dir.Contents(), (TFolder{{"A.wav", AsString(small)}, {"P.upk", AsString(zeroed)}}));
}

} // namespace
