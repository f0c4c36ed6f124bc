// Frame generation: each frame is the chunk and header of its own chunkId,
// modulated, windowed, optionally resampled and filtered, with the signal
// state running on from frame to frame; the timing lines; frame preparation
// for the symbol path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "transmitter.h"
#include "ox/coding.h"
#include "ox/frame.h"
#include "ox/modem.h"
#include "ox/packing.h"

namespace {

std::vector<int16_t> values(const vec16 &v) { return std::vector<int16_t>(v.data, v.data + v.length); }

// A transmitter with a realistic encoded message container.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(ox::test::openWithMessage(&tx_, "Frames carry consecutive chunks of this message, one per second."), 0);
        vec16_init(&out_);
    }
    void TearDown() override
    {
        vec16_free(&out_);
        OxTx_close(&tx_);
    }

    // The frame that the stages give for the shadow state's chunkId: chunk,
    // header, modulation, window, interpolator (when on) and filter, called
    // one by one. The shadow shares the container with tx_ (read only) and
    // carries its own signal state.
    static std::vector<int16_t> stagedFrame(OxTx &shadow)
    {
        fillCryptoInfo(&shadow);
        const ox::test::FrameBits bits(shadow);
        vec16 frame;
        vec16_init(&frame);
        vec16_set_length(&frame, OX_FRAME_LENGTH);
        modulateFrame_fxp(&bits.chunk, &bits.header, &frame);
        applyWindow_fxp(&shadow, &frame);
        if (shadow.interpolator.ratio != OX_RATIO_ONE) {
            interpolate_fxp(&shadow.interpolator, &frame);
        }
        firFloatVector_fxp(&frame, &frame, frame.length, OX_FIR_TAPS, txFilterCoef_fxp, shadow.firState, OX_FIR_SHIFT);
        std::vector<int16_t> result = values(frame);
        vec16_free(&frame);
        shadow.chunkId = (shadow.chunkId + 1) % OX_CHUNK_ID_PERIOD;
        return result;
    }

    static std::vector<uint8_t> headerBits(const OxTx &state, uint32_t chunkId)
    {
        OxTx copy = state;
        copy.chunkId = chunkId;
        bvec header;
        bvec_init(&header);
        bvec_set_length(&header, OX_HEADER_BITS);
        OxTx_getHeader(&copy, &header);
        std::vector<uint8_t> bits(header.data, header.data + header.length);
        bvec_free(&header);
        return bits;
    }

    OxTx tx_;
    vec16 out_;
};

// Frames n, n + 1, ... hold exactly the signal of chunkId n, n + 1, ...
// (their headers name those ids), each continuing the previous one.
TEST_F(FrameTest, ConsecutiveFramesCarryConsecutiveChunkIds)
{
    tx_.chunkId = OX_CHUNK_ID_PERIOD - 3;  // runs through the wrap to 0
    OxTx shadow = tx_;
    for (uint32_t expectedId : {OX_CHUNK_ID_PERIOD - 3u, OX_CHUNK_ID_PERIOD - 2u, OX_CHUNK_ID_PERIOD - 1u, 0u, 1u}) {
        ASSERT_EQ(tx_.chunkId, expectedId);
        OxTx_getFrame_fxp(&tx_, &out_);
        ASSERT_EQ(out_.length, OX_FRAME_LENGTH);
        const std::vector<int16_t> expected = stagedFrame(shadow);
        ASSERT_EQ(values(out_), expected) << "chunkId " << expectedId;
        EXPECT_EQ(tx_.chunkId, (expectedId + 1) % OX_CHUNK_ID_PERIOD);
        EXPECT_EQ(std::memcmp(tx_.firState, shadow.firState, sizeof tx_.firState), 0);
        EXPECT_EQ(std::memcmp(tx_.windowTail, shadow.windowTail, sizeof tx_.windowTail), 0);
    }
    // The ids matter: neighbouring headers differ.
    EXPECT_NE(headerBits(tx_, 5), headerBits(tx_, 6));
}

// The same chunkId generated again after a frame differs at its start:
// the window and filter run on from the previous frame.
TEST_F(FrameTest, SignalStateCarriesAcrossFrames)
{
    OxTx_getFrame_fxp(&tx_, &out_);
    const std::vector<int16_t> first = values(out_);
    tx_.chunkId = 0;
    OxTx_getFrame_fxp(&tx_, &out_);
    EXPECT_NE(values(out_), first);
    // Apart from its first 13 + 64 samples (window delay and filter line) the
    // repeated frame is the same signal.
    EXPECT_TRUE(std::equal(first.begin() + 100, first.end(), out_.data + 100));
}

TEST_F(FrameTest, ResamplingChangesTheFrameLength)
{
    struct Case {
        float rate;
        int lo;
        int hi;
    };
    // About 44310 * 44100 / rate, the time base kept exactly (no samples
    // dropped at 43800 Hz either).
    const Case cases[] = {{44400.0f, 44010, 44011}, {44000.0f, 44410, 44411}, {43800.0f, 44612, 44614}};
    for (const Case &c : cases) {
        OxTx_reset(&tx_);
        ASSERT_EQ(OxTx_setFrequency(&tx_, c.rate), 1);
        OxTx encoded = tx_;
        OxTx shadow = encoded;
        for (int f = 0; f < 3; ++f) {
            OxTx_getFrame_fxp(&tx_, &out_);
            EXPECT_GE(out_.length, c.lo) << c.rate;
            EXPECT_LE(out_.length, c.hi) << c.rate;
            EXPECT_EQ(values(out_), stagedFrame(shadow)) << c.rate << " frame " << f;
        }
    }
}

TEST_F(FrameTest, TimingLines)
{
    struct Case {
        int32_t ratio;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {OX_RATIO_ONE, {"getChunk", "getHeader", "modulateFrame", "FIR"}},
        {0x406f7480, {"getChunk", "getHeader", "modulateFrame", "Interpolator", "FIR"}},
    };
    for (const Case &c : cases) {
        tx_.interpolator.ratio = c.ratio;
        ox::test::LogCapture log;
        OxTx_getFrame_fxp(&tx_, &out_);
        std::vector<std::string> steps;
        for (const ox::test::LogLine &line : log.lines()) {
            EXPECT_EQ(line.prio, 6);
            EXPECT_EQ(line.tag, "ox_debug");
            steps.push_back(ox::test::timingStep(line.text));
        }
        EXPECT_EQ(steps, c.steps);
    }
}

TEST_F(FrameTest, PrepareFrameFillsTheGridAndOnlyAdvancesChunkId)
{
    tx_.chunkId = 77;
    tx_.headerFlags = 0;
    // Give the signal stages a history first.
    OxTx_setFrequency(&tx_, 44150.0f);
    OxTx_getFrame_fxp(&tx_, &out_);
    const OxTx before = tx_;

    ox::test::LogCapture log;
    OxTx_prepareFrame_fxp(&tx_, &tx_.frameGrid);
    ASSERT_EQ(tx_.frameGrid.rows, 35);
    ASSERT_EQ(tx_.frameGrid.cols, 365);
    EXPECT_EQ(tx_.chunkId, 79u);
    EXPECT_EQ(tx_.headerFlags, 1);
    EXPECT_EQ(std::memcmp(&tx_.interpolator, &before.interpolator, sizeof before.interpolator), 0);
    EXPECT_EQ(std::memcmp(tx_.firState, before.firState, sizeof before.firState), 0);
    EXPECT_EQ(std::memcmp(tx_.windowTail, before.windowTail, sizeof before.windowTail), 0);
    EXPECT_EQ(std::memcmp(tx_.windowContinuation, before.windowContinuation, sizeof before.windowContinuation), 0);

    // The grid is that of chunkId 78 with flags 1.
    OxTx shadow = before;
    shadow.headerFlags = 1;
    const ox::test::FrameBits bits(shadow);
    cmat16 grid;
    cmat16_init(&grid);
    cmat16_set_size(&grid, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
    fillFrameBuffer_fxp(&bits.chunk, &bits.header, &grid);
    EXPECT_EQ(std::memcmp(grid.data, tx_.frameGrid.data, sizeof(cplx16) * 35 * 365), 0);
    cmat16_free(&grid);

    ASSERT_EQ(log.lines().size(), 2u);
    const char *steps[] = {"getChunk", "getHeader"};
    for (size_t i = 0; i < 2; ++i) {
        const ox::test::LogLine &line = log.lines()[i];
        EXPECT_EQ(line.prio, 6);
        EXPECT_EQ(line.tag, "ox_debug");
        EXPECT_EQ(ox::test::timingStep(line.text), steps[i]) << line.text;
    }
}

TEST_F(FrameTest, NullArgumentsDoNothing)
{
    const OxTx before = tx_;
    OxTx_getFrame_fxp(nullptr, &out_);
    OxTx_getFrame_fxp(&tx_, nullptr);
    OxTx_prepareFrame_fxp(nullptr, &tx_.frameGrid);
    OxTx_prepareFrame_fxp(&tx_, nullptr);
    EXPECT_EQ(out_.length, 0);
    EXPECT_EQ(tx_.chunkId, before.chunkId);
    EXPECT_EQ(tx_.frameGrid.count, 0);
}

}  // namespace
