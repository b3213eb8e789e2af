// The third generation's reader called directly: a compressed package read
// through the cursor gives the decompressed package's bytes, whatever the
// ranges asked for.
#include "compressed_package.h"
#include "package_builder_ue3.h"
#include "package_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// The package written to a temporary file, opened as the tool opens it.
struct TOpened {
    std::string Path;
    TPackageFile File;
    TPackageTables Tables;
    explicit TOpened(const TBytes& bytes) {
        char name[] = "/tmp/ue3_reader_test_XXXXXX";
        int fd = mkstemp(name);
        Path = name;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        EXPECT_TRUE(OpenPackage(File, Path));
    }
    ~TOpened() {
        ClosePackage(File);
        unlink(Path.c_str());
    }
};

TBytes Pattern(size_t count, uint32_t seed) {
    TBytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Runs of one byte between noise, so that LZO1X makes matches and
        // literals both.
        bytes[i] =
            (i / 64) % 3 == 0 ? static_cast<uint8_t>(seed >> 24) : static_cast<uint8_t>(i / 64);
    }
    return bytes;
}

// Reads at many places and lengths, crossing blocks, chunks, the header's
// end and the package's end, each compared with the decompressed package;
// a range past the end comes back short. The block cache holds only a few
// blocks, so far jumps make it decompress blocks again; each costs the
// cursor's read-ahead from the package's budget of decompression, which
// an honest reading in table order spends a small part of and these
// jumps a larger one.
TEST(CompressedPackage, EveryRangeReadsAsDecompressed) {
    TUe3Spec spec = Ue3SoundPackageSpec(868, {{"A",
                                               0,
                                               "SoundNodeWave",
                                               "",
                                               Ue3SoundProperties(1, 8000),
                                               Ue3Blocks(868, Pattern(70000, 1), Pattern(50000, 2)),
                                               {}}});
    spec.Compressed = true;
    spec.BlockSize = 0x1000;
    spec.ChunkSize = 0x5000;
    TUe3Layout at;
    const TBytes file = BuildUe3Package(spec, &at);
    const TBytes package = BuildUe3Uncompressed(spec);
    ASSERT_GT(at.Chunks.size(), 4u);

    TOpened opened(file);
    ASSERT_EQ(ReadPackageHeader(opened.File, opened.Tables.Header), TOutcome::Done);
    ASSERT_TRUE(opened.Tables.Header.ThirdGeneration);
    ASSERT_EQ(OpenCompressedPackage(opened.File, opened.Tables.Header), TOutcome::Done);
    EXPECT_EQ(opened.File.Size, package.size());

    // Across the header's end and every chunk's start, to the package's
    // end and past it, then at random.
    std::vector<std::pair<size_t, size_t>> ranges = {{0, 300}, {at.HeaderSize - 3, 10}};
    for (const TUe3Chunk& chunk : at.Chunks)
        ranges.push_back({chunk.UncompressedOffset - 7, 20});
    ranges.push_back({package.size() - 5, 100});
    uint32_t seed = 7;
    for (int n = 0; n < 60; ++n) {
        seed = seed * 1103515245u + 12345u;
        const size_t offset = (seed >> 8) % package.size();
        seed = seed * 1103515245u + 12345u;
        ranges.push_back({offset, (seed >> 8) % (n % 10 == 0 ? 40000 : 3000) + 1});
    }
    std::vector<uint8_t> got;
    for (const auto& [offset, count] : ranges) {
        const size_t expected = std::min(count, package.size() - offset);
        got.assign(count, 0);
        opened.File.Failed = false;
        SeekPackage(opened.File, offset);
        ASSERT_EQ(ReadPackageBytes(opened.File, got.data(), count), expected)
            << offset << "+" << count;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected),
                               package.begin() + static_cast<std::ptrdiff_t>(offset)))
            << offset << "+" << count;
    }
}

} // namespace
