// Psychoacoustic model: its tables against their formulas and listed rows,
// tonal and non-tonal components on made-up spectra, and the masking
// threshold's reach, level step and clip.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "model_reference.h"
#include "ox/psycho.h"
#include "psycho/model.h"

namespace {

constexpr int kLines = OX_PSYCHO_LINES;
constexpr int32_t kDb = 1 << 20;
constexpr double kQ20 = 1048576.0;
constexpr double kLineHz = 44100.0 / 1024.0;

TEST(ModelTables, BarkRateFollowsZwicker)
{
    for (int k = 0; k < kLines; ++k) {
        volatile double f = k * kLineHz;  // at run time
        const double z = 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0));
        ASSERT_EQ(barkRate[k], std::lround(z * kQ20)) << k;
    }
    EXPECT_EQ(barkRate[0], 0);
    EXPECT_NEAR(barkRate[511] / kQ20, 24.7371, 1e-4);
}

TEST(ModelTables, QuietThresholdRows)
{
    const std::array<std::pair<int, double>, 12> rows = {{{1, -36.95},  {2, -56.13},  {4, -67.15},  {8, -73.5},
                                                          {32, -79.89}, {64, -85.77}, {96, -84.82}, {128, -80.49},
                                                          {192, -76.65}, {224, -72.75}, {240, -70.0}, {300, -58.75}}};
    for (const auto &[k, db] : rows) {
        EXPECT_NEAR(quietThreshold[k] / kQ20, db, 0.06) << k;  // rows are given to 0.01 dB, two decimals
    }
    EXPECT_NEAR(quietThreshold[0] / kQ20, -14.4, 1e-6);
    for (int k = 1; k <= 224; ++k) {
        const double f = k * kLineHz / 1000.0;
        const double t = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) +
                         0.001 * std::pow(f, 4) - 82.0;
        ASSERT_NEAR(quietThreshold[k] / kQ20, t, 0.01) << k;
    }
    for (int k = 232; k < kLines; ++k) {
        ASSERT_EQ(quietThreshold[k], std::lround((-19.1875 - 0.1875 * (511 - k)) * kQ20)) << k;
    }
    EXPECT_EQ(quietThreshold[256], -67 * kDb);
    EXPECT_EQ(quietThreshold[400], -40 * kDb);
    EXPECT_NEAR(quietThreshold[511] / kQ20, -19.1875, 1e-6);
    for (int k = 224; k < 262; ++k) {  // the join rises smoothly
        ASSERT_GT(quietThreshold[k + 1], quietThreshold[k]) << k;
        ASSERT_LT(quietThreshold[k + 1] - quietThreshold[k], kDb / 4) << k;
    }
}

TEST(ModelTables, LevelTablesFollowTheirSteps)
{
    for (int s = 0; s <= 10; ++s) {
        EXPECT_EQ(scale_amp[s], std::lround(s * 20.0 * std::log10(2.0) * kQ20)) << s;
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(compensate_amp[i], (i + 1) * 10.0 * std::log10(2.0) * kQ20, 1.0) << i;
    }
    EXPECT_EQ(bandEdges[OX_PSYCHO_BANDS - 1], 511);
}

// A flat block at -50 dB with P at 2^20 per line; helpers put peaks in it.
struct Block {
    std::vector<int32_t> x = std::vector<int32_t>(kLines, -50 * kDb);
    std::vector<int32_t> p = std::vector<int32_t>(kLines, 1 << 10);
    std::vector<uint8_t> flags = std::vector<uint8_t>(kLines, OX_BIN_FREE);
    std::vector<int32_t> tonal = std::vector<int32_t>(kLines, 0);
    std::vector<int32_t> noise = std::vector<int32_t>(OX_PSYCHO_BANDS, 0);

    // A peak at k of `db` with both neighbours 10 dB below and the offset
    // lines `drop` dB below it.
    void peak(int k, double db, double drop, int reach)
    {
        x[k] = static_cast<int32_t>(db * kDb);
        x[k - 1] = x[k + 1] = static_cast<int32_t>((db - 10) * kDb);
        for (int j = 2; j <= reach; ++j) {
            x[k - j] = x[k + j] = static_cast<int32_t>(std::lround((db - drop) * kDb));
        }
        p[k - 1] = p[k] = p[k + 1] = 1 << 28;
    }
    int findTonal() { return find_tonal_components(x.data(), p.data(), flags.data(), kLines, tonal.data(),
                                                   quietThreshold, barkRate, 0); }
};

TEST(TonalComponents, SevenDecibelsAboveTheNeighbourhood)
{
    for (const auto &[drop, isTonal] : {std::pair{7.0, true}, std::pair{6.9, false}}) {
        Block b;
        b.peak(100, 10.0, drop, 3);
        EXPECT_EQ(b.findTonal(), isTonal ? 1 : 0) << drop;
        EXPECT_EQ(b.flags[100], isTonal ? OX_BIN_TONAL : OX_BIN_FREE) << drop;
        if (isTonal) {
            for (const int j : {97, 98, 99, 101, 102, 103}) {
                EXPECT_EQ(b.flags[j], OX_BIN_TONAL_NEIGHBOUR) << j;
            }
            EXPECT_NEAR(b.tonal[0], 10.0 * std::log10(3.0 / 4.0) * kQ20, 16);  // S = 3 2^28
        }
    }
}

TEST(TonalComponents, WithinHalfABarkTheLouderSurvives)
{
    const int a = 300;
    const int c = 330;
    ASSERT_LT(barkRate[c] - barkRate[a], kDb / 2);
    ASSERT_GT(barkRate[c] - barkRate[a], kDb / 4);
    for (const bool laterLouder : {true, false}) {
        Block b;
        b.peak(a, laterLouder ? 5.0 : 12.0, 20.0, 12);
        b.peak(c, laterLouder ? 12.0 : 5.0, 20.0, 12);
        if (!laterLouder) {
            b.p[c - 1] = b.p[c] = b.p[c + 1] = 1 << 24;  // quieter as a component too
        } else {
            b.p[a - 1] = b.p[a] = b.p[a + 1] = 1 << 24;
        }
        EXPECT_EQ(b.findTonal(), 1);
        EXPECT_EQ(b.flags[laterLouder ? c : a], OX_BIN_TONAL);
        EXPECT_EQ(b.flags[laterLouder ? a : c], laterLouder ? OX_BIN_TONAL_NEIGHBOUR : OX_BIN_FREE);
        EXPECT_NEAR(b.tonal[0], 10.0 * std::log10(3.0 / 4.0) * kQ20, 16);  // the louder one's level
    }
}

TEST(NonTonalComponents, OnePerBandAtThePowerWeightedBark)
{
    Block b;
    // Band 23 covers lines 215..262; all its power on line 240.
    b.p[240] = 1 << 29;
    const int n = find_non_tonal_components(b.p.data(), b.flags.data(), kLines, b.noise.data(), bandEdges,
                                            OX_PSYCHO_BANDS, quietThreshold, barkRate, 0);
    EXPECT_EQ(n, OX_PSYCHO_BANDS);  // every band has free lines with power
    int noiseLines = 0;
    for (int k = 0; k < kLines; ++k) {
        noiseLines += b.flags[k] == OX_BIN_NOISE ? 1 : 0;
    }
    EXPECT_EQ(noiseLines, n);
    // The mean Bark is nearly that of line 240; its line is 215 + (z - bark[215]) * 48 >> 20.
    int64_t sum = 0;
    int64_t weighted = 0;
    for (int k = 215; k < 263; ++k) {
        sum += b.p[k];
        weighted += int64_t{b.p[k]} * barkRate[k];
    }
    const int32_t mean = static_cast<int32_t>(weighted / sum);
    const int line = 215 + static_cast<int>((static_cast<int64_t>(mean - barkRate[215]) * 48) >> 20);
    EXPECT_EQ(b.flags[line], OX_BIN_NOISE);
    EXPECT_EQ(b.flags[216], line == 216 ? OX_BIN_NOISE : OX_BIN_NOISE_MEMBER);
    EXPECT_EQ(b.flags[511], OX_BIN_FREE);  // line 511 belongs to no band
}

TEST(NonTonalComponents, BandOfTonalLinesHasNone)
{
    Block b;
    b.flags[6] = OX_BIN_TONAL;  // band 4: lines 6, 7, 8
    b.flags[7] = OX_BIN_TONAL_NEIGHBOUR;
    b.flags[8] = OX_BIN_TONAL_NEIGHBOUR;
    find_non_tonal_components(b.p.data(), b.flags.data(), kLines, b.noise.data(), bandEdges, OX_PSYCHO_BANDS,
                              quietThreshold, barkRate, 0);
    EXPECT_EQ(b.flags[6], OX_BIN_TONAL);
    EXPECT_EQ(b.flags[7], OX_BIN_TONAL_NEIGHBOUR);
    EXPECT_EQ(b.flags[8], OX_BIN_TONAL_NEIGHBOUR);
}

// The threshold of a block with one tonal masker.
std::vector<int32_t> threshold(Block &b, int8_t lambda, int32_t peak = 0, int scale = 5)
{
    std::vector<int32_t> mask(kLines, 0);
    global_masking_threshold(mask.data(), b.x.data(), b.p.data(), b.flags.data(), kLines, b.tonal.data(),
                             b.noise.data(), quietThreshold, barkRate, peak, lambda, scale);
    return mask;
}

double quietTerm(int k, int lambda)
{
    return fxexp10d20(quietThreshold[k] + (lambda - 15) * kDb + 20 * kDb);
}

TEST(MaskingThreshold, LinesNoMaskerReachesKeepOnlyTheQuietTerm)
{
    Block b;
    b.x[20] = 10 * kDb;
    b.flags[20] = OX_BIN_TONAL;
    b.tonal[0] = 10 * kDb;
    const auto mask = threshold(b, 15);
    // Line 400 lies more than 8 Bark above the masker, line 0 more than 3 below.
    ASSERT_GE(barkRate[400] - barkRate[20], 8 * kDb);
    ASSERT_LT(barkRate[0] - barkRate[20], -3 * kDb);
    for (const int k : {0, 400, 511}) {
        EXPECT_EQ(mask[k], fxexp10d20(-100 * kDb) + quietTerm(k, 15)) << k;
    }
    EXPECT_GT(mask[20], 4 * mask[400]);  // the masker's own line is masked
}

TEST(MaskingThreshold, QuietMaskerCountsButAddsNothing)
{
    Block withQuiet;
    withQuiet.x[60] = -80 * kDb;  // X + 70 dB <= 0: no contribution
    withQuiet.flags[60] = OX_BIN_TONAL;
    withQuiet.x[200] = 10 * kDb;
    withQuiet.flags[200] = OX_BIN_TONAL;
    withQuiet.tonal[0] = 3 * kDb;
    withQuiet.tonal[1] = 9 * kDb;  // the entry of line 200
    Block alone;
    alone.x[200] = 10 * kDb;
    alone.flags[200] = OX_BIN_TONAL;
    alone.tonal[0] = 9 * kDb;
    EXPECT_EQ(threshold(withQuiet, 15), threshold(alone, 15));
}

TEST(MaskingThreshold, LevelStepRaisesBySixDecibelsAndClipsAt30)
{
    Block b;
    b.x[200] = 10 * kDb;
    b.flags[200] = OX_BIN_TONAL;
    b.tonal[0] = 5 * kDb;
    const auto at15 = threshold(b, 15);
    const auto at21 = threshold(b, 21);
    for (int k = 150; k < 260; ++k) {
        ASSERT_NEAR(static_cast<double>(at21[k]) / at15[k], std::pow(10.0, 6.0 / 20.0), 0.01) << k;
    }
    // A loud block: every result stays within the 30-dB clip plus the quiet term.
    Block loud;
    for (int k = 100; k < 400; k += 20) {
        loud.x[k] = 15 * kDb;
        loud.flags[k] = OX_BIN_TONAL;
    }
    for (int i = 0; i < 15; ++i) {
        loud.tonal[i] = 15 * kDb;
    }
    const auto clipped = threshold(loud, 21, 3 * kDb, 10);
    for (int k = 0; k < kLines; ++k) {
        ASSERT_LE(clipped[k], fxexp10d20(30 * kDb) + quietTerm(k, 21)) << k;
    }
}

// global_masking_threshold, and the model's kernels of four and of the
// machine's lanes, give what the model as first written gives
// (model_reference.h) on random blocks: levels around the normalised peak
// and far below it, random flags with their level lists, every level step
// the mask uses and beyond, every transform scale, quiet and loud peaks,
// fewer lines, and a Bark scale that is not the table's (with wraps).
TEST(MaskingThreshold, MatchesTheModelAsFirstWrittenBitForBit)
{
    std::mt19937 rng(17);
    auto uniform = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int round = 0; round < 160; ++round) {
        Block b;
        const int32_t top = uniform(-20 * kDb, 25 * kDb);
        for (int k = 0; k < kLines; ++k) {
            b.x[k] = uniform(-120 * kDb, top);
            const int f = uniform(0, 99);
            b.flags[k] = f < 6 ? OX_BIN_TONAL : (f < 10 ? OX_BIN_NOISE : (f < 30 ? OX_BIN_NOISE_MEMBER : OX_BIN_FREE));
            b.tonal[k] = uniform(-60 * kDb, 20 * kDb);
        }
        b.noise.resize(kLines);  // random flags may mark more lines noise than there are bands
        for (int32_t &v : b.noise) {
            v = uniform(-60 * kDb, 20 * kDb);
        }
        std::vector<int32_t> bark(barkRate, barkRate + kLines);
        if (round % 8 == 7) {
            for (int32_t &z : bark) {
                z = uniform(round % 16 == 7 ? INT32_MIN : -2 * kDb, round % 16 == 7 ? INT32_MAX : 30 * kDb);
            }
        }
        const int lines = round % 5 == 4 ? uniform(1, kLines) : kLines;
        const int8_t lambda = static_cast<int8_t>(round % 3 == 2 ? uniform(-128, 127) : 3 * uniform(0, 7));
        const int scale = uniform(-2, 12);
        const int32_t peak = uniform(-40 * kDb, 20 * kDb);
        std::vector<int32_t> start(kLines, 0);
        if (round % 4 == 3) {
            for (int32_t &v : start) {
                v = 1;  // a silent block starts from ones
            }
        }
        std::vector<int32_t> want = start;
        ox::test::modelref::globalMaskingThreshold(want.data(), b.x.data(), b.p.data(), b.flags.data(), lines,
                                                   b.tonal.data(), b.noise.data(), quietThreshold, bark.data(),
                                                   peak, lambda, scale);
        std::vector<int32_t> got = start;
        global_masking_threshold(got.data(), b.x.data(), b.p.data(), b.flags.data(), lines, b.tonal.data(),
                                 b.noise.data(), quietThreshold, bark.data(), peak, lambda, scale);
        ASSERT_EQ(got, want) << "round " << round;
        if (lines == kLines && lambda >= 0 && lambda <= 21 && lambda % 3 == 0 && scale >= 0 && scale <= 10) {
            for (const int lanes : {4, ox::psycho::modelLanes()}) {
                std::vector<int32_t> own = start;
                ox::psycho::maskingThreshold(own.data(), b.x.data(), b.flags.data(), kLines, b.tonal.data(),
                                             b.noise.data(), bark.data(), peak, scale, (lambda - 15) * kDb,
                                             ox::psycho::levelQuietTerms(lambda / 3), lanes);
                ASSERT_EQ(own, want) << "round " << round << ", " << lanes << " lanes";
            }
        }
    }
}

}  // namespace
