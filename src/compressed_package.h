// Packages of the third generation compressed in chunks with LZO1X
// (compression flag 2), read through the cursor as the package that their
// tables describe: the decompressed package.
//
// The header's chunk table maps each uncompressed range of the package to a
// compressed one in the file. A compressed chunk begins with a head: the
// package signature, the block size, the chunk's compressed and
// uncompressed sizes, then a compressed and an uncompressed size per block;
// the blocks follow, each an LZO1X stream. Below the first chunk's
// uncompressed offset the package is the file itself (its header). The two
// compressed real packages prove this (DM-FirstMap_2_LOC_int.upk, version
// 512, and FemaleVoice1_SouthAfrican_SF.upk, 845: one chunk of one block
// each, block size 0x20000).
//
// Nothing is ever decompressed whole: the cursor's refill asks for a range
// (ReadCompressedRange), and the blocks that hold it are decompressed into
// a small cache of a few blocks; an object's copy writes its bytes from
// that cache (CompressedBytesAt), so they are copied once, by the write.
// Every decompression takes its bytes from a budget in proportion to the
// package's decompressed size, so that objects laid out to make the same
// blocks decompress again and again end in a short read rather than an
// endless run.
#pragma once

#include "package_file.h"

// The compression flags that the tool reads: none, and LZO1X.
constexpr uint32_t CompressionNone = 0;
constexpr uint32_t CompressionLzo = 2;

// The largest block size a chunk's head may state. Every real package
// states 0x20000; four times that leaves room for an engine that chose
// larger blocks, and still bounds the cache at a few MiB.
constexpr uint32_t MaxCompressedBlockSize = 0x80000;

// How many decompressed blocks the cache keeps.
constexpr size_t CompressedBlockCacheSize = 4;

// How many times over the package's decompressed size its decompressions
// may produce, all told. An honest package's tables, objects and copies,
// read in any order of its exports, decompress each block once or twice.
constexpr uint64_t DecompressionWorkFactor = 8;

// Reads and checks the chunk table (header.ChunkTableOffset) and every
// chunk's head, then makes the cursor read the decompressed package: its
// Size becomes the decompressed package's end. The checks: at least one
// chunk; uncompressed ranges ascending and not overlapping; compressed
// ranges ascending, not overlapping, after the header (header.HeaderEnd)
// and within the file; each head's signature, a block size of at most
// MaxCompressedBlockSize, its sizes equal to the chunk table's and to the
// sums of its blocks; each block's sizes not 0, its uncompressed size
// within the block size and within what its compressed bytes can make.
// ReadFailed when any fails, NoMemory when memory runs out.
TOutcome OpenCompressedPackage(TPackageFile& file, const TPackageHeader& header);

// Where the decompressed package's bytes from `offset` lie in memory: sets
// `bytes` to them and returns how many follow there, at least 1. A block's
// bytes are those of the cache, decompressed first when no cached block
// holds them, and run to the block's end; the header's are read from the
// file. They stay valid until the next read of the package. Returns 0 when
// `offset` leaves every chunk, the block does not decompress whole, the
// budget is spent, the file no longer reads, or memory runs out (then
// file.NoMemory is set).
size_t CompressedBytesAt(TPackageFile& file, uint64_t offset, const uint8_t*& bytes);

// The cursor's reads of a compressed package: up to `count` bytes of the
// decompressed package from `offset` into `out`. Returns how many arrived:
// fewer when the range leaves every chunk, a block does not decompress
// whole, the budget is spent, or memory runs out (then file.NoMemory is
// set).
size_t ReadCompressedRange(TPackageFile& file, uint64_t offset, uint8_t* out, size_t count);
