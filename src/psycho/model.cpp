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

constexpr int32_t roundQ20(double v)
{
    const double a = v < 0 ? -v : v;
    auto r = static_cast<int64_t>(a * 1048576.0 + 0.5);
    return static_cast<int32_t>(v < 0 ? -r : r);
}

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

constexpr int32_t kSevenDb = 7 * kDb;
constexpr int32_t kSilentLevel = -100 * kDb;

// Level of a component from the sum S of its line powers: 10 log10(S / 2^30)
// plus the block's normalisation o.
int32_t componentLevel(int64_t s, int32_t o)
{
    if (s > 0x60000000) {
        return add32(add32(fxlog10m10(static_cast<int32_t>(s >> 14)), o), 12626113);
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
        if (static_cast<int64_t>(x[k]) - x[k - j] < kSevenDb || static_cast<int64_t>(x[k]) - x[k + j] < kSevenDb) {
            return false;
        }
    }
    return true;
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
constexpr int32_t kThirtyDb = 30 * kDb;
constexpr int32_t kHalfPowerDb = 31565283;  // 30.103 dB

}  // namespace
}  // namespace ox::psycho

extern "C" {

constexpr int32_t barkRate[OX_PSYCHO_LINES] = {OX_TABLE_512(ox::psycho::barkEntry, 0)};
constexpr int32_t quietThreshold[OX_PSYCHO_LINES] = {OX_TABLE_512(ox::psycho::quietEntry, 0)};
const int16_t bandEdges[OX_PSYCHO_BANDS] = {1,  2,  4,  6,  9,   12,  15,  18,  21,  25,  29,  34,  39, 45,
                                            53, 63, 75, 89, 103, 123, 147, 175, 215, 263, 359, 463, 511};
// round(s 20 log10(2) 2^20), the level of the transform scale 2^s; a test checks it.
const int32_t scale_amp[11] = {0,        6313057,  12626113, 18939170, 25252226, 31565283,
                               37878339, 44191396, 50504453, 56817509, 63130566};
// The level of 2^(i + 1), 3.0103 dB per step, as the model lists it (the
// first entry one unit above the rounded value).
const int32_t compensate_amp[10] = {3156529,  6313057,  9469585,  12626113, 15782642,
                                    18939170, 22095698, 25252226, 28408755, 31565283};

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
    using ox::add32;
    using ox::mul32;
    using ox::sub32;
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

    // Individual masking thresholds, summed as powers.
    int tonal = 0;
    int noise = 0;
    for (int k = 0; k < lines; ++k) {
        const uint8_t flag = binFlags[k];
        if (flag != OX_BIN_TONAL && flag != OX_BIN_NOISE) {
            continue;
        }
        const bool isTonal = flag == OX_BIN_TONAL;
        const int32_t m = isTonal ? tonalLevels[tonal++] : noiseLevels[noise++];
        const int32_t raised = add32(X[k], 70 * kDb);
        if (raised <= 0) {
            continue;
        }
        // About 0.4 (X + 70 dB) and 17 dB - 0.15 (X + 70 dB), Q20 dB.
        const int32_t e = ox::shr32(mul32(ox::shr32(raised, 4), 51), 3);
        const int32_t f = sub32(17 * kDb, ox::shr32(mul32(ox::shr32(raised, 3), 38), 5));
        const int32_t zk = bark[k];
        int l = k;
        while (l > 0 && sub32(bark[l - 1], zk) >= -3 * kBark) {
            --l;
        }
        for (; l < lines; ++l) {
            const int32_t dz = sub32(bark[l], zk);
            if (dz >= 8 * kBark) {
                break;
            }
            int32_t vf;
            if (dz < -kBark) {
                vf = sub32(sub32(mul32(17, add32(dz, kBark)), 6 * kDb), e);
            } else if (dz < 0) {
                vf = ox::shr32(mul32(ox::shr32(dz, 7), ox::shr32(add32(e, 6 * kDb), 8)), 5);  // Q13 x Q12 >> 5
            } else if (dz < kBark) {
                vf = mul32(-17, dz);
            } else {
                vf = sub32(mul32(ox::shr32(mul32(ox::shr32(sub32(dz, kBark), 7), ox::shr32(f, 9)), 5), -2),
                           17 * kDb);  // (Q13 x Q11 >> 5) x -2
            }
            const int32_t z = bark[l];
            const int32_t av = isTonal ? sub32(sub32(0, ox::shr32(mul32(z, 18), 6)), 6317670)
                                       : sub32(sub32(0, ox::shr32(mul32(z, 11), 6)), 2123366);
            mask[l] = add32(mask[l], fxexp10d10(add32(add32(vf, av), m)));
        }
    }

    // Block factor c with the flags low and small, from the peak level and
    // the transform scale. Beyond fxexp10d10's range A saturates at
    // 2^31 - 1 instead of wrapping (a quiet block of a loud-scaled transform).
    bool low = false;
    bool small = false;
    int32_t c = 1;
    int n = 0;
    bool reduce = false;
    if (peakLevel < -8259789) {
        const int32_t a = expPowerSaturated(add32(add32(peakLevel, scale_amp[scale]), 3156529));
        low = true;
        if (a <= 65536) {
            c = a;
            small = true;
        } else {
            c = a >> 10;
            reduce = true;
        }
    } else {
        const int32_t a = expPowerSaturated(sub32(add32(peakLevel, scale_amp[scale]), 28408754));
        if (a > 1024) {
            c = a >> 10;
            reduce = true;
        }
    }
    if (reduce) {
        while (c > 100000) {
            c >>= 2;
            n += 2;
        }
    }

    const int32_t levelOffset = mul32(static_cast<int32_t>(levelStep) - 15, kDb);
    for (int l = 0; l < lines; ++l) {
        const int32_t v = mask[l];
        int32_t level = kSilentLevel;
        if (v != 0) {
            const ConversionRow *row = kRows;
            while (v > row->limit) {
                ++row;
            }
            const int32_t product = ox::shr32(mul32(ox::shr32(v, row->preShift), c), row->postShift);
            const int32_t lg = fxlog10m10(product);
            if (lg != kMissingLevel) {
                level = lg;
                if (row->highComp >= 0) {
                    level = add32(level, compensate_amp[row->highComp]);
                }
                if (low) {
                    level = sub32(level, row->lowComp >= 0 ? compensate_amp[row->lowComp] : kHalfPowerDb);
                }
            }
            if (small) {
                level = sub32(level, kHalfPowerDb);
            }
            if (n != 0) {
                level = add32(level, compensate_amp[n - 1]);
            }
        }
        level = add32(level, levelOffset);
        if (level > kThirtyDb) {
            level = kThirtyDb;
        }
        mask[l] = add32(fxexp10d20(level), fxexp10d20(add32(add32(quiet[l], levelOffset), 20 * kDb)));
    }
}

}  // extern "C"
