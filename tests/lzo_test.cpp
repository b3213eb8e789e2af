// The LZO1X decoder (src/lzo1x.cpp) against liblzo2: data of many shapes
// compressed by liblzo2's fast and best compressors, damaged and hostile
// streams, and the blocks of the two real LZO-compressed packages beside the
// project. liblzo2 is the reference here only; the tool never links it.
#include "lzo1x.h"

#include <lzo/lzo1x.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// xorshift64*: the same bytes on every run.
struct TRandom {
    uint64_t State;
    uint32_t Next() {
        State ^= State >> 12;
        State ^= State << 25;
        State ^= State >> 27;
        return static_cast<uint32_t>((State * 0x2545F4914F6CDD1Du) >> 32);
    }
    uint8_t Byte() { return static_cast<uint8_t>(Next()); }
};

TBytes RandomBytes(size_t size, uint64_t seed) {
    TRandom random{seed};
    TBytes bytes(size);
    for (uint8_t& byte : bytes)
        byte = random.Byte();
    return bytes;
}

// Words of a small vocabulary with spaces and line ends, as in a
// localisation file or a script.
TBytes Text(size_t size, uint64_t seed) {
    static const char* const words[] = {
        "the",   "sound", "of",  "a",      "door", "opening", "SoundNodeWave", "Volume",
        "Pitch", "=",     "1.0", "player", "is",   "ready",   "Engine.Sound",  "\r\n"};
    TRandom random{seed};
    TBytes bytes;
    while (bytes.size() < size) {
        const char* word = words[random.Next() % std::size(words)];
        for (const char* c = word; *c != 0 && bytes.size() < size; ++c)
            bytes.push_back(static_cast<uint8_t>(*c));
        if (bytes.size() < size)
            bytes.push_back(' ');
    }
    return bytes;
}

// 16-bit stereo PCM: an eighth of silence, then two tones with a little
// noise, as a sound's WAVE data holds.
TBytes Audio(size_t size, uint64_t seed) {
    TRandom random{seed};
    TBytes bytes(size);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const size_t frame = i / 4;
        double value = 0;
        if (i >= size / 8) {
            const double t = static_cast<double>(frame) / 22050.0;
            value = 9000 * std::sin(2 * 3.14159265 * 440 * t) +
                    3000 * std::sin(2 * 3.14159265 * (i % 4 == 0 ? 660 : 990) * t) +
                    static_cast<double>(random.Next() % 64) - 32;
        }
        const auto sample = static_cast<uint16_t>(static_cast<int16_t>(value));
        bytes[i] = static_cast<uint8_t>(sample);
        bytes[i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    return bytes;
}

// Records of little-endian words that change slowly from one to the next,
// as a package's tables are laid out.
TBytes Tables(size_t size, uint64_t seed) {
    TRandom random{seed};
    TBytes bytes;
    uint32_t offset = 0x1000;
    for (uint32_t index = 0; bytes.size() < size; ++index) {
        offset += 16 + random.Next() % 4096;
        const uint32_t words[] = {index,  random.Next() % 300, 0, 0x00070004,
                                  offset, random.Next() % 8192};
        for (uint32_t word : words)
            for (int shift = 0; shift < 32 && bytes.size() < size; shift += 8)
                bytes.push_back(static_cast<uint8_t>(word >> shift));
    }
    return bytes;
}

// A random pattern of `period` bytes, repeated: matches at that distance.
TBytes Periodic(size_t size, size_t period, uint64_t seed) {
    const TBytes pattern = RandomBytes(period, seed);
    TBytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = pattern[i % period];
    return bytes;
}

// Random bytes, then stretches of them again from 20000, 40000 and 49000
// bytes back: the matches that reach furthest.
TBytes FarRepeats(uint64_t seed) {
    TBytes bytes = RandomBytes(50000, seed);
    for (size_t distance : {20000u, 40000u, 49000u, 33000u})
        for (size_t i = 0; i < 3000; ++i)
            bytes.push_back(bytes[bytes.size() - distance]);
    return bytes;
}

// Repeated stretches separated by random ones of every length up to 2000:
// long literal runs between long matches.
TBytes LiteralsAndMatches(size_t size, uint64_t seed) {
    TRandom random{seed};
    TBytes bytes = RandomBytes(3000, seed + 1);
    while (bytes.size() < size) {
        const size_t literals = random.Next() % 2000;
        for (size_t i = 0; i < literals; ++i)
            bytes.push_back(random.Byte());
        const size_t length = 3 + random.Next() % 1500;
        const size_t distance = 1 + random.Next() % 3000;
        for (size_t i = 0; i < length; ++i)
            bytes.push_back(bytes[bytes.size() - distance]);
    }
    bytes.resize(size);
    return bytes;
}

TBytes Join(std::initializer_list<TBytes> parts) {
    TBytes bytes;
    for (const TBytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

struct TShape {
    std::string Name;
    TBytes Data;
};

std::vector<TShape> Shapes() {
    constexpr size_t block = 0x20000;
    std::vector<TShape> shapes = {
        {"empty", {}},
        {"one byte", {0x5A}},
        {"two bytes", {0, 0}},
        {"zeros, block size", TBytes(block, 0)},
        {"random 1000", RandomBytes(1000, 1)},
        {"random, block size", RandomBytes(block, 2)},
        {"text 5000", Text(5000, 3)},
        {"text, block size + 1", Text(block + 1, 4)},
        {"audio, block size - 1", Audio(block - 1, 5)},
        {"audio 300000", Audio(300000, 6)},
        {"tables 40000", Tables(40000, 7)},
        {"far repeats", FarRepeats(8)},
        {"literals and matches, block size", LiteralsAndMatches(block, 9)},
        {"mixed, block size", Join({Tables(20000, 10), Text(30000, 11), Audio(40000, 12),
                                    RandomBytes(block - 90000, 13)})},
    };
    for (size_t period : {2u, 3u, 4u, 7u, 8u, 12u, 16u, 100u})
        shapes.push_back({"period " + std::to_string(period), Periodic(20000, period, period)});
    return shapes;
}

TBytes CompressFast(const TBytes& data) {
    TBytes stream(data.size() + data.size() / 16 + 64 + 3);
    std::vector<lzo_align_t> work((LZO1X_1_MEM_COMPRESS + sizeof(lzo_align_t) - 1) /
                                  sizeof(lzo_align_t));
    lzo_uint length = stream.size();
    EXPECT_EQ(lzo1x_1_compress(data.data(), data.size(), stream.data(), &length, work.data()),
              LZO_E_OK);
    stream.resize(length);
    return stream;
}

TBytes CompressBest(const TBytes& data) {
    TBytes stream(data.size() + data.size() / 16 + 64 + 3);
    std::vector<lzo_align_t> work((LZO1X_999_MEM_COMPRESS + sizeof(lzo_align_t) - 1) /
                                  sizeof(lzo_align_t));
    lzo_uint length = stream.size();
    EXPECT_EQ(lzo1x_999_compress(data.data(), data.size(), stream.data(), &length, work.data()),
              LZO_E_OK);
    stream.resize(length);
    return stream;
}

struct TCompressor {
    const char* Name;
    TBytes (*Compress)(const TBytes&);
};
const TCompressor Compressors[] = {{"lzo1x_1", CompressFast}, {"lzo1x_999", CompressBest}};

// liblzo2's safe decoder into exactly `capacity` bytes: its code and what it
// wrote.
struct TReference {
    int Code;
    TBytes Out;
};

TReference ReferenceDecode(const TBytes& stream, size_t capacity) {
    TReference reference{0, TBytes(capacity)};
    lzo_uint length = capacity;
    reference.Code =
        lzo1x_decompress_safe(stream.data(), stream.size(), reference.Out.data(), &length, nullptr);
    reference.Out.resize(length);
    return reference;
}

// Ours into exactly `capacity` bytes (so that AddressSanitizer sees any
// write past it): the result and the bytes it says it wrote.
struct TDecoded {
    TLzoResult Result;
    TBytes Out;
};

TDecoded Decode(const TBytes& stream, size_t capacity) {
    // The input is copied into a buffer of its exact size too (a vector cut
    // down by resize keeps its larger allocation, where a read past the
    // stream would go unseen).
    const TBytes input(stream);
    TDecoded decoded{TLzoResult::Corrupt, TBytes(capacity)};
    size_t produced = capacity + 1;
    decoded.Result =
        DecompressLzo1x(input.data(), input.size(), decoded.Out.data(), capacity, produced);
    EXPECT_LE(produced, capacity);
    decoded.Out.resize(std::min(produced, capacity));
    return decoded;
}

TBytes Prefix(const TBytes& bytes, size_t size) {
    return TBytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
}

class Lzo1x : public testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(lzo_init(), LZO_E_OK); }
};

// Every shape by both compressors decodes to the input, in exactly its room
// and in more; one byte less room is Corrupt, with what was written still
// right.
TEST_F(Lzo1x, RoundTripsOfEveryShape) {
    for (const TShape& shape : Shapes()) {
        for (const TCompressor& compressor : Compressors) {
            SCOPED_TRACE(shape.Name + " by " + compressor.Name);
            const TBytes& data = shape.Data;
            const TBytes stream = compressor.Compress(data);
            const TReference reference = ReferenceDecode(stream, data.size());
            ASSERT_EQ(reference.Code, LZO_E_OK);
            ASSERT_TRUE(reference.Out == data);
            for (size_t capacity : {data.size(), data.size() + 100}) {
                const TDecoded decoded = Decode(stream, capacity);
                EXPECT_EQ(decoded.Result, TLzoResult::Done);
                EXPECT_TRUE(decoded.Out == reference.Out) << "capacity " << capacity;
            }
            if (!data.empty()) {
                const TDecoded cramped = Decode(stream, data.size() - 1);
                EXPECT_EQ(cramped.Result, TLzoResult::Corrupt);
                EXPECT_TRUE(cramped.Out == Prefix(data, cramped.Out.size()));
            }
        }
    }
}

// A valid stream of random instructions of every kind, and the bytes it
// decodes to. The compressors end every stream with a literal run and use
// some forms seldom; these streams end with any instruction and use all.
struct TMadeStream {
    TBytes Stream;
    TBytes Out;
};

TMadeStream MakeStream(uint64_t seed) {
    TRandom random{seed};
    TMadeStream made;
    TBytes& stream = made.Stream;
    TBytes& out = made.Out;
    auto literals = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            stream.push_back(random.Byte());
            out.push_back(stream.back());
        }
    };
    // The part of a length beyond the instruction's own bits: zero bytes
    // worth 255 each, then the rest (at least 1).
    auto longLength = [&](size_t rest) {
        for (; rest > 255; rest -= 255)
            stream.push_back(0);
        stream.push_back(static_cast<uint8_t>(rest));
    };
    // Mostly short, sometimes up to a few hundred bytes.
    auto pickLength = [&](size_t least) {
        return least + (random.Next() % 4 == 0 ? random.Next() % 300 : random.Next() % 20);
    };
    auto literalRun = [&](size_t count) {
        if (count <= 18) {
            stream.push_back(static_cast<uint8_t>(count - 3));
        } else {
            stream.push_back(0);
            longLength(count - 18);
        }
        literals(count);
    };
    size_t state = 0;
    if (seed % 8 == 0) {
        // Enough output for matches from beyond 16 KiB.
        literalRun(16500 + random.Next() % 4000);
        state = 4;
    } else if (seed % 2 == 0) {
        const size_t count = 1 + random.Next() % 40;
        stream.push_back(static_cast<uint8_t>(17 + count));
        literals(count);
        state = count < 4 ? count : 4;
    }
    const size_t instructions = 1 + random.Next() % 60;
    for (size_t n = 0; n < instructions; ++n) {
        const uint32_t kind = random.Next() % 5;
        if (state == 0 && (out.empty() || kind == 0)) {
            literalRun(pickLength(4));
            state = 4;
            continue;
        }
        const size_t trailing = random.Next() % 4;
        size_t length = 0;
        size_t distance = 0;
        if (state != 0 && kind == 1 && (state != 4 || out.size() > 2048)) {
            // A code below 16 after literals: 2 bytes from up to 1 KiB
            // back after 1 to 3 of them, 3 bytes from 2049 or more after 4.
            length = state == 4 ? 3 : 2;
            const size_t least = state == 4 ? 2049 : 1;
            distance = least + random.Next() % std::min<size_t>(1024, out.size() - least + 1);
            const size_t bits = distance - least;
            stream.push_back(static_cast<uint8_t>((bits & 3) << 2 | trailing));
            stream.push_back(static_cast<uint8_t>(bits >> 2));
        } else if (kind == 2 || (kind == 4 && out.size() <= 16384)) {
            length = 3 + random.Next() % 6;
            distance = 1 + random.Next() % std::min<size_t>(2048, out.size());
            stream.push_back(
                static_cast<uint8_t>((length - 1) << 5 | ((distance - 1) & 7) << 2 | trailing));
            stream.push_back(static_cast<uint8_t>((distance - 1) >> 3));
        } else if (kind != 4) {
            length = pickLength(3);
            distance = 1 + random.Next() % std::min<size_t>(16384, out.size());
            if (length <= 33) {
                stream.push_back(static_cast<uint8_t>(32 + length - 2));
            } else {
                stream.push_back(32);
                longLength(length - 33);
            }
            const size_t word = (distance - 1) << 2 | trailing;
            stream.push_back(static_cast<uint8_t>(word));
            stream.push_back(static_cast<uint8_t>(word >> 8));
        } else {
            length = pickLength(3);
            distance = 16385 + random.Next() % std::min<size_t>(32767, out.size() - 16384);
            const size_t far = distance - 16384;
            const size_t high = (far >> 14) << 3;
            if (length <= 9) {
                stream.push_back(static_cast<uint8_t>(16 | high | (length - 2)));
            } else {
                stream.push_back(static_cast<uint8_t>(16 | high));
                longLength(length - 9);
            }
            const size_t word = (far & 16383) << 2 | trailing;
            stream.push_back(static_cast<uint8_t>(word));
            stream.push_back(static_cast<uint8_t>(word >> 8));
        }
        for (size_t i = 0; i < length; ++i)
            out.push_back(out[out.size() - distance]);
        literals(trailing);
        state = trailing;
    }
    stream.insert(stream.end(), {0x11, 0, 0});
    return made;
}

// Streams of random instructions of every kind, each decoded into exactly
// its room (AddressSanitizer sees any byte written past it, wherever the
// last wide copies end) and into more, to the bytes liblzo2 gives; one
// byte less room is Corrupt.
TEST_F(Lzo1x, MadeStreamsOfEveryInstruction) {
    for (uint64_t seed = 1; seed <= 3000; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const TMadeStream made = MakeStream(seed);
        const TReference reference = ReferenceDecode(made.Stream, made.Out.size());
        ASSERT_EQ(reference.Code, LZO_E_OK);
        ASSERT_TRUE(reference.Out == made.Out);
        for (size_t capacity : {made.Out.size(), made.Out.size() + 7}) {
            const TDecoded decoded = Decode(made.Stream, capacity);
            ASSERT_EQ(decoded.Result, TLzoResult::Done);
            ASSERT_TRUE(decoded.Out == made.Out);
        }
        const TDecoded cramped = Decode(made.Stream, made.Out.size() - 1);
        EXPECT_EQ(cramped.Result, TLzoResult::Corrupt);
    }
}

std::vector<TShape> SmallShapes() {
    return {{"text", Text(300, 20)},
            {"audio", Audio(600, 21)},
            {"period 3", Periodic(200, 3, 22)},
            {"random", RandomBytes(40, 23)},
            {"literals and matches", LiteralsAndMatches(700, 24)}};
}

// A stream cut anywhere before its end is Corrupt, and what was written up
// to there is the input's start.
TEST_F(Lzo1x, EveryTruncationIsCorrupt) {
    for (const TShape& shape : SmallShapes()) {
        for (const TCompressor& compressor : Compressors) {
            SCOPED_TRACE(shape.Name + " by " + compressor.Name);
            const TBytes stream = compressor.Compress(shape.Data);
            for (size_t size = 0; size < stream.size(); ++size) {
                const TDecoded decoded = Decode(Prefix(stream, size), shape.Data.size());
                EXPECT_EQ(decoded.Result, TLzoResult::Corrupt) << "cut at " << size;
                EXPECT_TRUE(decoded.Out == Prefix(shape.Data, decoded.Out.size()))
                    << "cut at " << size;
            }
        }
    }
}

// Whatever the decoder takes for a whole stream, liblzo2's safe decoder
// takes too and decodes to the same bytes: garbled streams (every byte of
// small ones changed in four ways) and random ones. Under AddressSanitizer
// this also shows that none of them makes it read or write out of bounds.
TEST_F(Lzo1x, GarbledAndRandomStreamsDecodeOnlyAsTheReference) {
    std::vector<TBytes> streams;
    for (const TShape& shape : SmallShapes()) {
        for (const TCompressor& compressor : Compressors) {
            const TBytes stream = compressor.Compress(shape.Data);
            for (size_t i = 0; i < stream.size(); ++i) {
                for (unsigned change : {0x01u, 0x10u, 0x80u, 0xFFu}) {
                    streams.push_back(stream);
                    streams.back()[i] = static_cast<uint8_t>(streams.back()[i] ^ change);
                }
            }
        }
    }
    TRandom random{99};
    for (int i = 0; i < 20000; ++i) {
        TBytes stream = RandomBytes(1 + random.Next() % 48, random.Next());
        // Most random streams fail at once; many end with the end marker so
        // that they can succeed.
        if (i % 2 == 0)
            stream.insert(stream.end(), {0x11, 0, 0});
        streams.push_back(stream);
    }
    size_t done = 0;
    for (const TBytes& stream : streams) {
        const TDecoded decoded = Decode(stream, 1000);
        if (decoded.Result != TLzoResult::Done)
            continue;
        ++done;
        const TReference reference = ReferenceDecode(stream, 1000);
        ASSERT_EQ(reference.Code, LZO_E_OK) << testing::PrintToString(stream);
        ASSERT_TRUE(reference.Out == decoded.Out) << testing::PrintToString(stream);
    }
    // Some garbled streams still decode (a changed literal, say): the check
    // above must have had something to check.
    EXPECT_GT(done, 100u);
}

// Streams made by hand, each showing one rule at its edge.
TEST_F(Lzo1x, HandMadeStreams) {
    constexpr auto Done = TLzoResult::Done;
    constexpr auto Corrupt = TLzoResult::Corrupt;
    const TBytes abcd = {'a', 'b', 'c', 'd'};
    struct TCase {
        const char* Name;
        TBytes Stream;
        size_t Capacity;
        TLzoResult Result;
        TBytes Out;
    };
    const TCase cases[] = {
        {"the end marker alone", {0x11, 0, 0}, 0, Done, {}},
        {"empty input", {}, 16, Corrupt, {}},
        {"no end marker", {21, 'a', 'b', 'c', 'd'}, 16, Corrupt, abcd},
        // 0x4C: a 3-byte match at distance ((0x4C >> 2) & 7) + 1 = 4.
        {"a match back to the first byte",
         {21, 'a', 'b', 'c', 'd', 0x4C, 0, 0x11, 0, 0},
         7,
         Done,
         {'a', 'b', 'c', 'd', 'a', 'b', 'c'}},
        {"a match one byte before the output",
         {21, 'a', 'b', 'c', 'd', 0x50, 0, 0x11, 0, 0},
         16,
         Corrupt,
         abcd},
        {"a match as the first instruction", {0x40, 0, 0x11, 0, 0}, 16, Corrupt, {}},
        {"one byte more than the room",
         {21, 'a', 'b', 'c', 'd', 0x4C, 0, 0x11, 0, 0},
         6,
         Corrupt,
         abcd},
        {"literals beyond the room",
         {27, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x11, 0, 0},
         9,
         Corrupt,
         {}},
        {"literals beyond the input", {0x00, 0x05, 'x', 0x11, 0, 0}, 100, Corrupt, {}},
        {"a byte after the end marker", {0x11, 0, 0, 0}, 16, Corrupt, {}},
        {"the end marker twice", {0x11, 0, 0, 0x11, 0, 0}, 16, Corrupt, {}},
        // The end marker's form with other bits set is no end marker.
        {"an end marker with trailing literals", {0x11, 1, 0, 'x'}, 16, Corrupt, {}},
        {"an end marker with a long length", {0x10, 1, 0, 0}, 16, Corrupt, {}},
        // After a first run of 1 to 3 literals, a code below 16 is a 2-byte
        // match from up to 1 KiB back; after 4 or more, a 3-byte match from
        // 2049 bytes back or more.
        {"a 2-byte match after one first literal",
         {18, 'a', 0x00, 0, 0x11, 0, 0},
         3,
         Done,
         {'a', 'a', 'a'}},
        {"a 3-byte far match after four first literals",
         {21, 'a', 'b', 'c', 'd', 0x00, 0, 0x11, 0, 0},
         16,
         Corrupt,
         abcd},
        // 0x21: a match of 3 bytes with a 16-bit distance word (1 here).
        {"a long-distance match past the room",
         {18, 'a', 0x21, 0, 0, 0x11, 0, 0},
         3,
         Corrupt,
         {'a'}},
        {"a long length of zeros to the input's end", TBytes(5000, 0), 0x20000, Corrupt, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TDecoded decoded = Decode(c.Stream, c.Capacity);
        EXPECT_EQ(decoded.Result, c.Result);
        EXPECT_EQ(decoded.Out, c.Out);
        // Where ours decodes a stream, liblzo2 decodes it alike.
        if (c.Result == Done) {
            const TReference reference = ReferenceDecode(c.Stream, c.Capacity);
            EXPECT_EQ(reference.Code, LZO_E_OK);
            EXPECT_EQ(reference.Out, c.Out);
        }
    }
}

TBytes ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

uint32_t GetU32(const TBytes& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

struct TBlock {
    size_t Offset;
    size_t Size;
    size_t Unpacked;
};

// The blocks of every chunk of a compressed package, found by their heads:
// the signature C1 83 2A 9E, the block size 0x20000, the chunk's compressed
// and uncompressed sizes, then a pair of sizes per block, which add up to
// the chunk's, and then the blocks. Empty when a head does not hold.
std::vector<TBlock> FindBlocks(const TBytes& package) {
    std::vector<TBlock> blocks;
    for (size_t at = 4; at + 16 <= package.size(); ++at) {
        if (GetU32(package, at) != 0x9E2A83C1 || GetU32(package, at + 4) != 0x20000)
            continue;
        const size_t packed = GetU32(package, at + 8);
        const size_t unpacked = GetU32(package, at + 12);
        const size_t count = (unpacked + 0x1FFFF) / 0x20000;
        size_t offset = at + 16 + 8 * count;
        if (offset > package.size())
            return {};
        size_t packedSum = 0;
        size_t unpackedSum = 0;
        for (size_t i = 0; i < count; ++i) {
            const TBlock block{offset, GetU32(package, at + 16 + 8 * i),
                               GetU32(package, at + 20 + 8 * i)};
            if (block.Unpacked > 0x20000 || block.Size > package.size() - offset)
                return {};
            blocks.push_back(block);
            offset += block.Size;
            packedSum += block.Size;
            unpackedSum += block.Unpacked;
        }
        if (packedSum != packed || unpackedSum != unpacked)
            return {};
    }
    return blocks;
}

// Every block of the two real LZO-compressed packages decodes whole to its
// stated size, byte for byte as liblzo2 decodes it.
TEST_F(Lzo1x, BlocksOfTheRealPackages) {
    const std::string folder = std::string(BROVASK_SHARED_DIR) + "/fixtures/real-ue3/";
    for (const char* name : {"DM-FirstMap_2_LOC_int.upk", "FemaleVoice1_SouthAfrican_SF.upk"}) {
        SCOPED_TRACE(name);
        const TBytes package = ReadFile(folder + name);
        if (package.empty())
            GTEST_SKIP() << "the real packages are not there: " << folder << name;
        const std::vector<TBlock> blocks = FindBlocks(package);
        ASSERT_FALSE(blocks.empty());
        for (const TBlock& block : blocks) {
            SCOPED_TRACE("block at " + std::to_string(block.Offset));
            const TBytes stream(package.begin() + static_cast<ptrdiff_t>(block.Offset),
                                package.begin() +
                                    static_cast<ptrdiff_t>(block.Offset + block.Size));
            const TReference reference = ReferenceDecode(stream, block.Unpacked);
            ASSERT_EQ(reference.Code, LZO_E_OK);
            ASSERT_EQ(reference.Out.size(), block.Unpacked);
            const TDecoded decoded = Decode(stream, block.Unpacked);
            EXPECT_EQ(decoded.Result, TLzoResult::Done);
            EXPECT_TRUE(decoded.Out == reference.Out);
        }
    }
}

} // namespace
