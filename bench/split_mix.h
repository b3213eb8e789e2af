// The benchmark's random numbers: SplitMix64 from a fixed seed, so that its
// corpora and blocks are the same bytes on every run and every platform
// (the standard library's engines promise no particular sequence for their
// distributions).
#pragma once

#include <cstdint>

struct TRandom {
    uint64_t State;

    uint64_t Next() {
        uint64_t z = (State += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    // A number in [low, high], both included.
    uint64_t Between(uint64_t low, uint64_t high) { return low + Next() % (high - low + 1); }
};
