// The LZO1X decoder (src/lzo1x.cpp) side by side with liblzo2's
// lzo1x_decompress_safe, in one process, on the same blocks:
//
//   lzo_bench ROUNDS [PACKAGE ...]
//
// The block sets: the compressed blocks of the given real packages (found
// by their chunk heads: the signature C1 83 2A 9E, the block size 0x20000,
// the chunk's sizes, a pair of sizes per block, then the blocks), and built
// blocks of 0x20000 bytes of what a game package holds: PCM audio (16-bit,
// with quiet stretches and silence), and a mix of tables, text, PCM and
// Ogg Vorbis-like data (bytes without repeats), and short repeated
// patterns (silence that is not zero, looped waveforms), each compressed
// by liblzo2's fast (lzo1x_1) and best (lzo1x_999) compressors.
//
// Both decoders are first checked to give the same bytes for every block.
// Then each round times both on the whole set, taking turns which goes
// first, each pass repeated to take at least 20 ms. The figures are the
// medians over the rounds: each decoder's throughput in decompressed MB/s,
// and the rounds' paired ratio of our throughput to liblzo2's, so that a
// disturbance of the shared machine falls on both sides of a pair alike.
// The last line of each set reads "ratio SET MEDIAN", for bench/run.sh.
#include "lzo1x.h"
#include "split_mix.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;
constexpr size_t BlockSize = 0x20000;

struct TBlock {
    TBytes Stream;
    size_t Unpacked;
};

struct TSet {
    std::string Name;
    std::vector<TBlock> Blocks;
};

uint32_t GetU32(const TBytes& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The blocks of every chunk of a compressed package; none where a head
// does not hold.
std::vector<TBlock> RealBlocks(const TBytes& package) {
    std::vector<TBlock> blocks;
    for (size_t at = 4; at + 16 <= package.size(); ++at) {
        if (GetU32(package, at) != 0x9E2A83C1 || GetU32(package, at + 4) != BlockSize)
            continue;
        const size_t unpacked = GetU32(package, at + 12);
        const size_t count = (unpacked + BlockSize - 1) / BlockSize;
        size_t offset = at + 16 + 8 * count;
        if (offset > package.size())
            return {};
        for (size_t i = 0; i < count; ++i) {
            const size_t size = GetU32(package, at + 16 + 8 * i);
            const size_t blockUnpacked = GetU32(package, at + 20 + 8 * i);
            if (size > package.size() - offset || blockUnpacked > BlockSize)
                return {};
            blocks.push_back({TBytes(package.begin() + static_cast<ptrdiff_t>(offset),
                                     package.begin() + static_cast<ptrdiff_t>(offset + size)),
                              blockUnpacked});
            offset += size;
        }
    }
    return blocks;
}

// 16-bit PCM, `channels` of them: notes of a few tones that fade out, with
// a little noise, between stretches of silence, as a game's sounds are.
TBytes Pcm(size_t size, unsigned channels, uint64_t seed) {
    TRandom random{seed};
    TBytes bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const size_t silence = random.Next() % 6000;
        for (size_t i = 0; i < silence && bytes.size() < size; ++i)
            bytes.push_back(0);
        const double frequency = 110.0 * static_cast<double>(1 + random.Next() % 8);
        const double loudness = 2000.0 + static_cast<double>(random.Next() % 20000);
        const size_t frames = 2000 + random.Next() % 30000;
        for (size_t frame = 0; frame < frames && bytes.size() + 1 < size; ++frame) {
            const double t = static_cast<double>(frame) / 22050.0;
            const double fade = std::exp(-3.0 * t);
            for (unsigned c = 0; c < channels && bytes.size() + 1 < size; ++c) {
                const double value =
                    loudness * fade *
                        std::sin(2 * 3.14159265358979 * frequency * (1 + c * 0.01) * t) +
                    static_cast<double>(random.Next() % 32) - 16;
                const auto sample = static_cast<uint16_t>(static_cast<int16_t>(value));
                bytes.push_back(static_cast<uint8_t>(sample));
                bytes.push_back(static_cast<uint8_t>(sample >> 8));
            }
        }
    }
    bytes.resize(size);
    return bytes;
}

// Words of a small vocabulary, as in a localisation file or a script.
TBytes Text(size_t size, uint64_t seed) {
    static const char* const words[] = {"the",           "sound",  "of", "a",     "door",
                                        "opening",       "Volume", "=",  "1.0",   "player",
                                        "SoundNodeWave", "ready",  "is", "Pitch", "\r\n"};
    TRandom random{seed};
    TBytes bytes;
    while (bytes.size() < size) {
        for (const char* c = words[random.Next() % std::size(words)]; *c != 0; ++c)
            bytes.push_back(static_cast<uint8_t>(*c));
        bytes.push_back(' ');
    }
    bytes.resize(size);
    return bytes;
}

// Records of little-endian words that change slowly, as a package's tables.
TBytes Tables(size_t size, uint64_t seed) {
    TRandom random{seed};
    TBytes bytes;
    uint32_t offset = 0x1000;
    for (uint32_t index = 0; bytes.size() < size; ++index) {
        offset += static_cast<uint32_t>(16 + random.Next() % 4096);
        const uint32_t words[] = {index,  static_cast<uint32_t>(random.Next() % 300), 0, 0x00070004,
                                  offset, static_cast<uint32_t>(random.Next() % 8192)};
        for (uint32_t word : words)
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<uint8_t>(word >> shift));
    }
    bytes.resize(size);
    return bytes;
}

// Short repeated patterns, 2 to 40 bytes long and changing every 5000
// bytes: a constant sample in 8- or 16-bit mono or stereo (silence that is
// not zero), or a single-cycle waveform looped. Their matches overlap
// themselves, which a decoder must copy without reading back bytes it has
// just written in wide steps.
TBytes Repeats(size_t size, uint64_t seed) {
    static const size_t periods[] = {2, 3, 4, 6, 8, 12, 16, 40};
    TRandom random{seed};
    TBytes bytes;
    while (bytes.size() < size) {
        const size_t period = periods[random.Next() % std::size(periods)];
        TBytes pattern(period);
        for (uint8_t& byte : pattern)
            byte = static_cast<uint8_t>(random.Next());
        for (size_t i = 0; i < 5000; ++i)
            bytes.push_back(pattern[i % period]);
    }
    bytes.resize(size);
    return bytes;
}

// Ogg Vorbis data is packed bits without repeats: random bytes.
TBytes Vorbis(size_t size, uint64_t seed) {
    TRandom random{seed};
    TBytes bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random.Next());
    return bytes;
}

TBytes Compress(const TBytes& data, bool best) {
    TBytes stream(data.size() + data.size() / 16 + 64 + 3);
    std::vector<lzo_align_t> work(
        ((best ? LZO1X_999_MEM_COMPRESS : LZO1X_1_MEM_COMPRESS) + sizeof(lzo_align_t) - 1) /
        sizeof(lzo_align_t));
    lzo_uint length = stream.size();
    const int code =
        best ? lzo1x_999_compress(data.data(), data.size(), stream.data(), &length, work.data())
             : lzo1x_1_compress(data.data(), data.size(), stream.data(), &length, work.data());
    if (code != LZO_E_OK) {
        std::fprintf(stderr, "lzo_bench: liblzo2 failed to compress (%d)\n", code);
        std::exit(1);
    }
    stream.resize(length);
    return stream;
}

// The built sets: audio, mixed and repeats, by both compressors.
std::vector<TSet> BuiltSets() {
    std::vector<TBytes> audio;
    std::vector<TBytes> mixed;
    std::vector<TBytes> repeats;
    for (uint64_t i = 0; i < 8; ++i) {
        audio.push_back(Pcm(BlockSize, i % 2 == 0 ? 2 : 1, 100 + i));
        repeats.push_back(Repeats(BlockSize, 600 + i));
    }
    const size_t quarter = BlockSize / 4;
    for (uint64_t i = 0; i < 8; ++i) {
        TBytes block;
        for (const TBytes& part : {Tables(quarter, 200 + i), Text(quarter, 300 + i),
                                   Pcm(quarter, 2, 400 + i), Vorbis(quarter, 500 + i)})
            block.insert(block.end(), part.begin(), part.end());
        mixed.push_back(block);
    }
    std::vector<TSet> sets;
    for (bool best : {false, true}) {
        const char* by = best ? "lzo1x_999" : "lzo1x_1";
        TSet audioSet{std::string("audio by ") + by, {}};
        for (const TBytes& data : audio)
            audioSet.Blocks.push_back({Compress(data, best), data.size()});
        TSet mixedSet{std::string("mixed by ") + by, {}};
        for (const TBytes& data : mixed)
            mixedSet.Blocks.push_back({Compress(data, best), data.size()});
        TSet repeatsSet{std::string("repeats by ") + by, {}};
        for (const TBytes& data : repeats)
            repeatsSet.Blocks.push_back({Compress(data, best), data.size()});
        sets.push_back(audioSet);
        sets.push_back(mixedSet);
        sets.push_back(repeatsSet);
    }
    return sets;
}

// One pass of a decoder over every block of the set into `out`; the sum of
// the bytes produced, which keeps the work from being optimised away.
size_t OursPass(const TSet& set, TBytes& out) {
    size_t total = 0;
    for (const TBlock& block : set.Blocks) {
        size_t produced = 0;
        if (DecompressLzo1x(block.Stream.data(), block.Stream.size(), out.data(), block.Unpacked,
                            produced) != TLzoResult::Done)
            return 0;
        total += produced + out[produced / 2];
    }
    return total;
}

size_t ReferencePass(const TSet& set, TBytes& out) {
    size_t total = 0;
    for (const TBlock& block : set.Blocks) {
        lzo_uint produced = block.Unpacked;
        if (lzo1x_decompress_safe(block.Stream.data(), block.Stream.size(), out.data(), &produced,
                                  nullptr) != LZO_E_OK)
            return 0;
        total += produced + out[produced / 2];
    }
    return total;
}

// Both decoders give the same bytes for every block, and ours says Done.
bool SameBytes(const TSet& set) {
    TBytes ours(BlockSize);
    TBytes reference(BlockSize);
    for (const TBlock& block : set.Blocks) {
        size_t produced = 0;
        lzo_uint referenceProduced = block.Unpacked;
        if (DecompressLzo1x(block.Stream.data(), block.Stream.size(), ours.data(), block.Unpacked,
                            produced) != TLzoResult::Done ||
            lzo1x_decompress_safe(block.Stream.data(), block.Stream.size(), reference.data(),
                                  &referenceProduced, nullptr) != LZO_E_OK ||
            produced != block.Unpacked || referenceProduced != block.Unpacked ||
            !std::equal(ours.begin(), ours.begin() + static_cast<ptrdiff_t>(produced),
                        reference.begin()))
            return false;
    }
    return true;
}

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// `passes` passes of one decoder; the seconds they took.
template <typename TPass>
double Time(TPass pass, const TSet& set, TBytes& out, int passes, size_t& sink) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i)
        sink += pass(set, out);
    return Seconds(std::chrono::steady_clock::now() - start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Measure(const TSet& set, int rounds) {
    size_t unpacked = 0;
    size_t packed = 0;
    for (const TBlock& block : set.Blocks) {
        unpacked += block.Unpacked;
        packed += block.Stream.size();
    }
    TBytes out(BlockSize);
    size_t sink = 0;
    // Enough passes for 20 ms of liblzo2's decoding.
    int passes = 1;
    while (Time(ReferencePass, set, out, passes, sink) < 0.02 && passes < (1 << 20))
        passes *= 2;
    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double oursSeconds = 0;
        double referenceSeconds = 0;
        if (round % 2 == 0) {
            oursSeconds = Time(OursPass, set, out, passes, sink);
            referenceSeconds = Time(ReferencePass, set, out, passes, sink);
        } else {
            referenceSeconds = Time(ReferencePass, set, out, passes, sink);
            oursSeconds = Time(OursPass, set, out, passes, sink);
        }
        const double bytes = static_cast<double>(unpacked) * passes;
        ours.push_back(bytes / oursSeconds / 1e6);
        reference.push_back(bytes / referenceSeconds / 1e6);
        ratios.push_back(referenceSeconds / oursSeconds);
    }
    std::printf("  %-20s %3zu blocks, %8zu -> %8zu bytes; %d passes a round\n", set.Name.c_str(),
                set.Blocks.size(), packed, unpacked, passes);
    std::printf("  %-20s ours %7.0f MB/s, liblzo2 %7.0f MB/s (medians); ours / liblzo2: "
                "median %.2f, range %.2f to %.2f\n",
                "", Median(ours), Median(reference), Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("ratio %s %.2f\n", set.Name.c_str(), Median(ratios));
    if (sink == 42)
        std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: lzo_bench ROUNDS [PACKAGE ...]\n");
        return 2;
    }
    if (lzo_init() != LZO_E_OK) {
        std::fprintf(stderr, "lzo_bench: lzo_init failed\n");
        return 1;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<TSet> sets;
    if (argc > 2) {
        TSet real{"real blocks", {}};
        for (int i = 2; i < argc; ++i) {
            std::ifstream file(argv[i], std::ios::binary);
            const TBytes package{std::istreambuf_iterator<char>(file),
                                 std::istreambuf_iterator<char>()};
            const std::vector<TBlock> blocks = RealBlocks(package);
            if (blocks.empty()) {
                std::fprintf(stderr, "lzo_bench: no compressed blocks in %s\n", argv[i]);
                return 1;
            }
            real.Blocks.insert(real.Blocks.end(), blocks.begin(), blocks.end());
        }
        sets.push_back(real);
    }
    for (const TSet& set : BuiltSets())
        sets.push_back(set);
    for (const TSet& set : sets) {
        if (!SameBytes(set)) {
            std::fprintf(stderr, "lzo_bench: the decoders disagree on %s\n", set.Name.c_str());
            return 1;
        }
    }
    for (const TSet& set : sets)
        Measure(set, rounds);
    return 0;
}
