// Fixed-point decibels by shift and add: two logarithms (Q20 and Q30 input)
// and two exponentials (power and amplitude form), Q20 dB throughout.
#include <cstdint>

#include "ox/psycho.h"
#include "psycho/dbmath.h"
#include "support/fixed.h"

namespace ox::psycho {
namespace {

constexpr int64_t kTwo31 = int64_t{1} << 31;

// round(10 log10(1 + 2^-k) 2^20) for k = 1..22; a test checks the formula.
constexpr int32_t kPowerRefine[22] = {1846451, 1016175, 536373, 276079, 140131, 70605, 35439, 17754,
                                      8886,    4445,    2223,   1112,   556,    278,   139,   69,
                                      35,      17,      9,      4,      2,      1};
// round(20 log10(1 + 2^-k) 2^20) for k = 1..20.
constexpr int32_t kAmplitudeRefine[20] = {3692901, 2032350, 1072746, 552158, 280263, 141209, 70878,
                                          35508,   17771,   8890,    4446,   2223,   1112,   556,
                                          278,     139,     69,      35,     17,     9};

// The octave steps n 10 log10(2) 2^20 (power) and twice that (amplitude)
// for the factors 2, 4, 16, 256, 2^16 and 2^20, as the functions use them.
struct OctaveSteps {
    int32_t two, four, sixteen, s256, s2_16, s2_20;
};
constexpr OctaveSteps kPowerSteps{3156528, 6313057, 12626113, 25252226, 50504453, 63130566};
constexpr OctaveSteps kAmplitudeSteps{6313057, 12626113, 25252226, 50504453, 101008905, 126261131};

int32_t logarithm(int32_t xIn, int32_t start, int32_t startSmall, int steps)
{
    if (xIn <= 0) {
        return kMissingLevel;
    }
    uint32_t x = static_cast<uint32_t>(xIn);
    int32_t y = start;
    if (x < (1u << 15)) {
        x <<= 16;
        y = startSmall;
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
    for (int k = 1; k <= steps; ++k) {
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

}  // namespace

const int32_t *powerRefineTable() { return kPowerRefine; }
const int32_t *amplitudeRefineTable() { return kAmplitudeRefine; }

int32_t expPowerSaturated(int32_t r) { return r >= kPowerExpLimit ? INT32_MAX : fxexp10d10(r); }

}  // namespace ox::psycho

extern "C" {

int32_t fxlog10m10(int32_t x) { return ox::psycho::logarithm(x, 34721811, -15782642, 20); }

int32_t fxlog10m10fmt2_30(int32_t x) { return ox::psycho::logarithm(x, 3156528, -47347925, 22); }

int32_t fxexp10d10(int32_t r)
{
    return ox::psycho::exponential<ox::psycho::kPowerSteps, ox::psycho::kPowerRefine>(r);
}

int32_t fxexp10d20(int32_t r)
{
    return ox::psycho::exponential<ox::psycho::kAmplitudeSteps, ox::psycho::kAmplitudeRefine>(r);
}

}  // extern "C"
