// Psychoacoustic model 1 (the 1024-point variant) in 32-bit fixed point:
// tonal and non-tonal components, their individual masking thresholds
// summed in the power domain, and the conversion of each line's summed
// power into an absolute amplitude.
// The eight-lane kernels pass 32-byte vectors only between functions that
// are inlined into their AVX2 entry points, never across a call, so the
// ABI note about such vectors without AVX does not concern them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "ox/psycho.h"
#include "psycho/dbmath.h"
#include "psycho/model.h"
#include "support/cpu.h"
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
// level step, is the logarithm of its row's product (v >> preShift) c >>
// postShift plus the row's and the block's compensation; -100 dB for a
// product of 0 or less, or for v = 0 (which takes no compensation at all).
// The product and the row's compensation of one line:
struct LevelTerms {
    int32_t product;
    int32_t compensation;
};
// The conversion rows with the block's flags applied: the shifts and the
// row's compensation (its highComp entry, less its lowComp entry in a
// quiet block).
struct RowTerms {
    int preShift[std::size(kRows)];
    int postShift[std::size(kRows)];
    int32_t compensation[std::size(kRows)];
};
RowTerms rowTerms(const BlockFactor &b)
{
    RowTerms t{};
    for (size_t n = 0; n < std::size(kRows); ++n) {
        const ConversionRow &row = kRows[n];
        t.preShift[n] = row.preShift;
        t.postShift[n] = row.postShift;
        t.compensation[n] = row.highComp >= 0 ? compensate_amp[row.highComp] : 0;
        if (b.low) {
            t.compensation[n] = sub32(t.compensation[n], row.lowComp >= 0 ? compensate_amp[row.lowComp] : kTenBitsDb);
        }
    }
    return t;
}
// The row of v: the count of row limits below it (limits 63, 127, 255, 511
// and 1023, then 2^23 .. 2^30; v above 2^30 takes the last row).
constexpr int rowOf(int32_t v)
{
    if (v <= 1023) {
        const int w = v > 0 ? std::bit_width(static_cast<uint32_t>(v)) : 0;
        return w > 6 ? w - 6 : 0;
    }
    const int w = std::bit_width(static_cast<uint32_t>(v - 1));
    return w > 23 ? w - 18 : 5;
}
// Both rowOf and the count rise with v, so agreeing on each side of every
// limit they agree everywhere.
constexpr bool rowOfCountsLimits()
{
    auto count = [](int32_t v) {
        int n = 0;
        for (size_t j = 0; j + 1 < std::size(kRows); ++j) {
            n += v > kRows[j].limit;
        }
        return n;
    };
    for (const ConversionRow &row : kRows) {
        for (const int64_t d : {-1, 0, 1}) {
            const int64_t v = row.limit + d;
            if (v <= INT32_MAX && rowOf(static_cast<int32_t>(v)) != count(static_cast<int32_t>(v))) {
                return false;
            }
        }
    }
    return rowOf(INT32_MIN) == 0 && rowOf(0) == 0;
}
static_assert(rowOfCountsLimits());
LevelTerms levelTerms(int32_t v, const BlockFactor &b, const RowTerms &rows)
{
    const int n = rowOf(v);
    return LevelTerms{shr32(mul32(shr32(v, rows.preShift[n]), b.c), rows.postShift[n]), rows.compensation[n]};
}
// The block's compensation, the same for every line with v != 0 (sums wrap,
// so the order of the terms does not matter).
int32_t blockCompensation(const BlockFactor &b)
{
    int32_t c = b.small ? -kTenBitsDb : 0;
    if (b.halvings != 0) {
        c = add32(c, compensate_amp[b.halvings - 1]);
    }
    return c;
}

// The highest level a line's threshold takes, before the quiet term.
constexpr int32_t kLevelCeiling = dbQ20(30);
// The threshold in quiet enters 20 dB higher, as an amplitude.
constexpr int32_t kQuietTermLift = dbQ20(20);

constexpr int32_t quietTerm(int32_t quiet, int32_t levelOffset)
{
    return lanes::expAmplitudeLanes(add32(add32(quiet, levelOffset), kQuietTermLift));
}

// What turns the lines' summed powers into amplitudes: the products and
// compensations of levelTerms, the block's compensation, the level step
// and the quiet terms.
struct LineTerms {
    const int32_t *product;
    const int32_t *compensation;
    int32_t block;
    int32_t levelOffset;
    const int32_t *quiet;  // quietTerm(quiet[l], levelOffset)
};

// Lanes whose threshold lies below this get fxexp10d10's least value, 1.
constexpr int32_t kLeastPowerLevel = -pow2Db(20);

// The packed kernels, four lanes for every target.
namespace four {
#include "psycho/model_kernels.inc"
}  // namespace four

#if defined(OX_KERNELS_AVX2)
// The same kernels and the steps under them compiled for AVX2, eight lanes
// (built only where the library's AVX2 kernels are).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
namespace lanes {
#include "psycho/lane_steps.inc"
#include "psycho/dbmath_lanes.inc"
}  // namespace lanes
#include "psycho/model_kernels.inc"

void addMaskerRange8(int32_t *mask, const int32_t *bark, int lo, int hi, const Masker &m)
{
    addMaskerRange<I32x8>(mask, bark, lo, hi, m);
}
void lineAmplitudes8(int32_t *mask, int lines, const LineTerms &t) { lineAmplitudes<I32x8>(mask, lines, t); }
int32_t lineLevels8(const int32_t *power, int32_t *level, int32_t silence, int32_t floor)
{
    return lineLevels<I32x8>(power, level, silence, floor);
}
void decibels8(const int32_t *in, int n, int32_t *exp10, int32_t *exp20, int32_t *log20, int32_t *log30)
{
    decibels<I32x8>(in, n, exp10, exp20, log20, log30);
}
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// A set of kernels and its lane count.
struct Kernels {
    void (*addMaskerRange)(int32_t *mask, const int32_t *bark, int lo, int hi, const Masker &m);
    void (*lineAmplitudes)(int32_t *mask, int lines, const LineTerms &t);
    int32_t (*lineLevels)(const int32_t *power, int32_t *level, int32_t silence, int32_t floor);
    void (*decibels)(const int32_t *in, int n, int32_t *exp10, int32_t *exp20, int32_t *log20, int32_t *log30);
    int lanes;
};

void addMaskerRange4(int32_t *mask, const int32_t *bark, int lo, int hi, const Masker &m)
{
    four::addMaskerRange<I32x4>(mask, bark, lo, hi, m);
}
void lineAmplitudes4(int32_t *mask, int lines, const LineTerms &t) { four::lineAmplitudes<I32x4>(mask, lines, t); }
int32_t lineLevels4(const int32_t *power, int32_t *level, int32_t silence, int32_t floor)
{
    return four::lineLevels<I32x4>(power, level, silence, floor);
}
void decibels4(const int32_t *in, int n, int32_t *exp10, int32_t *exp20, int32_t *log20, int32_t *log30)
{
    four::decibels<I32x4>(in, n, exp10, exp20, log20, log30);
}

constexpr Kernels kFourLanes{addMaskerRange4, lineAmplitudes4, lineLevels4, decibels4, 4};

// The kernels the model runs: eight lanes on the AVX2 kernel path, else
// four (the path is the library's one choice for the process). On arm64
// the four-lane kernels are NEON code, the NEON path's own: eight lanes
// there are no NEON type, and GCC keeps such vectors in memory (over four
// times the instructions of four lanes).
const Kernels &kernels()
{
#if defined(OX_KERNELS_AVX2)
    static constexpr Kernels kEightLanes{avx2::addMaskerRange8, avx2::lineAmplitudes8, avx2::lineLevels8,
                                         avx2::decibels8, 8};
    if (ox::cpu::active() == ox::cpu::Path::Avx2) {
        return kEightLanes;
    }
#endif
    return kFourLanes;
}

// The lines a masker at `line` reaches: from the first of the lines below
// it that lie within 3 Bark, up to the first line 8 Bark or more above it.
struct Reach {
    int lo, hi;
};
constexpr Reach reachOf(const int32_t *bark, int lines, int line, int32_t masker)
{
    int lo = line;
    while (lo > 0 && sub32(bark[lo - 1], masker) >= kReachBelow) {
        --lo;
    }
    int hi = lo;
    while (hi < lines && sub32(bark[hi], masker) < kReachAbove) {
        ++hi;
    }
    return Reach{lo, hi};
}

// The reach of a masker on each line of the Bark table, at compile time
// (the table rises, so a reach on fewer lines ends at their count).
constexpr std::array<Reach, kLines> kTableReach = [] {
    std::array<int32_t, kLines> z{};
    for (int k = 0; k < kLines; ++k) {
        z[k] = barkEntry(k);
    }
    std::array<Reach, kLines> r{};
    for (int k = 0; k < kLines; ++k) {
        r[k] = reachOf(z.data(), kLines, k, z[k]);
    }
    return r;
}();

// Adds the masker's individual threshold, as a power, to every line it reaches.
void addMasker(const Kernels &k, int32_t *mask, const int32_t *bark, int lines, int line, const Masker &m)
{
    Reach r;
    if (bark == barkRate) {
        r = kTableReach[line];
        r.hi = r.hi < lines ? r.hi : lines;
    } else {
        r = reachOf(bark, lines, line, m.bark);
    }
    k.addMaskerRange(mask, bark, r.lo, r.hi, m);
}

// Sums the individual thresholds of the tonal (flag 1) and non-tonal (flag 3)
// components, in line order; each takes the next entry of its level list,
// also when it masks nothing.
void sumIndividualThresholds(const Kernels &kernel, int32_t *mask, const int32_t *x, const uint8_t *flags, int lines,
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
            addMasker(kernel, mask, bark, lines, k, makeMasker(bark[k], level, raised, isTonal));
        }
    }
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
    const int32_t levelOffset = ox::mul32(static_cast<int32_t>(levelStep) - 15, kDb);  // (lambda - 15) dB
    alignas(32) int32_t quietTerms[kLines];
    for (int l = 0; l < kLines; ++l) {
        quietTerms[l] = l < lines ? quietTerm(quiet[l], levelOffset) : 0;
    }
    maskingThreshold(mask, X, binFlags, lines, tonalLevels, noiseLevels, bark, peakLevel, scale, levelOffset,
                     quietTerms);
}

}  // extern "C"

namespace ox::psycho {
namespace {

// The quiet terms of calculateGlobalMask_fxp's level steps, (3 level - 15)
// dB for level 0..7, over the threshold in quiet: a table made on first use.
using QuietRows = std::array<std::array<int32_t, kLines>, OX_PSYCHO_MAX_LEVEL + 1>;

}  // namespace

const int32_t *levelQuietTerms(int level)
{
    static const QuietRows rows = [] {
        QuietRows r{};
        for (int step = 0; step <= OX_PSYCHO_MAX_LEVEL; ++step) {
            for (int l = 0; l < kLines; ++l) {
                r[step][l] = quietTerm(quietThreshold[l], mul32(3 * step - 15, kDb));
            }
        }
        return r;
    }();
    return rows[level].data();
}

namespace {

void maskingThresholdOn(const Kernels &kernel, int32_t *mask, const int32_t *X, const uint8_t *binFlags, int lines,
                      const int32_t *tonalLevels, const int32_t *noiseLevels, const int32_t *bark,
                      int32_t peakLevel, int scale, int32_t levelOffset, const int32_t *quietTerms)
{
    sumIndividualThresholds(kernel, mask, X, binFlags, lines, tonalLevels, noiseLevels, bark);
    const BlockFactor factor = blockFactor(peakLevel, scale);
    alignas(32) int32_t product[kLines];
    alignas(32) int32_t compensation[kLines];
    alignas(32) int32_t sums[kLines];
    const RowTerms rows = rowTerms(factor);
    for (int l = 0; l < kLines; ++l) {
        const int32_t v = l < lines ? mask[l] : 0;
        const LevelTerms t = levelTerms(v, factor, rows);
        sums[l] = v;
        product[l] = t.product;
        compensation[l] = t.compensation;
    }
    kernel.lineAmplitudes(sums, kLines, LineTerms{product, compensation, blockCompensation(factor),
                                                     levelOffset, quietTerms});
    std::memcpy(mask, sums, sizeof(int32_t) * static_cast<size_t>(lines));
}

}  // namespace

int modelLanes() { return kernels().lanes; }

int32_t lineLevels(const int32_t *power, int32_t *level, int32_t silence, int32_t floor)
{
    return kernels().lineLevels(power, level, silence, floor);
}

void decibelsOn(int lanes, const int32_t *in, int n, int32_t *exp10, int32_t *exp20, int32_t *log20,
                int32_t *log30)
{
    const Kernels &k = lanes == 4 || lanes > kernels().lanes ? kFourLanes : kernels();
    k.decibels(in, n, exp10, exp20, log20, log30);
}

void maskingThreshold(int32_t *mask, const int32_t *X, const uint8_t *binFlags, int lines,
                      const int32_t *tonalLevels, const int32_t *noiseLevels, const int32_t *bark,
                      int32_t peakLevel, int scale, int32_t levelOffset, const int32_t *quietTerms, int lanes)
{
    const Kernels &k = lanes == 4 || lanes > kernels().lanes ? kFourLanes : kernels();
    maskingThresholdOn(k, mask, X, binFlags, lines, tonalLevels, noiseLevels, bark, peakLevel, scale, levelOffset,
                       quietTerms);
}

}  // namespace ox::psycho
