// Psychoacoustic model 1 (the 1024-point variant) in 32-bit fixed point:
// tonal and non-tonal components, their individual masking thresholds
// summed in the power domain, and the conversion of each line's summed
// power into an absolute amplitude.
#include <cstdint>

#include "ox/psycho.h"
#include "psycho/dbmath.h"
#include "support/constmath.h"
#include "support/fixed.h"
#include "support/table.h"

namespace ox::psycho {
namespace {

constexpr int kLines = OX_PSYCHO_LINES;
constexpr double kLineHz = 44100.0 / 1024.0;
constexpr int32_t kBark = 1 << 20;  // 1 Bark in Q20

// Zwicker's critical-band rate of line k; a test compares every entry with
// <cmath>.
constexpr int32_t barkEntry(int k)
{
    const double f = k * kLineHz;
    const double r = f / 7500.0;
    return roundQ20(13.0 * constmath::atan(0.00076 * f) + 3.5 * constmath::atan(r * r));
}

// The threshold in quiet, in dB on the model's level scale:
//  - line 0: -14.4 dB;
//  - lines 1..224: Terhardt's formula 3.64 (f/1000)^-0.8
//    - 6.5 exp(-0.6 (f/1000 - 3.3)^2) + 0.001 (f/1000)^4 - 82 dB;
//  - lines 232..511: the straight line -19.1875 dB - 0.1875 dB (511 - k),
//    -67 dB at line 256, -40 dB at line 400;
//  - lines 225..231: straight in dB from line 224's value to line 232's.
// A test checks the listed rows (1: -36.95, 2: -56.13, ..., 300: -58.75).
constexpr double terhardt(int k)
{
    const double f = k * kLineHz / 1000.0;
    const double d = f - 3.3;
    return 3.64 * constmath::pow(f, -0.8) - 6.5 * constmath::exp(-0.6 * d * d) + 0.001 * f * f * f * f - 82.0;
}
constexpr double quietLine(int k) { return -19.1875 - 0.1875 * (511 - k); }
constexpr int kTerhardtEnd = 224;
constexpr int kLineStart = 232;
constexpr double quietDb(int k)
{
    if (k == 0) {
        return -14.4;
    }
    if (k <= kTerhardtEnd) {
        return terhardt(k);
    }
    if (k >= kLineStart) {
        return quietLine(k);
    }
    const double a = terhardt(kTerhardtEnd);
    const double b = quietLine(kLineStart);
    return a + (b - a) * (k - kTerhardtEnd) / (kLineStart - kTerhardtEnd);
}
constexpr int32_t quietEntry(int k) { return roundQ20(quietDb(k)); }

// Neighbourhood of a candidate tonal line, by range: offsets +-2 .. +-reach.
struct TonalRange {
    int first, last, reach;
};
constexpr TonalRange kTonalRanges[4] = {{2, 61, 2}, {62, 125, 3}, {126, 253, 6}, {254, 499, 12}};

// A tonal peak stands at least this far above every line of its neighbourhood.
constexpr int32_t kTonalRise = dbQ20(7);
// The level of a component or line with (next to) no power.
constexpr int32_t kSilentLevel = dbQ20(-100);

// Level of a component from the sum S of its line powers: 10 log10(S / 2^30)
// plus the block's normalisation o.
int32_t componentLevel(int64_t s, int32_t o)
{
    if (s > 0x60000000) {
        // Four more bits of shift keep S >> 14 within 31 bits; they come back as 10 log10(2^4).
        return add32(add32(fxlog10m10(static_cast<int32_t>(s >> 14)), o), pow2Db(4));
    }
    if (s >= 1024) {
        return add32(fxlog10m10(static_cast<int32_t>(s >> 10)), o);
    }
    return add32(o, kSilentLevel);
}

// Marks a tonal component at k: its free offset lines and both direct
// neighbours become neighbours (4), k itself tonal (1).
void markTonal(uint8_t *flags, int k, int reach)
{
    for (int j = 2; j <= reach; ++j) {
        if (flags[k - j] == OX_BIN_FREE) {
            flags[k - j] = OX_BIN_TONAL_NEIGHBOUR;
        }
        if (flags[k + j] == OX_BIN_FREE) {
            flags[k + j] = OX_BIN_TONAL_NEIGHBOUR;
        }
    }
    flags[k - 1] = OX_BIN_TONAL_NEIGHBOUR;
    flags[k + 1] = OX_BIN_TONAL_NEIGHBOUR;
    flags[k] = OX_BIN_TONAL;
}

bool isLocalPeak(const int32_t *x, int k, int reach)
{
    if (!(x[k - 1] < x[k] && x[k + 1] <= x[k])) {
        return false;
    }
    for (int j = 2; j <= reach; ++j) {
        if (static_cast<int64_t>(x[k]) - x[k - j] < kTonalRise || static_cast<int64_t>(x[k]) - x[k + j] < kTonalRise) {
            return false;
        }
    }
    return true;
}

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
Masker makeMasker(int32_t bark, int32_t level, int32_t raised, bool tonal)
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
void addMasker(int32_t *mask, const int32_t *bark, int lines, int k, const Masker &m)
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
        mask[l] = add32(mask[l], fxexp10d10(threshold));
    }
}

// Sums the individual thresholds of the tonal (flag 1) and non-tonal (flag 3)
// components, in line order; each takes the next entry of its level list,
// also when it masks nothing.
void sumIndividualThresholds(int32_t *mask, const int32_t *x, const uint8_t *flags, int lines,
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
BlockFactor blockFactor(int32_t peakLevel, int scale)
{
    BlockFactor b;
    const int32_t scaled = add32(peakLevel, scale_amp[scale]);
    bool reduce = false;
    if (peakLevel < kQuietPeak) {
        const int32_t a = expPowerSaturated(add32(scaled, kQuietBlockLift));
        b.low = true;
        if (a <= kSmallFactor) {
            b.c = a;
            b.small = true;
        } else {
            b.c = a >> 10;
            reduce = true;
        }
    } else {
        const int32_t a = expPowerSaturated(sub32(scaled, kLoudBlockDrop));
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
int32_t summedLevel(int32_t v, const BlockFactor &b)
{
    if (v == 0) {
        return kSilentLevel;
    }
    const ConversionRow *row = kRows;
    while (v > row->limit) {
        ++row;
    }
    int32_t level = kSilentLevel;
    const int32_t lg = fxlog10m10(shr32(mul32(shr32(v, row->preShift), b.c), row->postShift));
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
int32_t lineAmplitude(int32_t level, int32_t quiet, int32_t levelOffset)
{
    level = add32(level, levelOffset);
    if (level > kLevelCeiling) {
        level = kLevelCeiling;
    }
    return add32(fxexp10d20(level), fxexp10d20(add32(add32(quiet, levelOffset), kQuietTermLift)));
}

}  // namespace
}  // namespace ox::psycho

extern "C" {

constexpr int32_t barkRate[OX_PSYCHO_LINES] = {OX_TABLE_512(ox::psycho::barkEntry, 0)};
constexpr int32_t quietThreshold[OX_PSYCHO_LINES] = {OX_TABLE_512(ox::psycho::quietEntry, 0)};
const int16_t bandEdges[OX_PSYCHO_BANDS] = {1,  2,  4,  6,  9,   12,  15,  18,  21,  25,  29,  34,  39, 45,
                                            53, 63, 75, 89, 103, 123, 147, 175, 215, 263, 359, 463, 511};
// The level of the transform scale 2^s: 20 log10(2^s) = 10 log10(2^(2s)).
const int32_t scale_amp[11] = {
    0,
    ox::psycho::pow2Db(2),
    ox::psycho::pow2Db(4),
    ox::psycho::pow2Db(6),
    ox::psycho::pow2Db(8),
    ox::psycho::pow2Db(10),
    ox::psycho::pow2Db(12),
    ox::psycho::pow2Db(14),
    ox::psycho::pow2Db(16),
    ox::psycho::pow2Db(18),
    ox::psycho::pow2Db(20),
};
// The level of 2^(i + 1), 3.0103 dB per step, as the model lists it.
const int32_t compensate_amp[10] = {
    ox::psycho::kCompensate1,
    ox::psycho::pow2Db(2),
    ox::psycho::pow2Db(3),
    ox::psycho::pow2Db(4),
    ox::psycho::kCompensate5,
    ox::psycho::pow2Db(6),
    ox::psycho::pow2Db(7),
    ox::psycho::pow2Db(8),
    ox::psycho::pow2Db(9),
    ox::psycho::pow2Db(10),
};

int find_tonal_components(const int32_t *X, const int32_t *P, uint8_t *binFlags, int lineCount,
                          int32_t *tonalLevels, const int32_t *quiet, const int32_t *bark, int32_t offset)
{
    using namespace ox::psycho;
    (void)lineCount;
    if (X == nullptr || P == nullptr || binFlags == nullptr || tonalLevels == nullptr || quiet == nullptr ||
        bark == nullptr) {
        return 0;
    }
    int stored = 0;
    int32_t zLast = -kBark;
    int kLast = 0;
    for (const TonalRange &range : kTonalRanges) {
        int k = range.first;
        while (k <= range.last) {
            const uint8_t flag = binFlags[k];
            if ((flag != OX_BIN_FREE && flag != OX_BIN_TONAL_NEIGHBOUR) || !isLocalPeak(X, k, range.reach)) {
                ++k;
                continue;
            }
            const int64_t s = static_cast<int64_t>(P[k - 1]) + P[k] + P[k + 1];
            const int32_t level = componentLevel(s, offset);
            if (level < quiet[k]) {
                ++k;
                continue;
            }
            if (ox::sub32(bark[k], zLast) < kBark / 2) {
                if (tonalLevels[stored - 1] >= level) {
                    ++k;
                    continue;
                }
                // The louder one replaces the last component within 0.5 Bark.
                markTonal(binFlags, k, range.reach);
                binFlags[kLast] = OX_BIN_TONAL_NEIGHBOUR;
                tonalLevels[stored - 1] = level;
            } else {
                // kLast lies at least 3 lines below k and is not free, so
                // marking k leaves its flag as it is.
                markTonal(binFlags, k, range.reach);
                tonalLevels[stored++] = level;
            }
            zLast = bark[k];
            kLast = k;
            k += 3;
        }
    }
    return stored;
}

int find_non_tonal_components(const int32_t *P, uint8_t *binFlags, int lineCount, int32_t *noiseLevels,
                              const int16_t *edges, int bandCount, const int32_t *quiet, const int32_t *bark,
                              int32_t offset)
{
    using namespace ox::psycho;
    (void)lineCount;
    (void)quiet;
    if (P == nullptr || binFlags == nullptr || noiseLevels == nullptr || edges == nullptr || bark == nullptr) {
        return 0;
    }
    int stored = 0;
    int first = 0;
    for (int b = 0; b < bandCount; ++b) {
        const int end = edges[b] < kLines ? edges[b] : kLines;  // lines first .. end - 1
        int64_t s = 0;
        int64_t z = 0;
        int free = 0;
        for (int j = first; j < end; ++j) {
            if (binFlags[j] == OX_BIN_FREE) {
                s += P[j];
                z += static_cast<int64_t>(P[j]) * bark[j];
                binFlags[j] = OX_BIN_NOISE_MEMBER;
                ++free;
            }
        }
        if (free > 0 && s > 0) {
            const int32_t meanBark = static_cast<int32_t>(z / s);
            int line = first + ox::shr32(ox::mul32(ox::sub32(meanBark, bark[first]), end - first), 20);
            // As if each band were one Bark wide, a band wider than that can
            // place its component past its last line; never past the array.
            if (line > kLines - 1) {
                line = kLines - 1;
            }
            if (binFlags[line] == OX_BIN_TONAL && line < kLines - 1) {
                ++line;
            }
            binFlags[line] = OX_BIN_NOISE;
            noiseLevels[stored++] = componentLevel(s, offset);
        }
        first = end;
    }
    return stored;
}

void global_masking_threshold(int32_t *mask, const int32_t *X, const int32_t *P, const uint8_t *binFlags,
                              int lineCount, const int32_t *tonalLevels, const int32_t *noiseLevels,
                              const int32_t *quiet, const int32_t *bark, int32_t peakLevel, int8_t levelStep,
                              int scale)
{
    using namespace ox::psycho;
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

}  // extern "C"
