// OFDM modulation: carrier weights, the phase generator and its inverse,
// the scrambled and weighted grid, the symbol layout and an end-to-end
// check with a double-precision forward transform.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "log_capture.h"
#include "owned.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "ox/support.h"
#include "reference.h"

namespace {

using ox::test::Bits;
using ox::test::Grid;
using ox::test::Samples;

using cd = std::complex<double>;
constexpr int kRows = OX_SYMBOLS_PER_FRAME;
constexpr int kCols = OX_CARRIERS;

// A grid filled by the layout from random chunk and header bits.
void fillRandom(Grid &g, uint32_t seed)
{
    Bits chunk(OX_CHUNK_BITS, seed), header(OX_HEADER_BITS, seed + 1);
    fillFrameBuffer_fxp(&chunk.v, &header.v, &g.m);
}

// Phase factors of generator steps 0..steps - 1 after the seed (entry 0
// unused), from the receiver-side sequence of tests/common/reference.h.
struct Factor {
    int64_t a, b;
};
std::vector<Factor> factorsUpTo(int steps)
{
    std::vector<Factor> f(steps);
    ox::test::ref::PhaseSequence phase;
    for (int n = 1; n < steps; ++n) {
        const ox::test::ref::PhaseFactor r = phase.next();
        f[n].a = r.a;
        f[n].b = r.b;
    }
    return f;
}

int64_t floorDiv(int64_t v, int64_t d) { return static_cast<int64_t>(std::floor(static_cast<double>(v) / d)); }

// Scrambled and weighted value of one cell whose factor is f.
cplx16 scrambleWeight(cplx16 v, Factor f, int weight)
{
    const int64_t r = v.re * f.a - v.im * f.b;
    const int64_t i = v.im * f.a + v.re * f.b;
    auto weighted = [&](int64_t x) {
        return static_cast<int16_t>(floorDiv(static_cast<int16_t>(floorDiv(x, 32768)) * weight, 65536));
    };
    return cplx16{weighted(r), weighted(i)};
}

TEST(CarrierWeights, FollowTheTilt)
{
    EXPECT_EQ(weightVector_fxp[0], 29);
    EXPECT_EQ(weightVector_fxp[94], 64);
    EXPECT_EQ(weightVector_fxp[95], 64);
    EXPECT_EQ(weightVector_fxp[200], 688);
    EXPECT_EQ(weightVector_fxp[288], 5006);
    for (int c = 95; c <= 288; ++c) {
        volatile double exponent = -38.0 * (289 - c) / (194.0 * 20.0);  // evaluated at run time
        EXPECT_EQ(weightVector_fxp[c], static_cast<int16_t>(std::round(5120.0 * std::pow(10.0, exponent)))) << c;
    }
    for (int c = 289; c < kCols; ++c) {
        EXPECT_EQ(weightVector_fxp[c], 5120) << c;
    }
    // The listed low part joins the formula and never falls.
    for (int c = 1; c < kCols; ++c) {
        EXPECT_LE(weightVector_fxp[c - 1], weightVector_fxp[c]) << c;
    }
}

// The documented angles (2i + 1) pi / 256, evaluated here.
TEST(PhaseTables, FirstQuadrantUnitFactors)
{
    for (int i = 0; i < OX_PHASE_FACTORS; ++i) {
        volatile double angle = (2 * i + 1) * std::numbers::pi / 256;  // evaluated at run time
        EXPECT_EQ(phaseReal_fxp[i], std::lround(32767 * std::cos(angle))) << i;
        EXPECT_EQ(phaseImag_fxp[i], std::lround(32767 * std::sin(angle))) << i;
        EXPECT_GE(phaseReal_fxp[i], 0);
        EXPECT_GE(phaseImag_fxp[i], 0);
        const double mag = std::hypot(phaseReal_fxp[i], phaseImag_fxp[i]);
        EXPECT_NEAR(mag, 32767.0, 1.0) << i;
    }
}

TEST(PhaseScrambling, StepsAndInverse)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(-32768, 32767);
    uint32_t forward = OX_PHASE_SEED;
    uint32_t inverse = OX_PHASE_SEED;
    const std::vector<Factor> factors = factorsUpTo(501);
    for (int step = 1; step <= 500; ++step) {
        const int re = value(rng);
        const int im = value(rng);
        const cplx32 p = randomizePhase_fxp(re, im, 7, 11, &forward);  // symbol, carrier unused
        const Factor f = factors[step];
        ASSERT_EQ(p.re, re * f.a - im * f.b) << step;
        ASSERT_EQ(p.im, im * f.a + re * f.b) << step;

        // Reduced to Q15 as a receiver would, the inverse returns the value
        // times |factor|^2 / 2^15 (|factor|^2 is about 2^30), up to the two
        // truncated inputs, each worth less than one factor part.
        int32_t r = p.re >> 15;
        int32_t i = p.im >> 15;
        derandomizePhase_fxp(&r, &i, 0, 0, &inverse);
        const double gain = static_cast<double>(f.a * f.a + f.b * f.b) / 32768.0;
        EXPECT_NEAR(gain, 32768.0, 8.0);
        ASSERT_NEAR(r, re * gain, 2 * 32768.0) << step;
        ASSERT_NEAR(i, im * gain, 2 * 32768.0) << step;
    }
    EXPECT_EQ(forward, inverse);
    // symbol and carrier take no part
    uint32_t s1 = 99;
    uint32_t s2 = 99;
    const cplx32 a = randomizePhase_fxp(1000, -3, 0, 0, &s1);
    const cplx32 b = randomizePhase_fxp(1000, -3, 34, 364, &s2);
    EXPECT_EQ(a.re, b.re);
    EXPECT_EQ(a.im, b.im);
    // Null state: nothing happens.
    const cplx32 z = randomizePhase_fxp(1, 1, 0, 0, nullptr);
    EXPECT_EQ(z.re, 0);
    derandomizePhase_fxp(nullptr, nullptr, 0, 0, &s1);
}

// Carrier c of symbol i uses generator step 365 i + c + 1; the grid keeps
// the scrambled and weighted values, and a second pass scrambles again.
TEST(ModulateOfdm, LeavesScrambledWeightedGrid)
{
    Grid grid;
    fillRandom(grid, 21);
    std::vector<cplx16> once(kRows * kCols), twice(kRows * kCols);
    const std::vector<Factor> factors = factorsUpTo(kRows * kCols + 1);
    for (int s = 0; s < kRows; ++s) {
        for (int c = 0; c < kCols; ++c) {
            const Factor f = factors[365 * s + c + 1];
            once[s + c * kRows] = scrambleWeight(grid.at(s, c), f, weightVector_fxp[c]);
            twice[s + c * kRows] = scrambleWeight(once[s + c * kRows], f, weightVector_fxp[c]);
        }
    }
    Samples out;
    modulateOfdm_fxp(&grid.m, &out.v);
    for (int s = 0; s < kRows; ++s) {
        for (int c = 0; c < kCols; ++c) {
            const cplx16 want = once[s + c * kRows];
            ASSERT_EQ(grid.at(s, c).re, want.re) << s << "," << c;
            ASSERT_EQ(grid.at(s, c).im, want.im) << s << "," << c;
        }
        // The lowest weight, 29, leaves 16384 * 29 / 65536 = 7.25 of a 16384
        // cell: at most 7 above zero, and -8 below, as the shift floors.
        for (int c = 0; c < 3; ++c) {
            for (int16_t part : {grid.at(s, c).re, grid.at(s, c).im}) {
                EXPECT_GE(part, -8);
                EXPECT_LE(part, 7);
            }
        }
    }
    Samples again;
    modulateOfdm_fxp(&grid.m, &again.v);
    for (int k = 0; k < kRows * kCols; ++k) {
        ASSERT_EQ(grid.m.data[k].re, twice[k].re) << k;
        ASSERT_EQ(grid.m.data[k].im, twice[k].im) << k;
    }
    EXPECT_FALSE(out == again);
}

TEST(ModulateOfdm, SameGridGivesSameFrameWithCyclicExtensions)
{
    Grid a, b;
    fillRandom(a, 5);
    fillRandom(b, 5);
    Samples outA, outB(OX_FRAME_LENGTH, 99);
    modulateOfdm_fxp(&a.m, &outA.v);
    modulateOfdm_fxp(&b.m, &outB.v);
    EXPECT_TRUE(outA == outB);

    const int16_t *x = outA.v.data;
    int nonZero = 0;
    for (int i = 0; i < kRows; ++i) {
        const int b0 = OX_SYMBOL_LENGTH * i;
        for (int n = 0; n < 121; ++n) {
            ASSERT_EQ(x[b0 + 1145 + n], x[b0 + 121 + n]) << i << "," << n;  // suffix
            ASSERT_EQ(x[b0 + n], x[b0 + 1024 + n]) << i << "," << n;        // prefix
        }
        for (int n = 0; n < OX_SYMBOL_LENGTH; ++n) {
            nonZero += x[b0 + n] != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(nonZero, OX_FRAME_LENGTH / 2);
}

// A forward DFT of every symbol body sees the conjugates of the carriers
// (times 1024 / 8: half of the real part, the transform's 1/4); undoing the
// phase factors and the weights gives back the signs of the grid cells.
TEST(ModulateOfdm, ForwardTransformRecoversCarriers)
{
    Grid grid, original;
    fillRandom(grid, 77);
    fillRandom(original, 77);
    Samples out;
    modulateOfdm_fxp(&grid.m, &out.v);

    std::vector<cd> twiddle(1024);
    for (int n = 0; n < 1024; ++n) {
        twiddle[n] = std::polar(1.0, -2.0 * std::numbers::pi * n / 1024.0);
    }
    uint32_t state = OX_PHASE_SEED;
    double worst = 0;
    for (int s = 0; s < kRows; ++s) {
        const int16_t *body = out.v.data + OX_SYMBOL_LENGTH * s + OX_PREFIX_LENGTH;
        for (int c = 0; c < kCols; ++c) {
            const int bin = OX_FIRST_BIN + c;
            cd y = 0;
            for (int n = 0; n < 1024; ++n) {
                y += static_cast<double>(body[n]) * twiddle[(bin * n) % 1024];
            }
            const cd carrier = std::conj(y) / 128.0;
            const cplx16 sent = grid.at(s, c);
            worst = std::max(worst, std::abs(carrier - cd(sent.re, sent.im)));

            int32_t re = static_cast<int32_t>(std::lround(carrier.real()));
            int32_t im = static_cast<int32_t>(std::lround(carrier.imag()));
            derandomizePhase_fxp(&re, &im, s, c, &state);
            const double scale = weightVector_fxp[c] / 65536.0 * 32768.0;  // weight and Q15 factor
            const cd back = cd(re, im) / scale;
            const cplx16 cell = original.at(s, c);
            ASSERT_EQ(back.real() < 0, cell.re < 0) << s << "," << c;
            if (cell.im != 0) {
                ASSERT_EQ(back.imag() < 0, cell.im < 0) << s << "," << c;
            } else {
                ASSERT_LT(std::abs(back.imag()), std::abs(back.real())) << s << "," << c;
            }
        }
    }
    // The fixed-point chain adds little: a few units on carriers up to 1280.
    EXPECT_LT(worst, 6.0);
}

TEST(ModulateFrame, EqualsFillThenModulate)
{
    Bits chunk(OX_CHUNK_BITS, 8), header(OX_HEADER_BITS, 9);
    Samples direct;
    modulateFrame_fxp(&chunk.v, &header.v, &direct.v);
    Grid grid;
    fillFrameBuffer_fxp(&chunk.v, &header.v, &grid.m);
    Samples viaGrid;
    modulateOfdm_fxp(&grid.m, &viaGrid.v);
    EXPECT_TRUE(direct == viaGrid);
}

TEST(ModulateFrame, RefusesBadBuffers)
{
    Bits chunk(OX_CHUNK_BITS, 1), header(OX_HEADER_BITS, 2);
    Bits shortChunk(OX_CHUNK_BITS - 1, 1), shortHeader(OX_HEADER_BITS - 1, 2);
    Samples out(OX_FRAME_LENGTH, 55), shortOut(OX_FRAME_LENGTH - 1, 55);
    Grid wrong(35, 364), grid;
    fillRandom(grid, 1);
    const std::vector<cplx16> kept(grid.m.data, grid.m.data + grid.m.count);
    ox::test::LogCapture log;

    modulateFrame_fxp(nullptr, &header.v, &out.v);
    modulateFrame_fxp(&chunk.v, nullptr, &out.v);
    modulateFrame_fxp(&chunk.v, &header.v, nullptr);
    modulateOfdm_fxp(nullptr, &out.v);
    modulateOfdm_fxp(&grid.m, nullptr);
    EXPECT_TRUE(log.lines().empty());

    modulateFrame_fxp(&shortChunk.v, &header.v, &out.v);
    modulateFrame_fxp(&chunk.v, &shortHeader.v, &out.v);
    modulateFrame_fxp(&chunk.v, &header.v, &shortOut.v);
    modulateOfdm_fxp(&wrong.m, &out.v);
    modulateOfdm_fxp(&grid.m, &shortOut.v);
    EXPECT_EQ(log.count("modulateFrame_fxp: chunk holds 14206 bits, needs 14207\n"), 1);
    EXPECT_EQ(log.count("modulateFrame_fxp: header holds 1279 bits, needs 1280\n"), 1);
    EXPECT_EQ(log.count("modulateFrame_fxp: output holds 44309 samples, needs 44310\n"), 1);
    EXPECT_EQ(log.count("modulateOfdm_fxp: grid is 35x364, needs 35x365\n"), 1);
    EXPECT_EQ(log.count("modulateOfdm_fxp: output holds 44309 samples, needs 44310\n"), 1);
    EXPECT_EQ(log.lines().size(), 5u);

    for (int i = 0; i < OX_FRAME_LENGTH; ++i) {
        ASSERT_EQ(out.v.data[i], 55);
    }
    for (int i = 0; i < OX_FRAME_LENGTH - 1; ++i) {
        ASSERT_EQ(shortOut.v.data[i], 55);
    }
    for (int i = 0; i < grid.m.count; ++i) {
        ASSERT_EQ(grid.m.data[i].re, kept[i].re);
        ASSERT_EQ(grid.m.data[i].im, kept[i].im);
    }
}

}  // namespace
