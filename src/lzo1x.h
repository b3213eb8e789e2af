// Stand-in until the LZO1X decoder lands.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TLzoResult { Done, Corrupt };
TLzoResult DecompressLzo1x(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCapacity,
                           size_t& produced);
