#include "compressed_package.h"

#include "lzo1x.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The bytes of a chunk's head before its blocks' sizes: the signature, the
// block size, the compressed and the uncompressed size.
constexpr uint64_t ChunkHeadSize = 16;
constexpr uint64_t BlockPairSize = 8;

// LZO1X makes at most about 255 bytes of one byte of input (a long match's
// length grows by 255 with each further byte); a block that claims more
// than 256 times its compressed bytes cannot be whole.
constexpr uint64_t MaxLzoRatio = 256;

// LZO1X never grows its input by more than this: a block of `n` bytes takes
// at most n + n/16 + 67 compressed bytes.
constexpr uint64_t MostCompressedBytes(uint64_t n) {
    return n + n / 16 + 67;
}

struct TChunk {
    uint64_t UncompressedOffset = 0;
    uint64_t UncompressedSize = 0;
    uint64_t CompressedOffset = 0;
    uint64_t CompressedSize = 0;
    uint32_t BlockSize = 0;    // from the head
    uint64_t BlocksOffset = 0; // in the file, of the first block's bytes
};

struct TCachedBlock {
    std::unique_ptr<uint8_t[]> Bytes; // room for MaxBlockSize bytes once made
    uint64_t Start = 0;               // its offset in the decompressed package
    size_t Size = 0;                  // 0: holds no block
    uint64_t LastUse = 0;
};

// Where the last block lookup ended inside a chunk, so that the next one
// in the same chunk at or after it goes on from there instead of walking
// the head's sizes from its first block again.
struct TBlockWalk {
    size_t Chunk = SIZE_MAX;
    uint64_t PairOffset = 0;        // in the file, of the block's sizes
    uint64_t CompressedOffset = 0;  // in the file, of the block's bytes
    uint64_t UncompressedStart = 0; // in the package, of the block's bytes
};

} // namespace

struct TCompressedPackage {
    TTableEntries<TChunk> Chunks;
    uint64_t HeaderBytes = 0; // below this the package is the file itself
    uint64_t FileSize = 0;
    size_t MaxBlockSize = 0; // the largest block size of any head
    TCachedBlock Cache[CompressedBlockCacheSize];
    uint64_t Clock = 0;
    std::unique_ptr<uint8_t[]> Input; // one block's compressed bytes
    size_t InputSize = 0;
    TBlockWalk Walk;
    // What decompressions may still produce, and how many bytes of the
    // heads' block sizes the lookups may still walk.
    uint64_t WorkLeft = 0;
    uint64_t WalkLeft = 0;
};

void TCompressedPackageDeleter::operator()(TCompressedPackage* package) const {
    delete package;
}

namespace {

// Reads a block's two sizes from the file at `offset`.
bool ReadBlockPair(TPackageFile& file, uint64_t offset, uint32_t& compressed,
                   uint32_t& uncompressed) {
    uint8_t raw[BlockPairSize];
    if (ReadOsFileAt(file.Handle, offset, raw, sizeof raw) != sizeof raw)
        return false;
    compressed = Le32(raw);
    uncompressed = Le32(raw + 4);
    return true;
}

// Whether one block's sizes may be decompressed: neither is 0, the
// uncompressed one is within the block size and within what the compressed
// bytes can make, and the compressed one within what LZO1X makes of a
// block.
bool BlockSizesHold(uint32_t compressed, uint32_t uncompressed, uint32_t blockSize) {
    return compressed > 0 && uncompressed > 0 && uncompressed <= blockSize &&
           uncompressed <= MaxLzoRatio * compressed && compressed <= MostCompressedBytes(blockSize);
}

// Checks one chunk's head against the chunk table's entry, reading it
// through the cursor (which still reads the file itself).
TOutcome CheckChunkHead(TPackageFile& file, TChunk& chunk) {
    if (chunk.CompressedSize < ChunkHeadSize)
        return Short(file);
    SeekPackage(file, chunk.CompressedOffset);
    const uint32_t signature = ReadPackageU32(file);
    const uint32_t blockSize = ReadPackageU32(file);
    const uint32_t compressedSum = ReadPackageU32(file);
    const uint32_t uncompressedSum = ReadPackageU32(file);
    if (file.Failed)
        return ReadOutcome(file);
    if (signature != PackageSignature || blockSize == 0 || blockSize > MaxCompressedBlockSize ||
        uncompressedSum != chunk.UncompressedSize)
        return Short(file);
    chunk.BlockSize = blockSize;
    // The blocks' sizes follow until their uncompressed sizes make the
    // chunk's; every block has at least one byte, so the walk ends within
    // the chunk's compressed bytes.
    uint64_t headEnd = chunk.CompressedOffset + ChunkHeadSize;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    while (uncompressed < chunk.UncompressedSize) {
        if (headEnd + BlockPairSize > chunk.CompressedOffset + chunk.CompressedSize)
            return Short(file);
        const uint32_t blockCompressed = ReadPackageU32(file);
        const uint32_t blockUncompressed = ReadPackageU32(file);
        if (file.Failed)
            return ReadOutcome(file);
        if (!BlockSizesHold(blockCompressed, blockUncompressed, blockSize))
            return Short(file);
        compressed += blockCompressed;
        uncompressed += blockUncompressed;
        headEnd += BlockPairSize;
    }
    if (uncompressed != chunk.UncompressedSize || compressed != compressedSum ||
        headEnd - chunk.CompressedOffset + compressed != chunk.CompressedSize)
        return Short(file);
    chunk.BlocksOffset = headEnd;
    return TOutcome::Done;
}

// The chunk that holds the package's byte `offset`; SIZE_MAX when none does.
size_t FindChunk(const TCompressedPackage& package, uint64_t offset) {
    size_t low = 0, high = EntryCount(package.Chunks);
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (EntryAt(package.Chunks, middle).UncompressedOffset <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0)
        return SIZE_MAX;
    const TChunk& chunk = EntryAt(package.Chunks, low - 1);
    return offset - chunk.UncompressedOffset < chunk.UncompressedSize ? low - 1 : SIZE_MAX;
}

// Finds the block of chunk `index` that holds the package's byte `offset`:
// its compressed bytes' place and size in the file, and its uncompressed
// start and size. False when the walk's budget is spent or the file no
// longer reads.
bool FindBlock(TPackageFile& file, TCompressedPackage& package, size_t index, uint64_t offset,
               uint64_t& compressedOffset, uint32_t& compressedSize, uint64_t& start,
               uint32_t& size) {
    const TChunk& chunk = EntryAt(package.Chunks, index);
    TBlockWalk& walk = package.Walk;
    if (walk.Chunk != index || walk.UncompressedStart > offset) {
        walk.Chunk = index;
        walk.PairOffset = chunk.CompressedOffset + ChunkHeadSize;
        walk.UncompressedStart = chunk.UncompressedOffset;
        walk.CompressedOffset = chunk.BlocksOffset;
    }
    for (;;) {
        uint32_t c = 0, u = 0;
        if (package.WalkLeft < BlockPairSize || !ReadBlockPair(file, walk.PairOffset, c, u))
            return false;
        package.WalkLeft -= BlockPairSize;
        if (offset - walk.UncompressedStart < u) {
            compressedOffset = walk.CompressedOffset;
            compressedSize = c;
            start = walk.UncompressedStart;
            size = u;
            return true;
        }
        walk.PairOffset += BlockPairSize;
        walk.CompressedOffset += c;
        walk.UncompressedStart += u;
    }
}

// Makes the buffer of one block's compressed bytes, once; it serves the
// header's bytes too (CompressedBytesAt). False when memory runs out.
bool MakeInput(TPackageFile& file, TCompressedPackage& package) {
    if (package.Input)
        return true;
    package.InputSize = static_cast<size_t>(MostCompressedBytes(package.MaxBlockSize));
    package.Input.reset(new (std::nothrow) uint8_t[package.InputSize]);
    if (!package.Input) {
        file.NoMemory = true;
        return false;
    }
    return true;
}

// The cached block that holds the package's byte `offset`, decompressing
// it into the least recently used place when none does; nullptr when it
// cannot be had.
const TCachedBlock* BlockAt(TPackageFile& file, TCompressedPackage& package, uint64_t offset) {
    ++package.Clock;
    for (TCachedBlock& block : package.Cache) {
        if (block.Size > 0 && offset - block.Start < block.Size) {
            block.LastUse = package.Clock;
            return &block;
        }
    }
    const size_t index = FindChunk(package, offset);
    if (index == SIZE_MAX)
        return nullptr;
    uint64_t compressedOffset = 0, start = 0;
    uint32_t compressedSize = 0, size = 0;
    if (!FindBlock(file, package, index, offset, compressedOffset, compressedSize, start, size))
        return nullptr;
    if (package.WorkLeft < size)
        return nullptr;
    package.WorkLeft -= size;

    TCachedBlock* place = &package.Cache[0];
    for (TCachedBlock& block : package.Cache)
        if (block.LastUse < place->LastUse)
            place = &block;
    place->Size = 0;
    if (!place->Bytes) {
        place->Bytes.reset(new (std::nothrow) uint8_t[package.MaxBlockSize]);
        if (!place->Bytes) {
            file.NoMemory = true;
            return nullptr;
        }
    }
    if (!MakeInput(file, package))
        return nullptr;
    // The head's check put both sizes within these buffers.
    if (compressedSize > package.InputSize || size > package.MaxBlockSize ||
        ReadOsFileAt(file.Handle, compressedOffset, package.Input.get(), compressedSize) !=
            compressedSize)
        return nullptr;
    size_t produced = 0;
    if (DecompressLzo1x(package.Input.get(), compressedSize, place->Bytes.get(), size, produced) !=
            TLzoResult::Done ||
        produced != size)
        return nullptr;
    place->Start = start;
    place->Size = size;
    place->LastUse = package.Clock;
    return place;
}

} // namespace

TOutcome OpenCompressedPackage(TPackageFile& file, const TPackageHeader& header) {
    std::unique_ptr<TCompressedPackage, TCompressedPackageDeleter> package(new (std::nothrow)
                                                                               TCompressedPackage);
    if (!package)
        return TOutcome::NoMemory;
    package->FileSize = file.Size;
    if (header.ChunkCount == 0)
        return Short(file);
    uint64_t total = 0;
    for (uint32_t n = 0; n < header.ChunkCount; ++n) {
        // Each entry is read in its place, since the check of the last
        // one's head moved the cursor.
        SeekPackage(file, header.ChunkTableOffset + uint64_t{16} * n);
        TChunk chunk;
        chunk.UncompressedOffset = ReadPackageU32(file);
        chunk.UncompressedSize = ReadPackageU32(file);
        chunk.CompressedOffset = ReadPackageU32(file);
        chunk.CompressedSize = ReadPackageU32(file);
        if (file.Failed)
            return ReadOutcome(file);
        const size_t count = EntryCount(package->Chunks);
        // The first uncompressed range may begin inside the stored header:
        // the package as its tables describe it has no chunk table, so its
        // header is shorter. DM-FirstMap_2_LOC_int.upk's chunk begins at
        // 105 and its header ends at 117; FemaleVoice1_SouthAfrican_SF.upk's
        // at 129 and 133.
        const uint64_t uncompressedFloor =
            count == 0 ? 0
                       : EntryAt(package->Chunks, count - 1).UncompressedOffset +
                             EntryAt(package->Chunks, count - 1).UncompressedSize;
        const uint64_t compressedFloor =
            count == 0 ? header.HeaderEnd
                       : EntryAt(package->Chunks, count - 1).CompressedOffset +
                             EntryAt(package->Chunks, count - 1).CompressedSize;
        if (chunk.UncompressedSize == 0 || chunk.UncompressedOffset < uncompressedFloor ||
            chunk.CompressedOffset < compressedFloor ||
            chunk.CompressedOffset + chunk.CompressedSize > file.Size)
            return Short(file);
        const TOutcome outcome = CheckChunkHead(file, chunk);
        if (outcome != TOutcome::Done)
            return outcome;
        if (!AppendEntry(package->Chunks, chunk))
            return TOutcome::NoMemory;
        package->MaxBlockSize = std::max<size_t>(package->MaxBlockSize, chunk.BlockSize);
        total += chunk.UncompressedSize;
    }
    const TChunk& first = EntryAt(package->Chunks, 0);
    const TChunk& last = EntryAt(package->Chunks, EntryCount(package->Chunks) - 1);
    package->HeaderBytes = first.UncompressedOffset;
    package->WorkLeft = DecompressionWorkFactor * (total + MaxCompressedBlockSize);
    // Each lookup walks the sizes of at most one chunk's blocks; honest
    // packages walk a few of them per block they decompress.
    package->WalkLeft = DecompressionWorkFactor * (file.Size + MaxCompressedBlockSize);

    // From here the cursor reads the decompressed package, whose bytes
    // differ from the file's after the header: what the buffer holds goes.
    file.Compressed = std::move(package);
    file.Size = last.UncompressedOffset + last.UncompressedSize;
    file.BufferFill = 0;
    file.BufferStart = 0;
    SeekPackage(file, 0);
    return TOutcome::Done;
}

size_t CompressedBytesAt(TPackageFile& file, uint64_t offset, const uint8_t*& bytes) {
    TCompressedPackage& package = *file.Compressed;
    bytes = nullptr;
    if (offset < package.HeaderBytes) {
        // The header is the file's own bytes, which no block holds: they
        // are read into the input buffer, which no block needs meanwhile.
        if (!MakeInput(file, package))
            return 0;
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(package.InputSize, package.HeaderBytes - offset));
        bytes = package.Input.get();
        return ReadOsFileAt(file.Handle, offset, package.Input.get(), want);
    }
    const TCachedBlock* block = BlockAt(file, package, offset);
    if (block == nullptr)
        return 0;
    const size_t into = static_cast<size_t>(offset - block->Start);
    bytes = block->Bytes.get() + into;
    return block->Size - into;
}

size_t ReadCompressedRange(TPackageFile& file, uint64_t offset, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const uint8_t* bytes = nullptr;
        const size_t have = CompressedBytesAt(file, offset + done, bytes);
        if (have == 0)
            break;
        const size_t take = std::min(count - done, have);
        memcpy(out + done, bytes, take);
        done += take;
    }
    return done;
}
