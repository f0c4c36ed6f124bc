// Frames, preparations and symbols when memory runs out: with the allocator
// failing after n allocations, for n = 0, 1, ... until a run needs no
// refusal, the failed call (plain or masked) leaves the output record empty
// (null, 0), logs the missing memory and leaves the transmitter and the
// music filter as they were, so the same call made again gives the frame,
// grid or symbol that a run without failures gives at that point; nothing
// leaks (the asan preset checks leaks at exit).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <vector>

#include "alloc_walk.h"
#include "log_capture.h"
#include "ox/frame.h"
#include "ox/modem.h"
#include "transmitter.h"

namespace {

const char kText[] = "Allocation failure is a result, not a crash.";

struct FramePath {
    const char *name;
    bool symbols;     // OxTx_prepareFrame_fxp + 35 OxTx_getSymbol_fxp per frame
    float frequency;  // 0: interpolator off
    bool masked;      // the masked frame or symbol, with music mixed in
};

// Test listings show the path's name, not the record's bytes.
void PrintTo(const FramePath &path, std::ostream *os) { *os << path.name; }

// Two frames on the frame path (the second reuses the output block); one on
// the symbol path, whose 35 symbols already give every failure point twice
// over (and at 44000 Hz two per symbol), which keeps the walk fast.
constexpr int kFrames = 2;
constexpr int kSymbolFrames = 1;
constexpr int kStepsPerFrame = 1 + OX_SYMBOLS_PER_FRAME;  // symbol path: preparation, then the symbols

class FrameAllocFailureTest : public ::testing::TestWithParam<FramePath> {
protected:
    FrameAllocFailureTest()
    {
        // Music the mask paths mix in: a fixed pseudo-random signal, so that
        // the music filter's delay line changes with every call.
        uint32_t seed = 7;
        for (int16_t &x : music_) {
            seed = seed * 1103515245u + 12345u;
            x = static_cast<int16_t>(static_cast<int>((seed >> 16) & 0x3FFF) - 8192);
        }
    }
    void SetUp() override
    {
        ASSERT_GT(ox::test::openWithMessage(&tx_, kText), 0);
        if (GetParam().frequency > 0.0f) {
            ASSERT_EQ(OxTx_setFrequency(&tx_, GetParam().frequency), 1);
        }
        vec16_init(&out_);
        // The carrier weights, halved, as the mask of every symbol.
        mat16_init(&mask_);
        mat16_set_size(&mask_, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
        ASSERT_NE(mask_.data, nullptr);
        for (int c = 0; c < OX_CARRIERS; ++c) {
            for (int r = 0; r < OX_SYMBOLS_PER_FRAME; ++r) {
                mask_.data[r + c * OX_SYMBOLS_PER_FRAME] = static_cast<int16_t>(weightVector_fxp[c] / 2);
            }
        }
        std::fill(std::begin(musicState_), std::end(musicState_), int16_t{0});
    }
    void TearDown() override
    {
        mat16_free(&mask_);
        vec16_free(&out_);
        OxTx_close(&tx_);
    }

    int steps() const { return GetParam().symbols ? kSymbolFrames * kStepsPerFrame : kFrames; }

    // One call of the path; false when it reports the failure (an empty
    // output record). *result is the output it left.
    bool step(int s, std::vector<int16_t> *result)
    {
        if (!GetParam().symbols) {
            if (GetParam().masked) {
                OxTx_getFrameWithMask_fxp(&tx_, &out_, &mask_, 1, music_.data(), kLevel, kVolume, musicState_);
            } else {
                OxTx_getFrame_fxp(&tx_, &out_);
            }
            *result = samples();
            return out_.length > 0;
        }
        const int symbol = s % kStepsPerFrame - 1;
        if (symbol < 0) {
            OxTx_prepareFrame_fxp(&tx_, &tx_.frameGrid);
            const cmat16 &g = tx_.frameGrid;
            result->clear();
            for (int i = 0; i < g.count; ++i) {
                result->push_back(g.data[i].re);
                result->push_back(g.data[i].im);
            }
            return g.count > 0;
        }
        if (GetParam().masked) {
            OxTx_getSymbolWithMask_fxp(&tx_, symbol, &out_, &mask_, 0, music_.data() + symbol * OX_SYMBOL_LENGTH,
                                       kLevel, kVolume, musicState_);
        } else {
            OxTx_getSymbol_fxp(&tx_, symbol, &out_);
        }
        *result = samples();
        return out_.length > 0;
    }

    std::vector<int16_t> samples() const { return std::vector<int16_t>(out_.data, out_.data + out_.length); }

    // What the failed call left; the state it must have left is checked by
    // the calls after it.
    void expectCleanFailure(int s, uint32_t chunkIdBefore, const ox::test::LogCapture &log)
    {
        EXPECT_TRUE(ox::test::loggedAllocationFailure(log)) << "step " << s;
        EXPECT_EQ(tx_.chunkId, chunkIdBefore) << "step " << s;
        const bool preparation = GetParam().symbols && s % kStepsPerFrame == 0;
        if (preparation) {
            EXPECT_EQ(tx_.frameGrid.data, nullptr) << "step " << s;
            EXPECT_EQ(tx_.frameGrid.count, 0) << "step " << s;
            EXPECT_EQ(tx_.frameGrid.rows, 0) << "step " << s;
            // The symbol path refuses the unprepared grid.
            OxTx_getSymbol_fxp(&tx_, 0, &out_);
        }
        EXPECT_EQ(out_.length, 0) << "step " << s;
        EXPECT_EQ(out_.data, nullptr) << "step " << s;
    }

    static constexpr int kLevel = 3;
    static constexpr int kVolume = 6;
    OxTx tx_;
    vec16 out_;
    mat16 mask_;
    std::array<int16_t, OX_FRAME_LENGTH> music_;
    int16_t musicState_[OX_MUSIC_FILTER_TAPS];
};

TEST_P(FrameAllocFailureTest, FailedCallLeavesEmptyOutputAndTheStateAsItWas)
{
    // The run without failures.
    std::vector<std::vector<int16_t>> expected(steps());
    for (int s = 0; s < steps(); ++s) {
        ASSERT_TRUE(step(s, &expected[s])) << s;
    }

    int n = 0;
    int failures = 0;
    for (; n < ox::test::kMaxFailurePoints; ++n) {
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        int failedAt = -1;
        std::vector<int16_t> got;
        {
            ox::test::LogCapture log;
            ox::test::FailAfter fault(n);
            for (int s = 0; s < steps() && failedAt < 0; ++s) {
                const uint32_t chunkIdBefore = tx_.chunkId;
                if (step(s, &got)) {
                    EXPECT_EQ(got, expected[s]) << "n = " << n << ", step " << s;
                    continue;
                }
                failedAt = s;
                fault.stop();
                expectCleanFailure(s, chunkIdBefore, log);
            }
            if (fault.stop() == 0) {
                EXPECT_EQ(failedAt, -1) << "n = " << n;
                break;
            }
            // Every refused allocation shows as a failed call.
            ASSERT_GE(failedAt, 0) << "n = " << n;
        }
        ++failures;
        // With memory back the run goes on as if nothing had failed.
        for (int s = failedAt; s < steps(); ++s) {
            ASSERT_TRUE(step(s, &got)) << "n = " << n << ", step " << s;
            EXPECT_EQ(got, expected[s]) << "n = " << n << ", step " << s;
        }
    }
    EXPECT_LT(n, ox::test::kMaxFailurePoints);
    EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameAllocFailureTest,
                         ::testing::Values(FramePath{"FrameInterpolatorOff", false, 0.0f, false},
                                           FramePath{"Frame44000", false, 44000.0f, false},
                                           FramePath{"SymbolsInterpolatorOff", true, 0.0f, false},
                                           FramePath{"Symbols44000", true, 44000.0f, false},
                                           FramePath{"MaskedFrameInterpolatorOff", false, 0.0f, true},
                                           FramePath{"MaskedFrame44000", false, 44000.0f, true},
                                           FramePath{"MaskedSymbols44000", true, 44000.0f, true}),
                         [](const ::testing::TestParamInfo<FramePath> &info) { return info.param.name; });

}  // namespace
