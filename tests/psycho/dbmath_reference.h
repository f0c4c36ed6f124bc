// The decibel arithmetic as first written (shift and add, one step after
// the other, with branches), kept as the reference that the library's
// faster forms must match bit for bit.
#pragma once

#include <cstdint>

#include "psycho/dbmath.h"
#include "support/fixed.h"

namespace ox::test::dbref {

using ox::psycho::dbQ20;
using ox::psycho::kMissingLevel;
using ox::psycho::pow2Db;
using ox::add32;
using ox::shl32;
using ox::shr32;

constexpr int64_t kTwo31 = int64_t{1} << 31;

// round(10 log10(1 + 2^-k) 2^20) for k = 1..22; a test checks the formula.
constexpr int32_t kPowerRefine[22] = {1846451, 1016175, 536373, 276079, 140131, 70605, 35439, 17754,
                                      8886,    4445,    2223,   1112,   556,    278,   139,   69,
                                      35,      17,      9,      4,      2,      1};
// round(20 log10(1 + 2^-k) 2^20) for k = 1..20.
constexpr int32_t kAmplitudeRefine[20] = {3692901, 2032350, 1072746, 552158, 280263, 141209, 70878,
                                          35508,   17771,   8890,    4446,   2223,   1112,   556,
                                          278,     139,     69,      35,     17,     9};

// The octave steps, the levels of the factors 2, 4, 16, 256, 2^16 and 2^20:
// 10 log10(x) for powers, 20 log10(x) = 10 log10(x^2) for amplitudes.
struct OctaveSteps {
    int32_t two, four, sixteen, s256, s2_16, s2_20;
};
constexpr OctaveSteps kPowerSteps{pow2Db(1), pow2Db(2), pow2Db(4), pow2Db(8), pow2Db(16), pow2Db(20)};
constexpr OctaveSteps kAmplitudeSteps{pow2Db(2), pow2Db(4), pow2Db(8), pow2Db(16), pow2Db(32), pow2Db(40)};
static_assert(kPowerSteps.two == 3156528 && kPowerSteps.four == 6313057 && kPowerSteps.sixteen == 12626113 &&
              kPowerSteps.s256 == 25252226 && kPowerSteps.s2_16 == 50504453 && kPowerSteps.s2_20 == 63130566 &&
              kAmplitudeSteps.s2_16 == 101008905 && kAmplitudeSteps.s2_20 == 126261131);

// The logarithms' start values: the level of 2^31 over the input's unit,
// and of 2^15 over it for an input that the first step shifts up by 16
// bits; the latter lie one unit below -pow2Db(5) and -pow2Db(15).
struct LogStart {
    int32_t large, small;
    int steps;  // refinement steps
};
constexpr LogStart kQ20Start{pow2Db(11), dbQ20(-15.0515), 20};  // 2^31 / 2^20, 2^15 / 2^20
constexpr LogStart kQ30Start{pow2Db(1), dbQ20(-45.1545), 22};   // 2^31 / 2^30, 2^15 / 2^30
static_assert(kQ20Start.small == -pow2Db(5) - 1 && kQ30Start.small == -pow2Db(15) - 1);

inline int32_t logarithm(int32_t xIn, const LogStart &start)
{
    if (xIn <= 0) {
        return kMissingLevel;
    }
    uint32_t x = static_cast<uint32_t>(xIn);
    int32_t y = start.large;
    if (x < (1u << 15)) {
        x <<= 16;
        y = start.small;
    }
    if (x <= 0x7FFFFFu) {
        x <<= 8;
        y -= kPowerSteps.s256;
    }
    if (x <= 0x7FFFFFFu) {
        x <<= 4;
        y -= kPowerSteps.sixteen;
    }
    if (x <= 0x1FFFFFFFu) {
        x <<= 2;
        y -= kPowerSteps.four;
    }
    if (x <= 0x3FFFFFFFu) {
        x <<= 1;
        y -= kPowerSteps.two;
    }
    for (int k = 1; k <= start.steps; ++k) {
        const uint32_t t = x + (x >> k);  // x < 2^31, so the sum fits 32 unsigned bits
        if (t < (1u << 31)) {
            x = t;
            y -= kPowerRefine[k - 1];
        }
    }
    return y - static_cast<int32_t>((static_cast<uint32_t>(kTwo31) - x) >> 11);
}

// All 32-bit, y wrapping. The steps are taken without branches (a step's
// mask is all ones when it is taken, else zero): which steps are taken
// depends on the data, and this runs for every masker-line pair.
template <const OctaveSteps &St, const int32_t *Refine>
inline int32_t exponential(int32_t r)
{
    int32_t y = 1 << 20;
    if (r < 0) {
        // One jump up to zero or above.
        constexpr int32_t steps[6] = {St.two, St.four, St.sixteen, St.s256, St.s2_16, St.s2_20};
        constexpr int32_t starts[6] = {1 << 19, 1 << 18, 1 << 16, 1 << 12, 1 << 4, 1};
        int i = 0;
        while (i < 6 && static_cast<int64_t>(r) + steps[i] < 0) {
            ++i;
        }
        if (i == 6) {
            return 1;
        }
        r += steps[i];
        y = starts[i];
    }
    auto octave = [&](int32_t step, int shift) {
        const int32_t take = -static_cast<int32_t>(r >= step);
        y = shl32(y, shift & take);
        r -= step & take;
    };
    octave(St.s256, 8);
    octave(St.sixteen, 4);
    octave(St.four, 2);
    octave(St.two, 1);
    for (int k = 1; k <= 19; ++k) {
        const int32_t take = -static_cast<int32_t>(r >= Refine[k - 1]);
        y = add32(y, shr32(y, k) & take);
        r -= Refine[k - 1] & take;
    }
    const int32_t take = -static_cast<int32_t>(r >= Refine[19]);
    return add32(y, shr32(y, 20) & take);
}


inline int32_t fxlog10m10(int32_t x) { return logarithm(x, kQ20Start); }
inline int32_t fxlog10m10fmt2_30(int32_t x) { return logarithm(x, kQ30Start); }
inline int32_t fxexp10d10(int32_t r) { return exponential<kPowerSteps, kPowerRefine>(r); }
inline int32_t fxexp10d20(int32_t r) { return exponential<kAmplitudeSteps, kAmplitudeRefine>(r); }

}  // namespace ox::test::dbref
