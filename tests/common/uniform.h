// Uniform integers that are the same on every standard library: the
// distributions of <random> may map a generator's output differently (the
// libstdc++ and libc++ ones do), std::mt19937's sequence is fixed.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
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

// A value in (0, 1), from one draw.
inline double uniformOpen(std::mt19937 &rng) { return (static_cast<double>(rng()) + 0.5) / 4294967296.0; }

// A standard normal value from two draws (Box-Muller, the radius first).
inline double gaussian(std::mt19937 &rng)
{
    const double r = std::sqrt(-2.0 * std::log(uniformOpen(rng)));
    return r * std::cos(2.0 * std::numbers::pi * uniformOpen(rng));
}

}  // namespace ox::test
