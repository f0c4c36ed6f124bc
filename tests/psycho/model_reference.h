// The masking threshold of the model as first written (one masker-line pair
// and one line at a time, on the reference decibel steps), kept as the
// reference that global_masking_threshold must match bit for bit.
#pragma once

#include <cstdint>

#include "dbmath_reference.h"
#include "ox/psycho.h"
#include "psycho/dbmath.h"
#include "support/fixed.h"

namespace ox::test::modelref {

using namespace ox;
using ox::psycho::dbQ20;
using ox::psycho::kDb;
using ox::psycho::kMissingLevel;
using ox::psycho::pow2Db;

constexpr int kLines = OX_PSYCHO_LINES;
constexpr int32_t kBark = 1 << 20;
constexpr int32_t kSilentLevel = dbQ20(-100);

inline int32_t saturated(int32_t r) { return r >= ox::psycho::kPowerExpLimit ? INT32_MAX : dbref::fxexp10d10(r); }

// ---- Individual masking thresholds.

// A masker reaches the lines from 3 Bark below it to just under 8 Bark above.
constexpr int32_t kReachBelow = -3 * kBark;
constexpr int32_t kReachAbove = 8 * kBark;
// The masker's spectrum value enters on a scale raised by 70 dB; at or below
// -70 dB it masks nothing.
constexpr int32_t kMaskerLift = dbQ20(70);
// The fixed slope of the spreading function, 17 dB per Bark (a plain factor
// on a Q20 Bark distance), and its two offsets; the upper slope F starts at
// 17 dB as well.
constexpr int32_t kSpreadSlope = 17;
constexpr int32_t kSpreadLowerOffset = dbQ20(6);
constexpr int32_t kSpreadUpperOffset = dbQ20(17);

// The masking index av = -(offset + slope z) dB of a masked line at z Bark,
// the slope in 1/64 dB per Bark.
struct MaskingIndex {
    int32_t slope;
    int32_t offset;
};
constexpr MaskingIndex kTonalIndex{18, dbQ20(6.025)};  // -6.025 - 0.281 z dB
constexpr MaskingIndex kNoiseIndex{11, dbQ20(2.025)};  // -2.025 - 0.172 z dB
static_assert(kTonalIndex.offset == 6317670 && kNoiseIndex.offset == 2123366);

// One masker: its Bark value, its component level M and the level terms of
// its spreading function, which follow from its line's spectrum value X.
struct Masker {
    int32_t bark;
    int32_t level;
    int32_t lower;  // E, about 0.4 (X + 70 dB): the level term of the lower slopes
    int32_t upper;  // F, about 17 dB - 0.15 (X + 70 dB): the upper slope per Bark
    const MaskingIndex *index;
};

// The masker at a line with spectrum value x, raised = x + 70 dB > 0.
inline Masker makeMasker(int32_t bark, int32_t level, int32_t raised, bool tonal)
{
    return Masker{
        bark,
        level,
        shr32(mul32(shr32(raised, 4), 51), 3),                             // (raised / 16) 51 / 8
        sub32(kSpreadUpperOffset, shr32(mul32(shr32(raised, 3), 38), 5)),  // (raised / 8) 38 / 32
        tonal ? &kTonalIndex : &kNoiseIndex,
    };
}

// The spreading function vf at a distance dz from the masker, -3 <= dz < 8
// Bark, in Q20 dB.
inline int32_t spreading(int32_t dz, const Masker &m)
{
    if (dz < -kBark) {  // 17 (dz + 1) - 6 dB - E
        return sub32(sub32(mul32(kSpreadSlope, add32(dz, kBark)), kSpreadLowerOffset), m.lower);
    }
    if (dz < 0) {  // (E + 6 dB) dz: Q13 x Q12 >> 5
        return shr32(mul32(shr32(dz, 7), shr32(add32(m.lower, kSpreadLowerOffset), 8)), 5);
    }
    if (dz < kBark) {  // -17 dz
        return mul32(-kSpreadSlope, dz);
    }
    // -(dz - 1) F - 17 dB: (Q13 x Q11 >> 5) x -2
    return sub32(mul32(shr32(mul32(shr32(sub32(dz, kBark), 7), shr32(m.upper, 9)), 5), -2), kSpreadUpperOffset);
}

// The masking index at the masked line's Bark value z.
inline int32_t maskingIndex(int32_t z, const MaskingIndex &index)
{
    return sub32(sub32(0, shr32(mul32(z, index.slope), 6)), index.offset);
}

// Adds the masker's individual threshold, as a power, to every line it reaches.
inline void addMasker(int32_t *mask, const int32_t *bark, int lines, int k, const Masker &m)
{
    int l = k;
    while (l > 0 && sub32(bark[l - 1], m.bark) >= kReachBelow) {
        --l;
    }
    for (; l < lines; ++l) {
        const int32_t dz = sub32(bark[l], m.bark);
        if (dz >= kReachAbove) {
            break;
        }
        const int32_t threshold = add32(add32(spreading(dz, m), maskingIndex(bark[l], *m.index)), m.level);
        mask[l] = add32(mask[l], dbref::fxexp10d10(threshold));
    }
}

// Sums the individual thresholds of the tonal (flag 1) and non-tonal (flag 3)
// components, in line order; each takes the next entry of its level list,
// also when it masks nothing.
inline void sumIndividualThresholds(int32_t *mask, const int32_t *x, const uint8_t *flags, int lines,
                             const int32_t *tonalLevels, const int32_t *noiseLevels, const int32_t *bark)
{
    int tonal = 0;
    int noise = 0;
    for (int k = 0; k < lines; ++k) {
        const bool isTonal = flags[k] == OX_BIN_TONAL;
        if (!isTonal && flags[k] != OX_BIN_NOISE) {
            continue;
        }
        const int32_t level = isTonal ? tonalLevels[tonal++] : noiseLevels[noise++];
        const int32_t raised = add32(x[k], kMaskerLift);
        if (raised > 0) {
            addMasker(mask, bark, lines, k, makeMasker(bark[k], level, raised, isTonal));
        }
    }
}

// ---- From summed powers to absolute amplitudes.

// The block factor c that brings a line's summed power back from the
// normalised block scale to the scale of the unscaled transform output,
// with its flags.
struct BlockFactor {
    int32_t c = 1;
    int halvings = 0;    // n: c was divided by 2^n to stay within kFactorCap
    bool low = false;    // a quiet block (peak below about -7.877 dB)
    bool small = false;  // c is A itself, 30.103 dB too large
};
// Below this peak level the block counts as quiet.
constexpr int32_t kQuietPeak = dbQ20(-7.877149);
static_assert(kQuietPeak == -8259789);
// compensate_amp's first and fifth entries lie one unit above the rounded
// 10 log10(2) and 10 log10(2^5).
constexpr int32_t kCompensate1 = dbQ20(3.010301);
constexpr int32_t kCompensate5 = dbQ20(15.0515);
static_assert(kCompensate1 == pow2Db(1) + 1 && kCompensate5 == pow2Db(5) + 1);
// A follows from the peak level and the transform's scale, raised by
// compensate_amp's 10 log10(2) for a quiet block, lowered by about
// 10 log10(2^9) (one unit less) otherwise.
constexpr int32_t kQuietBlockLift = kCompensate1;
constexpr int32_t kLoudBlockDrop = dbQ20(27.092699);
static_assert(kLoudBlockDrop == pow2Db(9) - 1);
// A quiet block's A up to this is used as c directly; larger values of A and
// every loud block's A above kUnitFactor give c = A >> 10.
constexpr int32_t kSmallFactor = 65536;
constexpr int32_t kUnitFactor = 1024;
// c >> 10 is reduced by factors of 4 while it exceeds this.
constexpr int32_t kFactorCap = 100000;

// A saturates at 2^31 - 1 beyond fxexp10d10's range instead of wrapping (a
// quiet block of a loud-scaled transform).
inline BlockFactor blockFactor(int32_t peakLevel, int scale)
{
    BlockFactor b;
    const int32_t scaled = add32(peakLevel, scale_amp[scale]);
    bool reduce = false;
    if (peakLevel < kQuietPeak) {
        const int32_t a = saturated(add32(scaled, kQuietBlockLift));
        b.low = true;
        if (a <= kSmallFactor) {
            b.c = a;
            b.small = true;
        } else {
            b.c = a >> 10;
            reduce = true;
        }
    } else {
        const int32_t a = saturated(sub32(scaled, kLoudBlockDrop));
        if (a > kUnitFactor) {
            b.c = a >> 10;
            reduce = true;
        }
    }
    if (reduce) {
        while (b.c > kFactorCap) {
            b.c >>= 2;
            b.halvings += 2;
        }
    }
    return b;
}

// The row of the amplitude conversion for a mask value v: the shifts
// before and after the product with c, and the compensation.
struct ConversionRow {
    int32_t limit;  // the row applies for v <= limit (after the rows above)
    int preShift;   // v >> preShift
    int postShift;  // (... * c) >> postShift
    int lowComp;    // compensate_amp index subtracted when low is set, -1: 30.103 dB
    int highComp;   // compensate_amp index added always, -1: none
};
constexpr ConversionRow kRows[] = {
    {63, 1, 9, 0, -1},          {127, 2, 8, 1, -1},         {255, 3, 7, 2, -1},
    {511, 4, 6, 3, -1},         {1023, 5, 5, 4, -1},        {0x800000, 10, 0, -1, -1},
    {0x1000000, 11, 0, -1, 0},  {0x2000000, 12, 0, -1, 1},  {0x4000000, 13, 0, -1, 2},
    {0x8000000, 14, 0, -1, 3},  {0x10000000, 15, 0, -1, 4}, {0x20000000, 16, 0, -1, 5},
    {0x40000000, 17, 0, -1, 6}, {INT32_MAX, 18, 0, -1, 7},
};
// 10 log10(2^10), 30.103 dB: the level of a factor 2^10, the ten bits of A >> 10.
constexpr int32_t kTenBitsDb = pow2Db(10);

// The level of a line's summed power v times the block factor, before the
// level step: the logarithm of its row's product with the row's and the
// block's compensation; -100 dB for v = 0 or a product of 0.
inline int32_t summedLevel(int32_t v, const BlockFactor &b)
{
    if (v == 0) {
        return kSilentLevel;
    }
    const ConversionRow *row = kRows;
    while (v > row->limit) {
        ++row;
    }
    int32_t level = kSilentLevel;
    const int32_t lg = dbref::fxlog10m10(shr32(mul32(shr32(v, row->preShift), b.c), row->postShift));
    if (lg != kMissingLevel) {
        level = lg;
        if (row->highComp >= 0) {
            level = add32(level, compensate_amp[row->highComp]);
        }
        if (b.low) {
            level = sub32(level, row->lowComp >= 0 ? compensate_amp[row->lowComp] : kTenBitsDb);
        }
    }
    if (b.small) {
        level = sub32(level, kTenBitsDb);
    }
    if (b.halvings != 0) {
        level = add32(level, compensate_amp[b.halvings - 1]);
    }
    return level;
}

// The highest level a line's threshold takes, before the quiet term.
constexpr int32_t kLevelCeiling = dbQ20(30);
// The threshold in quiet enters 20 dB higher, as an amplitude.
constexpr int32_t kQuietTermLift = dbQ20(20);

// A line's result: its level moved by the level step and clipped, as an
// amplitude, plus the threshold in quiet moved likewise, as an amplitude.
inline int32_t lineAmplitude(int32_t level, int32_t quiet, int32_t levelOffset)
{
    level = add32(level, levelOffset);
    if (level > kLevelCeiling) {
        level = kLevelCeiling;
    }
    return add32(dbref::fxexp10d20(level), dbref::fxexp10d20(add32(add32(quiet, levelOffset), kQuietTermLift)));
}

inline void globalMaskingThreshold(int32_t *mask, const int32_t *X, const int32_t *P, const uint8_t *binFlags,
                              int lineCount, const int32_t *tonalLevels, const int32_t *noiseLevels,
                              const int32_t *quiet, const int32_t *bark, int32_t peakLevel, int8_t levelStep,
                              int scale)
{
    (void)P;
    if (mask == nullptr || X == nullptr || binFlags == nullptr || tonalLevels == nullptr ||
        noiseLevels == nullptr || quiet == nullptr || bark == nullptr) {
        return;
    }
    const int lines = lineCount > 0 && lineCount < kLines ? lineCount : kLines;
    if (scale < 0) {
        scale = 0;
    } else if (scale > 10) {
        scale = 10;
    }
    sumIndividualThresholds(mask, X, binFlags, lines, tonalLevels, noiseLevels, bark);
    const BlockFactor factor = blockFactor(peakLevel, scale);
    const int32_t levelOffset = ox::mul32(static_cast<int32_t>(levelStep) - 15, kDb);  // (lambda - 15) dB
    for (int l = 0; l < lines; ++l) {
        mask[l] = lineAmplitude(summedLevel(mask[l], factor), quiet[l], levelOffset);
    }
}


}  // namespace ox::test::modelref
