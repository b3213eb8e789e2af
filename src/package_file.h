// The cursor over an open package: every read of the tool goes through a
// TPackageFile, with a read-ahead buffer and a sticky error. A decoder asks
// the cursor for the bytes of the longest entry of its kind (ReadAhead),
// gets as many as the file still holds, decodes from them in place and
// consumes what the entry used; an entry that needs more than the file gave
// is a short read. Once a read comes back short, Failed stays set and every
// later read yields nothing, so damaged input never becomes garbage that is
// acted on, and never loops: each read either advances or fails.
#pragma once

#include "UTypes.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A compressed package's chunks, heads, cache and budget
// (compressed_package.h); freed by its own deleter, so that the cursor
// needs no more of it than its name.
struct TCompressedPackage;
struct TCompressedPackageDeleter {
    void operator()(TCompressedPackage* package) const;
};

struct TPackageFile {
    TOsFile Handle = InvalidOsFile;
    uint64_t Size = 0;     // the file's size when it was opened
    uint64_t Position = 0; // offset of the next byte to be read
    bool Failed = false;   // a read came back short; sticky until closed
    bool NoMemory = false; // the buffer could not be made (Failed is set too)

    // Buffer holds the file's bytes [BufferStart, BufferStart + BufferFill)
    // and has room for BufferSize bytes. It is made at the first read.
    std::unique_ptr<uint8_t[]> Buffer;
    size_t BufferSize = 0;
    uint64_t BufferStart = 0;
    size_t BufferFill = 0;
    size_t NextRefill = 0; // when not 0, the most the next refill asks for

    // Where reads stop besides the file's end: the end of the object being
    // read, while a sound object is read and copied (ReadSoundObject), and
    // otherwise no bound. Every seek lifts it.
    uint64_t End = UINT64_MAX;

    // Set for a package compressed in chunks (OpenCompressedPackage): every
    // read then serves the decompressed package, Size is its size, and the
    // refill decompresses what it needs.
    std::unique_ptr<TCompressedPackage, TCompressedPackageDeleter> Compressed;
};

// The buffer's usual size. Entries of a fixed longest form are far shorter;
// only a zero-terminated name may need more, and the buffer then grows.
constexpr size_t PackageBufferSize = size_t{64} * 1024;

// Opens a regular file for reading. False when it cannot be opened or is not
// a regular file.
bool OpenPackage(TPackageFile& file, const std::string& path);

// Closes the package; closing one that is not open does nothing.
void ClosePackage(TPackageFile& file);

// Moves to an absolute offset and lifts the object bound (End). Costs
// nothing; a position past the end of the file makes the next read short.
void SeekPackage(TPackageFile& file, uint64_t offset);

// Moves to an absolute offset from which only a few leading bytes (at most
// `leading`) are read, such as an object's leading bytes and size, before
// its data, which is copied straight from the file. When the offset lies
// outside the buffer, the refill asks for only those bytes, not for a whole
// buffer of object data that nothing would look at.
void SeekPackageBeforeBlock(TPackageFile& file, uint64_t offset, size_t leading);

// How many bytes the file holds after the current position, up to the
// object bound (End) when one is set. The file is taken to be as long as it
// was when it was opened.
uint64_t BytesLeft(const TPackageFile& file);

// How many bytes of the buffer lie at and after the current position.
inline size_t Buffered(const TPackageFile& file) {
    // A position before the buffer wraps around to a distance past its end.
    uint64_t into = file.Position - file.BufferStart;
    return into < file.BufferFill ? file.BufferFill - static_cast<size_t>(into) : 0;
}

// The part of ReadAhead that reads, when the buffer does not hold `count`
// bytes at the current position (package_file.cpp).
[[gnu::noinline]] size_t RefillPackageBuffer(TPackageFile& file, size_t count);

// The read-ahead: makes `count` bytes from the current position contiguous
// in the buffer, or all that the file holds after it when that is less, and
// returns how many lie there (possibly more than `count`); they start at
// AheadBytes. When `count` is at most PackageBufferSize, `count` bytes may
// be read from AheadBytes even where the file gave fewer (the rest are
// earlier bytes or zeros), so that a decoder may decode a whole entry before
// it checks that the entry lies within what it was given. Returns 0 once
// the cursor has failed, or when the buffer cannot be made or grown (then
// NoMemory and Failed are set). Nothing is consumed.
//
// Inline, since every entry of every table asks it once: the bytes are
// nearly always there already, and only a refill is a call.
inline size_t ReadAhead(TPackageFile& file, size_t count) {
    if (file.Failed)
        return 0;
    size_t have = Buffered(file);
    return have >= count ? have : RefillPackageBuffer(file, count);
}

// The bytes at the current position, after ReadAhead.
inline const uint8_t* AheadBytes(const TPackageFile& file) {
    return file.Buffer.get() + static_cast<size_t>(file.Position - file.BufferStart);
}

// Reads `count` bytes into `buffer`, none past BytesLeft. Returns how many
// arrived; fewer than `count` sets Failed. After a failure it reads nothing.
size_t ReadPackageBytes(TPackageFile& file, void* buffer, size_t count);

// Moves the cursor `count` bytes on without reading them; when fewer than
// that are left (BytesLeft), it sets Failed instead. A skip over a large
// value costs nothing.
void SkipPackageBytes(TPackageFile& file, uint64_t count);

// Copies `count` bytes from the current position into `target`, for an
// object's data: from an uncompressed package straight from the file
// (CopyPackageData, with `view`), from a compressed one written from the
// cursor's buffer and the decompressed blocks where they lie
// (CompressedBytesAt). The caller has checked that they lie within
// BytesLeft. The position is left alone for an uncompressed package and
// moved past the bytes for a compressed one.
TDataCopy CopyPackageBytes(TPackageFile& file, TDataView& view, size_t count, TOsFile target);

// The most bytes one compact index takes.
constexpr size_t MaxCompactIndexSize = 5;

// Decodes one compact index: a signed integer of one to five bytes. The first
// byte holds the sign (bit 7), a continuation flag (bit 6) and the lowest six
// bits; the next three hold a continuation flag (bit 7) and seven bits each;
// a fifth byte, if reached, is taken whole. The arithmetic is 32-bit and
// wraps. Consumes exactly the bytes of the index; when the file (or the
// object bound) ends inside it the result is meaningless and Failed is set.
int32_t ReadCompactIndex(TPackageFile& file);

// Little-endian words at `p`, decoded with shifts.
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Decodes one compact index at `at` and moves `at` past it; it looks at no
// more than MaxCompactIndexSize bytes.
[[gnu::always_inline]] inline int32_t DecodeCompactIndex(const uint8_t*& at) {
    uint8_t b0 = *at++;
    uint32_t magnitude = b0 & 0x3Fu;
    if (b0 & 0x40u) {
        uint8_t b1 = *at++;
        magnitude |= static_cast<uint32_t>(b1 & 0x7Fu) << 6;
        if (b1 & 0x80u) {
            uint8_t b2 = *at++;
            magnitude |= static_cast<uint32_t>(b2 & 0x7Fu) << 13;
            if (b2 & 0x80u) {
                uint8_t b3 = *at++;
                magnitude |= static_cast<uint32_t>(b3 & 0x7Fu) << 20;
                if (b3 & 0x80u) {
                    // The fifth byte is taken whole; its top bits fall off
                    // the 32-bit value.
                    uint8_t b4 = *at++;
                    magnitude |= static_cast<uint32_t>(b4) << 27;
                }
            }
        }
    }
    // Negation wraps in two's complement, done unsigned to stay defined.
    uint32_t value = (b0 & 0x80u) ? 0u - magnitude : magnitude;
    return static_cast<int32_t>(value);
}

// Four raw bytes, little-endian, at `at`; moves `at` past them.
inline uint32_t DecodeUInt32(const uint8_t*& at) {
    uint32_t value = Le32(at);
    at += 4;
    return value;
}

// A little-endian 32-bit word read at the cursor; 0 after a short read
// (then Failed is set).
inline uint32_t ReadPackageU32(TPackageFile& file) {
    uint8_t raw[4] = {0, 0, 0, 0};
    ReadPackageBytes(file, raw, sizeof raw);
    return Le32(raw);
}

// Ends a read that found fewer bytes than it needed: sets Failed and gives
// ReadFailed.
inline TOutcome Short(TPackageFile& file) {
    file.Failed = true;
    return TOutcome::ReadFailed;
}

// The outcome of a read that came back short: NoMemory when the buffer
// could not be made, else ReadFailed.
inline TOutcome ReadOutcome(const TPackageFile& file) {
    return file.NoMemory ? TOutcome::NoMemory : TOutcome::ReadFailed;
}
