#include "lzo1x.h"

TLzoResult DecompressLzo1x(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCapacity,
                           size_t& produced) {
    (void)in;
    (void)inSize;
    (void)out;
    (void)outCapacity;
    produced = 0;
    return TLzoResult::Corrupt;
}
