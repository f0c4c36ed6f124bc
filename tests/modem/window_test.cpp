// Frame window: the weights, the constant and silent frames, and a stream
// of frames against a direct cross-fade of the whole concatenated signal.
#include <gtest/gtest.h>

#include <cmath>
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

namespace {

// These tests compare applyWindow_fxp, which rewrites a frame in place, with expected values
// worked out from the weights. Output runs 13 samples behind input: a call emits the faded-in
// pre-extension of its first symbol, then the frame without its last 13 samples, which wait in the
// OxTx state along with the last symbol's continuation. Frames of one stream must therefore go
// through the same state in order. crossFadeStream computes the same join for a whole signal at
// once and serves as the reference.
constexpr int kLen = OX_FRAME_LENGTH;
using Frame = ox::test::Samples;

// A transmitter state as a session opens it: zero-filled.
struct WindowTest : ::testing::Test {
    OxTx tx{};
    bool stateIsZero() const
    {
        for (int k = 0; k < 13; ++k) {
            if (tx.windowTail[k] != 0 || tx.windowContinuation[k] != 0) {
                return false;
            }
        }
        return true;
    }
};

TEST(WindowWeights, RaisedCosinePair)
{
    // The two weights of a pair sum to 32768, which is 1.0 under the later shift by 15. At k = 0
    // they are 17337 and 15431.
    for (int k = 0; k < 13; ++k) {
        volatile double angle = (2 * k + 1) * std::numbers::pi / 54;  // evaluated at run time
        EXPECT_EQ(w2_fxp[k], std::lround(16384 * (1 + std::sin(angle)))) << k;
        EXPECT_EQ(w1_fxp[k], std::lround(16384 * (1 - std::sin(angle)))) << k;
        EXPECT_EQ(w1_fxp[k] + w2_fxp[k], 32768) << k;
    }
}

TEST_F(WindowTest, SilentFrameStaysSilent)
{
    Frame f;
    applyWindow_fxp(&tx, &f.v);
    for (int i = 0; i < kLen; ++i) {
        ASSERT_EQ(f.v.data[i], 0) << i;
    }
    EXPECT_TRUE(stateIsZero());
}

TEST_F(WindowTest, ConstantFramesAndTheirJoin)
{
    Frame first(kLen, 1000);
    applyWindow_fxp(&tx, &first.v);
    const int16_t *x = first.v.data;
    // With a zero state nothing is added to the fade-in, so single products appear: x[13] is 1000
    // * 17337 >> 15 = 529.
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(x[k], (1000 * w1_fxp[12 - k]) >> 15) << k;
        EXPECT_EQ(x[13 + k], (1000 * w2_fxp[k]) >> 15) << k;
    }
    EXPECT_EQ(x[0], 3);
    EXPECT_EQ(x[12], 470);
    EXPECT_EQ(x[13], 529);
    EXPECT_EQ(x[25], 996);
    for (int i = 26; i < kLen; ++i) {
        ASSERT_EQ(x[i], 1000) << i;
    }

    Frame second(kLen, 1000);
    applyWindow_fxp(&tx, &second.v);
    for (int k = 0; k < 13; ++k) {
        // The first half of this join was shifted when the previous frame was windowed, so two
        // roundings down can lose one: 529 + 470 = 999.
        const int joined = second.v.data[k];
        EXPECT_EQ(joined, ((1000 * w2_fxp[12 - k]) >> 15) + ((1000 * w1_fxp[12 - k]) >> 15)) << k;
        EXPECT_TRUE(joined == 999 || joined == 1000) << k;
    }
    // Here both products are summed before the shift, so the weights cancel out and exactly 1000
    // remains.
    for (int i = 13; i < kLen; ++i) {
        ASSERT_EQ(second.v.data[i], 1000) << i;
    }
}

// Cross-fades every symbol join of the concatenated frames directly, with
// silence before the first symbol; the result carries 13 extra samples in
// front (the faded-in pre-extension of symbol 0).
std::vector<int> crossFadeStream(const std::vector<int16_t> &x)
{
    const int symbols = static_cast<int>(x.size()) / OX_SYMBOL_LENGTH;
    std::vector<int> y(13 + x.size());
    auto pre = [&](int j, int k) { return x[OX_SYMBOL_LENGTH * j + OX_WINDOW_PRE_EXTENSION + k]; };
    // Symbol 0 has no predecessor, so its fade-in mixes with zeros.
    auto cont = [&](int j, int k) { return j < 0 ? 0 : x[OX_SYMBOL_LENGTH * j + OX_WINDOW_CONTINUATION + k]; };
    for (int k = 0; k < 13; ++k) {
        y[k] = (pre(0, k) * w1_fxp[12 - k]) >> 15;
    }
    for (size_t t = 0; t < x.size(); ++t) {
        y[13 + t] = x[t];
    }
    // A join covers 26 samples: the last 13 of one symbol mixed with the next one's pre-extension,
    // then the first 13 of the next mixed with the previous continuation. Reading from x keeps
    // already faded samples out of later products. The sums fit an int, since the weights add up
    // to 32768.
    for (int j = 0; j < symbols; ++j) {
        const int b = OX_SYMBOL_LENGTH * j;
        for (int k = 0; k < 13; ++k) {
            y[13 + b + k] = (x[b + k] * w2_fxp[k] + cont(j - 1, k) * w1_fxp[k]) >> 15;
            if (j + 1 < symbols) {
                y[13 + b + 1253 + k] = (x[b + 1253 + k] * w2_fxp[12 - k] + pre(j + 1, k) * w1_fxp[12 - k]) >> 15;
            }
        }
    }
    return y;
}

TEST_F(WindowTest, StreamOfFramesMatchesDirectCrossFade)
{
    constexpr int kFrames = 3;
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<int16_t> input(kFrames * kLen);
    for (auto &s : input) {
        s = static_cast<int16_t>(value(rng));
    }
    std::vector<int16_t> output;
    for (int f = 0; f < kFrames; ++f) {
        Frame frame;
        // The window works in place, so each frame is a copy and input stays unfaded for the
        // reference.
        std::memcpy(frame.v.data, input.data() + f * kLen, sizeof(int16_t) * kLen);
        applyWindow_fxp(&tx, &frame.v);
        ASSERT_EQ(frame.v.length, kLen);
        output.insert(output.end(), frame.v.data, frame.v.data + kLen);
    }
    const std::vector<int> want = crossFadeStream(input);
    for (int f = 0; f < kFrames; ++f) {
        for (int n = 0; n < kLen; ++n) {
            const int i = f * kLen + n;
            if (f > 0 && n < 13) {
                // The join of two frames: the last 13 samples of the previous
                // input, faded out, completed with the faded-in pre-extension;
                // the two products are shifted separately.
                const int prev = input[i - 13];
                const int next = input[f * kLen + 1011 + n];
                ASSERT_EQ(output[i], ((prev * w2_fxp[12 - n]) >> 15) + ((next * w1_fxp[12 - n]) >> 15)) << i;
                // Shifting two products separately gives the same as one shift of their sum, or
                // one less.
                ASSERT_NEAR(output[i], want[i], 1) << i;
            } else {
                ASSERT_EQ(output[i], want[i]) << "frame " << f << " sample " << n;
            }
        }
    }
    // The state holds the faded-out end and the continuation of the last symbol.
    for (int k = 0; k < 13; ++k) {
        // The tail is stored already weighted, while the continuation is stored raw and gets its
        // weight in the next call.
        EXPECT_EQ(tx.windowTail[k], (input[kFrames * kLen - 13 + k] * w2_fxp[12 - k]) >> 15);
        EXPECT_EQ(tx.windowContinuation[k], input[(kFrames * OX_SYMBOLS_PER_FRAME - 1) * OX_SYMBOL_LENGTH + OX_WINDOW_CONTINUATION + k]);
    }
}

TEST_F(WindowTest, RefusesShortFrame)
{
    // Nonzero marks reveal a refused call that clears or overwrites the state.
    tx.windowTail[3] = 77;
    tx.windowContinuation[5] = -9;
    ox::test::LogCapture log;
    Frame shortFrame(kLen - 1, 500);
    applyWindow_fxp(&tx, &shortFrame.v);
    applyWindow_fxp(nullptr, &shortFrame.v);
    applyWindow_fxp(&tx, nullptr);
    EXPECT_EQ(log.count("applyWindow_fxp: frame holds 44309 samples, needs 44310\n"), 1);
    // One line for three calls means that the two null calls return without logging.
    EXPECT_EQ(log.lines().size(), 1u);
    for (int i = 0; i < kLen - 1; ++i) {
        ASSERT_EQ(shortFrame.v.data[i], 500);
    }
    EXPECT_EQ(tx.windowTail[3], 77);
    EXPECT_EQ(tx.windowContinuation[5], -9);
}

}  // namespace
