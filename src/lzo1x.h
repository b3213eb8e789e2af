// The LZO1X decoder of the third-generation reader (lzo1x.cpp). Packages of
// the engine's third generation (2007-2013) with compression flag 2 hold
// their bytes in chunks of blocks, each block an LZO1X stream; the two real
// packages DM-FirstMap_2_LOC_int.upk and FemaleVoice1_SouthAfrican_SF.upk
// are compressed so. The decoder is the project's own, plain portable C++,
// so that the Linux and Windows programs and the page all share it.
#pragma once

#include <cstddef>
#include <cstdint>

// How the decoding of one LZO1X block ended.
enum class TLzoResult { Done, Corrupt };

// Decodes the LZO1X stream `in` (`inSize` bytes) into `out`, which has room
// for `outCapacity` bytes, and says in `produced` how many it wrote. Done
// only when the stream ends with its end marker exactly at `inSize` and
// never needed more room than `outCapacity`, nor a match reaching before
// `out`; anything else is Corrupt (with `produced` as far as it got). Never
// reads outside `in`, never writes outside `out`. Bytes of `out` past
// `produced` may have been written over (copies go in wide steps).
TLzoResult DecompressLzo1x(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCapacity,
                           size_t& produced);
