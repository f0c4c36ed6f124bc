// Uniform integers that are the same on every standard library: the
// distributions of <random> may map a generator's output differently (the
// libstdc++ and libc++ ones do), std::mt19937's sequence is fixed.
#pragma once

#include <cstdint>
#include <random>

namespace ox::test {

// A value in [lo, hi] (hi - lo < 2^32), by rejection so that every value is
// equally likely.
inline int64_t uniformInt(std::mt19937 &rng, int64_t lo, int64_t hi)
{
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    const uint64_t limit = (uint64_t{1} << 32) - (uint64_t{1} << 32) % span;
    uint64_t draw = rng();
    while (draw >= limit) {
        draw = rng();
    }
    return lo + static_cast<int64_t>(draw % span);
}

}  // namespace ox::test
