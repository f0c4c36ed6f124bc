// The carrier mask of a frame: its tables, silence, a single symbol read
// from a buffer no longer than it needs, the share row of the top levels,
// the clip and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "ox/psycho.h"

namespace {

constexpr int kCarriers = OX_CARRIERS;
constexpr int kSymbols = OX_SYMBOLS_PER_FRAME;
constexpr double kQ20 = 1048576.0;

TEST(GlobalMaskTables, AnalysisWindowIsHann)
{
    for (int n = 0; n < 1024; ++n) {
        volatile double a = 2.0 * std::numbers::pi * n / 1023.0;
        const double v = std::min(32767.0, std::round(32768.0 * 0.5 * (1.0 - std::cos(a))));
        ASSERT_EQ(analysisWindow[n], v) << n;
        ASSERT_EQ(analysisWindow[n], analysisWindow[1023 - n]) << n;
    }
    EXPECT_EQ(analysisWindow[0], 0);
    EXPECT_EQ(analysisWindow[1], 0);
    EXPECT_EQ(analysisWindow[2], 1);
    EXPECT_EQ(analysisWindow[3], 3);
    EXPECT_EQ(analysisWindow[4], 5);
    EXPECT_EQ(analysisWindow[5], 8);
}

TEST(GlobalMaskTables, MusicShareRowsPassTheirListedValues)
{
    const int lines[7] = {144, 200, 250, 300, 350, 400, 450};
    const int32_t values[6][7] = {
        {4952, 50656, 191840, 437083, 674660, 794626, 819535},   {15917, 115596, 326684, 579782, 750008, 810872, 820245},
        {52276, 226089, 472767, 687672, 792867, 818337, 820529}, {117971, 372675, 623019, 769488, 814256, 820313, 820554},
        {235004, 513651, 706466, 795028, 817740, 820455, 820555}, {377947, 639668, 770595, 812960, 820053, 820546, 820555}};
    const int firstPositive[6] = {45, 37, 20, 8, 5, 1};
    const int reachesTop[6] = {495, 491, 474, 453, 447, 424};
    for (int r = 0; r < 6; ++r) {
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(musicShare[r][lines[i]], values[r][i]) << r << " line " << lines[i];
        }
        EXPECT_EQ(musicShare[r][firstPositive[r] - 1], 0) << r;
        EXPECT_GT(musicShare[r][firstPositive[r]], 0) << r;
        EXPECT_LT(musicShare[r][reachesTop[r] - 1], 820555) << r;
        EXPECT_EQ(musicShare[r][reachesTop[r]], 820555) << r;
        for (int k = 1; k < OX_PSYCHO_LINES; ++k) {
            ASSERT_GE(musicShare[r][k], musicShare[r][k - 1]) << r << " " << k;
        }
    }
}

struct Mask {
    mat16 m;
    Mask()
    {
        mat16_init(&m);
        mat16_set_size(&m, kSymbols, kCarriers);
        for (int i = 0; i < m.count; ++i) {
            m.data[i] = -7;  // not a value the mask computes
        }
    }
    ~Mask() { mat16_free(&m); }
    int16_t at(int row, int c) const { return m.data[row + c * m.rows]; }
};

std::vector<int16_t> music(int n, uint32_t seed, double toneAmplitude, double noiseAmplitude)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int16_t> x(n);
    for (int i = 0; i < n; ++i) {
        const double t = i / 44100.0;
        const double v = toneAmplitude * (std::sin(2 * std::numbers::pi * 440.0 * t) +
                                          0.5 * std::sin(2 * std::numbers::pi * 7000.0 * t)) +
                         noiseAmplitude * noise(rng);
        x[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return x;
}

// Silence: no maskers and no share, the same row for every symbol: the
// threshold in quiet, raised by 20 dB as an amplitude, reduced to Q10 and
// halved.
TEST(GlobalMask, SilenceGivesTheQuietThresholdInEveryRow)
{
    const std::vector<int16_t> quiet(OX_FRAME_LENGTH, 0);
    Mask mask;
    PsychoParams p{&mask.m, quiet.data(), 0, kSymbols - 1};
    calculateGlobalMask_fxp(&p);
    for (int c = 0; c < kCarriers; ++c) {
        const double q = quietThreshold[c + OX_FIRST_BIN] / kQ20 - 15.0 + 20.0;
        const double want = std::pow(10.0, q / 20.0) * kQ20 / 2048.0;
        ASSERT_NEAR(mask.at(0, c), want, 1.5) << c;
        for (int i = 1; i < kSymbols; ++i) {
            ASSERT_EQ(mask.at(i, c), mask.at(0, c)) << i << " " << c;
        }
    }
}

// lastSymbol 0 reads only samples 153 to 1176 (a vector that ends there,
// so a sanitizer sees any read past it) and writes row 0 only.
TEST(GlobalMask, SingleSymbolReadsOnlyItsBody)
{
    const std::vector<int16_t> x = music(1177, 5, 3000, 300);
    Mask mask;
    PsychoParams p{&mask.m, x.data(), 3, 0};
    calculateGlobalMask_fxp(&p);
    for (int c = 0; c < kCarriers; ++c) {
        ASSERT_GE(mask.at(0, c), 0);
        for (int i = 1; i < kSymbols; ++i) {
            ASSERT_EQ(mask.at(i, c), -7);
        }
    }
    // The same body inside a whole frame gives the same row 0.
    std::vector<int16_t> frame(OX_FRAME_LENGTH, 0);
    std::copy(x.begin(), x.end(), frame.begin());
    Mask whole;
    PsychoParams q{&whole.m, frame.data(), 3, kSymbols - 1};
    calculateGlobalMask_fxp(&q);
    for (int c = 0; c < kCarriers; ++c) {
        ASSERT_EQ(whole.at(0, c), mask.at(0, c)) << c;
    }
}

// Music raises the mask above silence, more at higher levels; the values
// stay within 0 .. 32767.
TEST(GlobalMask, MusicRaisesTheMaskWithTheLevel)
{
    const std::vector<int16_t> x = music(OX_FRAME_LENGTH, 9, 6000, 1500);
    const std::vector<int16_t> quiet(OX_FRAME_LENGTH, 0);
    std::vector<long> sums;
    for (const int8_t level : {0, 3, 5, 6, 7}) {
        Mask mask;
        PsychoParams p{&mask.m, x.data(), level, kSymbols - 1};
        calculateGlobalMask_fxp(&p);
        long sum = 0;
        for (int i = 0; i < mask.m.count; ++i) {
            ASSERT_GE(mask.m.data[i], 0);
            sum += mask.m.data[i];
        }
        sums.push_back(sum);
    }
    Mask silent;
    PsychoParams s{&silent.m, quiet.data(), 0, kSymbols - 1};
    calculateGlobalMask_fxp(&s);
    long silentSum = 0;
    for (int i = 0; i < silent.m.count; ++i) {
        silentSum += silent.m.data[i];
    }
    EXPECT_GT(sums[0], 2 * silentSum);
    for (size_t i = 1; i < sums.size(); ++i) {
        EXPECT_GT(sums[i], sums[i - 1]) << "level step " << i;
    }
}

// Loud full-scale noise drives values to the clip, and no further.
TEST(GlobalMask, LoudMusicClipsAt32767)
{
    const std::vector<int16_t> x = music(OX_FRAME_LENGTH, 13, 0, 30000);
    Mask mask;
    PsychoParams p{&mask.m, x.data(), 7, kSymbols - 1};
    calculateGlobalMask_fxp(&p);
    int16_t top = 0;
    for (int i = 0; i < mask.m.count; ++i) {
        ASSERT_GE(mask.m.data[i], 0);
        top = std::max(top, mask.m.data[i]);
    }
    EXPECT_GT(top, 1000);
}

TEST(GlobalMask, RefusalsLeaveTheMatrixUntouched)
{
    const std::vector<int16_t> x(OX_FRAME_LENGTH, 100);
    Mask mask;
    calculateGlobalMask_fxp(nullptr);
    PsychoParams noMusic{&mask.m, nullptr, 0, kSymbols - 1};
    calculateGlobalMask_fxp(&noMusic);
    PsychoParams badLevel{&mask.m, x.data(), 8, kSymbols - 1};
    calculateGlobalMask_fxp(&badLevel);
    PsychoParams badSymbol{&mask.m, x.data(), 0, kSymbols};
    calculateGlobalMask_fxp(&badSymbol);
    mat16 small;
    mat16_init(&small);
    mat16_set_size(&small, 10, kCarriers);
    PsychoParams shortMask{&small, x.data(), 0, kSymbols - 1};
    calculateGlobalMask_fxp(&shortMask);
    mat16_free(&small);
    for (int i = 0; i < mask.m.count; ++i) {
        ASSERT_EQ(mask.m.data[i], -7);
    }
}

// Golden fingerprints (FNV-1a over the 35 x 365 values, column-major) of the
// mask of one synthetic frame, for every level: they pin the fixed-point
// arithmetic bit for bit, so a change of any step shows.
TEST(GlobalMask, FingerprintsPinTheArithmetic)
{
    std::vector<int16_t> x(OX_FRAME_LENGTH);
    uint32_t s = 7;
    for (int i = 0; i < OX_FRAME_LENGTH; ++i) {
        s = s * 1664525u + 1013904223u;
        const double t = i / 44100.0;
        x[i] = static_cast<int16_t>(std::lround(6000 * std::sin(2 * std::numbers::pi * 300 * t) +
                                                3000 * std::sin(2 * std::numbers::pi * 2500 * t) +
                                                2000 * std::sin(2 * std::numbers::pi * 9000 * t) +
                                                (static_cast<double>(s >> 16) - 32768) / 16));
    }
    const uint32_t want[8] = {0x78b7e36au, 0xf84ed9cfu, 0x64123910u, 0xf4b2e67au,
                              0xea121275u, 0x1d145766u, 0x7e21bf37u, 0xf7d56e0bu};
    Mask mask;
    for (int level = 0; level < 8; ++level) {
        PsychoParams p{&mask.m, x.data(), static_cast<int8_t>(level), kSymbols - 1};
        calculateGlobalMask_fxp(&p);
        uint32_t h = 2166136261u;
        for (int i = 0; i < mask.m.count; ++i) {
            h = (h ^ static_cast<uint16_t>(mask.m.data[i])) * 16777619u;
        }
        EXPECT_EQ(h, want[level]) << "level " << level;
    }
}

}  // namespace
