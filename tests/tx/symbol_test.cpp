// Symbol-level generation: per-symbol phase restart, the reduced window with
// its 13-sample delay, resampling, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "log_capture.h"
#include "transmitter.h"
#include "ox/coding.h"
#include "ox/frame.h"
#include "ox/modem.h"
#include "ox/packing.h"

namespace {

std::vector<int16_t> values(const vec16 &v) { return std::vector<int16_t>(v.data, v.data + v.length); }

std::vector<cplx16> row(const cmat16 &g, int symbol)
{
    std::vector<cplx16> r(g.cols);
    for (int c = 0; c < g.cols; ++c) {
        r[c] = g.data[symbol + c * g.rows];
    }
    return r;
}

bool sameRow(const std::vector<cplx16> &a, const std::vector<cplx16> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx16)) == 0;
}

class SymbolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(ox::test::openWithMessage(&tx_, "symbol by symbol"), 0);
        OxTx_prepareFrame_fxp(&tx_, &tx_.frameGrid);
        vec16_init(&out_);
        cmat16_init(&copy_);
    }
    void TearDown() override
    {
        cmat16_free(&copy_);
        vec16_free(&out_);
        OxTx_close(&tx_);
    }

    // The modulated samples of one symbol from a copy of the current grid,
    // without window.
    std::vector<int16_t> bareSymbol(int symbol)
    {
        cmat16_copy(&tx_.frameGrid, &copy_);
        vec16 v;
        vec16_init(&v);
        vec16_set_length(&v, OX_SYMBOL_LENGTH);
        modulateSymbolOfdm_fxp(&copy_, symbol, &v);
        std::vector<int16_t> r = values(v);
        vec16_free(&v);
        return r;
    }

    OxTx tx_;
    vec16 out_;
    cmat16 copy_;
};

// After reset: 13 zeros (the empty tail), then the first 13 samples faded in
// against silence, then the symbol delayed by 13. The next symbol starts
// with the faded-out end of the first and fades in against its continuation.
TEST_F(SymbolTest, WindowDelaysAndCrossFadesSymbols)
{
    const std::vector<int16_t> s0 = bareSymbol(0);
    OxTx_getSymbol_fxp(&tx_, 0, &out_);
    ASSERT_EQ(out_.length, OX_SYMBOL_LENGTH);
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(out_.data[k], 0) << k;
        EXPECT_EQ(out_.data[13 + k], static_cast<int16_t>((s0[k] * w2_fxp[k]) >> 15)) << k;
    }
    EXPECT_TRUE(std::equal(s0.begin() + 13, s0.begin() + 1253, out_.data + 26));

    const std::vector<int16_t> s1 = bareSymbol(1);
    OxTx_getSymbol_fxp(&tx_, 1, &out_);
    ASSERT_EQ(out_.length, OX_SYMBOL_LENGTH);
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(out_.data[k], static_cast<int16_t>((s0[1253 + k] * w2_fxp[12 - k]) >> 15)) << k;
        EXPECT_EQ(out_.data[13 + k], static_cast<int16_t>((s1[k] * w2_fxp[k] + s0[242 + k] * w1_fxp[k]) >> 15))
            << k;
    }
    EXPECT_TRUE(std::equal(s1.begin() + 13, s1.begin() + 1253, out_.data + 26));
    EXPECT_EQ(std::memcmp(tx_.windowContinuation, s1.data() + 242, 13 * sizeof(int16_t)), 0);
}

// The grid row is scrambled and weighted again on every call.
TEST_F(SymbolTest, SameSymbolTwiceDiffers)
{
    OxTx_getSymbol_fxp(&tx_, 5, &out_);
    const std::vector<int16_t> first = values(out_);
    OxTx_getSymbol_fxp(&tx_, 5, &out_);
    EXPECT_NE(values(out_), first);
}

// Symbol 0 takes the same phase factors on both paths (steps 1..365 after
// the seed); later symbols do not, as the frame path runs its generator on.
TEST_F(SymbolTest, SymbolZeroSharesThePhaseFactorsOfTheFramePath)
{
    cmat16 framePath;
    cmat16_init(&framePath);
    cmat16_copy(&tx_.frameGrid, &framePath);
    vec16 frame;
    vec16_init(&frame);
    vec16_set_length(&frame, OX_FRAME_LENGTH);
    modulateOfdm_fxp(&framePath, &frame);

    for (int symbol : {0, 1, 34}) {
        cmat16_copy(&tx_.frameGrid, &copy_);
        vec16 sym;
        vec16_init(&sym);
        vec16_set_length(&sym, OX_SYMBOL_LENGTH);
        modulateSymbolOfdm_fxp(&copy_, symbol, &sym);
        const bool same = sameRow(row(copy_, symbol), row(framePath, symbol));
        EXPECT_EQ(same, symbol == 0) << symbol;
        if (symbol == 0) {
            EXPECT_TRUE(std::equal(sym.data, sym.data + OX_SYMBOL_LENGTH, frame.data));
        }
        // Only the modulated row changes.
        for (int other : {0, 1, 34}) {
            if (other != symbol) {
                EXPECT_TRUE(sameRow(row(copy_, other), row(tx_.frameGrid, other)));
            }
        }
        vec16_free(&sym);
    }
    vec16_free(&frame);
    cmat16_free(&framePath);
}

TEST_F(SymbolTest, ResampledSymbolsFollowTheRatio)
{
    ASSERT_EQ(OxTx_setFrequency(&tx_, 44400.0f), 1);
    ox::test::LogCapture log;
    int64_t total = 0;
    for (int s = 0; s < 35; ++s) {
        OxTx_getSymbol_fxp(&tx_, s, &out_);
        total += out_.length;
    }
    // 35 * 1266 samples at 44100 / 44400, less the start-up output.
    EXPECT_NEAR(static_cast<double>(total), 44310.0 * 0x3fffffff / 0x406f7480, 1.5);
    ASSERT_EQ(log.lines().size(), 35u);
    for (const ox::test::LogLine &l : log.lines()) {
        EXPECT_EQ(l.prio, 6);
        EXPECT_EQ(l.tag, "ox_debug");
        EXPECT_EQ(ox::test::timingStep(l.text), "Interpolator") << l.text;
    }
}

TEST_F(SymbolTest, RefusesBadSymbolsAndGrids)
{
    const OxTx before = tx_;
    for (int bad : {-1, 35, 1000}) {
        vec16_set_length(&out_, 10);
        ox::test::LogCapture log;
        OxTx_getSymbol_fxp(&tx_, bad, &out_);
        EXPECT_EQ(out_.length, 0) << bad;
        EXPECT_EQ(log.lines().size(), 1u) << bad;
    }
    EXPECT_EQ(std::memcmp(tx_.windowTail, before.windowTail, sizeof before.windowTail), 0);

    // A grid of another shape (same cell count) is no prepared frame.
    cmat16_set_size(&tx_.frameGrid, 365, 35);
    vec16_set_length(&out_, 10);
    {
        ox::test::LogCapture log;
        OxTx_getSymbol_fxp(&tx_, 0, &out_);
        EXPECT_EQ(out_.length, 0);
        EXPECT_EQ(log.lines().size(), 1u);
    }
    cmat16_free(&tx_.frameGrid);
    vec16_set_length(&out_, 10);
    OxTx_getSymbol_fxp(&tx_, 0, &out_);
    EXPECT_EQ(out_.length, 0);

    // The window takes exactly one symbol.
    vec16_set_length(&out_, 1265);
    std::memset(out_.data, 0x11, 1265 * sizeof(int16_t));
    ox::test::LogCapture log;
    applySymbolWindow_fxp(&tx_, &out_);
    EXPECT_EQ(out_.data[0], 0x1111);
    EXPECT_EQ(log.lines().size(), 1u);

    OxTx_getSymbol_fxp(nullptr, 0, &out_);
    OxTx_getSymbol_fxp(&tx_, 0, nullptr);
    applySymbolWindow_fxp(nullptr, &out_);
    modulateSymbolOfdm_fxp(nullptr, 0, &out_);
}

}  // namespace
