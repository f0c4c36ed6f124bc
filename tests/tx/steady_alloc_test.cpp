// Heap use of frames in steady state: after the first frame, the plain and
// the masked frame (interpolator off) take no allocation at all, so a host
// that keeps its output vector makes frame after frame without the heap;
// the modulators alone take none either. Resampled below 44100 Hz, a frame
// takes one allocation when its length differs from the last frame's (the
// output vector's new block) and none otherwise. The allocation hook
// refuses every allocation past that; each frame must still come out,
// equal to the frame of a twin transmitter that runs without the hook.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "alloc_walk.h"
#include "ox/frame.h"
#include "ox/modem.h"
#include "transmitter.h"

namespace {

const char kText[] = "Frame after frame without the heap.";
constexpr int kLevel = 3;
constexpr int kVolume = 5;
constexpr int kSteadyFrames = 6;

struct Path {
    const char *name;
    bool masked;
    float rate;
};

void PrintTo(const Path &path, std::ostream *os) { *os << path.name; }

class SteadyStateAllocations : public ::testing::TestWithParam<Path> {
protected:
    // One transmitter, its output vector, mask, music and music filter.
    struct Sender {
        OxTx tx{};
        vec16 out{};
        int16_t musicState[OX_MUSIC_FILTER_TAPS] = {};
        Sender() { vec16_init(&out); }
        ~Sender()
        {
            vec16_free(&out);
            OxTx_close(&tx);
        }
        Sender(const Sender &) = delete;
        Sender &operator=(const Sender &) = delete;
    };

    void SetUp() override
    {
        uint32_t seed = 11;
        for (int16_t &x : music_) {
            seed = seed * 1103515245u + 12345u;
            x = static_cast<int16_t>(static_cast<int>((seed >> 16) & 0x3FFF) - 8192);
        }
        mat16_init(&mask_);
        mat16_set_size(&mask_, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
        ASSERT_NE(mask_.data, nullptr);
        for (int c = 0; c < OX_CARRIERS; ++c) {
            for (int r = 0; r < OX_SYMBOLS_PER_FRAME; ++r) {
                mask_.data[r + c * OX_SYMBOLS_PER_FRAME] = static_cast<int16_t>(weightVector_fxp[c] / (1 + r % 3));
            }
        }
    }
    void TearDown() override { mat16_free(&mask_); }

    void frame(Sender &s)
    {
        if (GetParam().masked) {
            OxTx_getFrameWithMask_fxp(&s.tx, &s.out, &mask_, 1, music_.data(), kLevel, kVolume, s.musicState);
        } else {
            OxTx_getFrame_fxp(&s.tx, &s.out);
        }
    }

    // The allocations the modulator alone asks for in one frame (refused).
    int modulatorAllocations(const OxTx &tx)
    {
        ox::test::FrameBits bits(tx);
        vec16 out;
        vec16_init(&out);
        vec16_set_length(&out, OX_FRAME_LENGTH);
        ox::test::FailAfter hook(0);
        const int result = GetParam().masked ? modulateFrameWithMask_fxp(&bits.chunk, &bits.header, &out, &mask_, 1)
                                             : modulateFrame_fxp(&bits.chunk, &bits.header, &out);
        const int refused = hook.stop();
        EXPECT_EQ(result, 0);
        vec16_free(&out);
        return refused;
    }

    mat16 mask_;
    std::array<int16_t, OX_FRAME_LENGTH> music_;
};

TEST_P(SteadyStateAllocations, NoFrameAllocates)
{
    Sender hooked;
    Sender twin;
    ASSERT_GT(ox::test::openWithMessage(&hooked.tx, kText), 0);
    ASSERT_GT(ox::test::openWithMessage(&twin.tx, kText), 0);
    EXPECT_EQ(modulatorAllocations(hooked.tx), 0);
    const float rate = GetParam().rate;
    if (rate != 44100.0f) {
        ASSERT_EQ(OxTx_setFrequency(&hooked.tx, rate), 1);
        ASSERT_EQ(OxTx_setFrequency(&twin.tx, rate), 1);
    }

    // The first frame gives the output vector its block.
    frame(hooked);
    frame(twin);
    int unchanged = 0;
    for (int f = 1; f <= kSteadyFrames; ++f) {
        frame(twin);
        const int32_t length = twin.out.length;
        const int granted = length == hooked.out.length ? 0 : 1;
        unchanged += 1 - granted;
        ox::test::FailAfter hook(granted);
        frame(hooked);
        EXPECT_EQ(hook.stop(), 0) << "frame " << f << " wanted the heap";
        ASSERT_EQ(hooked.out.length, length) << "frame " << f;
        ASSERT_EQ(std::vector<int16_t>(hooked.out.data, hooked.out.data + length),
                  std::vector<int16_t>(twin.out.data, twin.out.data + length))
            << "frame " << f;
        EXPECT_EQ(hooked.tx.chunkId, twin.tx.chunkId);
    }
    EXPECT_GT(unchanged, 0) << "no frame of the same length as the last";
}

INSTANTIATE_TEST_SUITE_P(Frames, SteadyStateAllocations,
                         ::testing::Values(Path{"plain", false, 44100.0f}, Path{"masked", true, 44100.0f},
                                           Path{"plain43800", false, 43800.0f}, Path{"masked43800", true, 43800.0f},
                                           Path{"plain44000", false, 44000.0f}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
