// Round trips through the noise-free test receiver: the message comes back
// from the carrier grids of the frames, from the frame path's audio (window
// and transmit filter included) and from the symbol path's audio, whatever
// frame the receiver starts listening at.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ox/modem.h"
#include "receiver.h"
#include "transmitter.h"

namespace {

enum class Source { Grid, FrameAudio, SymbolAudio };

struct RoundTripCase {
    const char *name;
    Source source;
    std::string message;
    uint32_t firstChunk;
};

void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

std::string longMessage()
{
    std::string s;
    for (int i = 0; s.size() < 3000; ++i) {
        s += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog. ";
    }
    return s;
}

class ReceiverRoundTrip : public testing::TestWithParam<RoundTripCase> {
protected:
    void SetUp() override
    {
        cmat16_init(&grid_);
        vec16_init(&out_);
    }
    void TearDown() override
    {
        cmat16_free(&grid_);
        vec16_free(&out_);
        OxTx_close(&tx_);
    }

    // The next frame as the receiver sees it.
    void nextFrame(Source source)
    {
        std::vector<int16_t> audio;
        switch (source) {
        case Source::Grid:
            OxTx_prepareFrame_fxp(&tx_, &tx_.frameGrid);
            cmat16_copy(&tx_.frameGrid, &grid_);
            return;
        case Source::FrameAudio:
            OxTx_getFrame_fxp(&tx_, &out_);
            audio.assign(out_.data, out_.data + out_.length);
            break;
        case Source::SymbolAudio:
            OxTx_prepareFrame_fxp(&tx_, &tx_.frameGrid);
            for (int s = 0; s < OX_SYMBOLS_PER_FRAME; ++s) {
                OxTx_getSymbol_fxp(&tx_, s, &out_);
                audio.insert(audio.end(), out_.data, out_.data + out_.length);
            }
            break;
        }
        ASSERT_EQ(audio.size(), size_t{OX_FRAME_LENGTH});
        ox::test::demodulateFrame(
            audio.data(), source == Source::FrameAudio ? ox::test::SignalPath::Frame : ox::test::SignalPath::Symbol,
            &grid_);
    }

    OxTx tx_{};
    cmat16 grid_;
    vec16 out_;
};

TEST_P(ReceiverRoundTrip, MessageComesBack)
{
    const RoundTripCase &rc = GetParam();
    const int K = ox::test::openWithMessage(&tx_, rc.message.c_str());
    ASSERT_GT(K, 0);
    tx_.chunkId = rc.firstChunk;

    // The chunk windows of ceil(K / OX_CHUNK_WINDOW) consecutive frames
    // cover the systematic stream; across the counter's wrap the windows
    // restart at 0, so a receiver listening there may need a few frames more.
    ox::test::Receiver rx;
    const int frames = (K + OX_CHUNK_WINDOW - 1) / OX_CHUNK_WINDOW;
    int f = 0;
    for (; f < 3 * frames && !rx.complete(); ++f) {
        nextFrame(rc.source);
        ASSERT_TRUE(rx.addFrame(grid_)) << "frame " << f << " is refused (header or chunk)";
        EXPECT_EQ(rx.headers().back().chunkId(), (rc.firstChunk + f) % OX_CHUNK_ID_PERIOD);
        EXPECT_EQ(rx.headers().back().hash(), tx_.containerHash);
    }
    if (rc.firstChunk + frames <= OX_CHUNK_ID_PERIOD) {
        EXPECT_EQ(f, frames);
    }
    ASSERT_TRUE(rx.complete());
    EXPECT_EQ(rx.message(), rc.message);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ReceiverRoundTrip,
    testing::Values(RoundTripCase{"GridShort", Source::Grid, "Hello", 0},
                    RoundTripCase{"GridAcrossTheCounterWrap", Source::Grid, longMessage(), 16381},
                    RoundTripCase{"FrameAudioShort", Source::FrameAudio, "Hello", 0},
                    RoundTripCase{"FrameAudioThreeKilobytes", Source::FrameAudio, longMessage(), 7},
                    RoundTripCase{"SymbolAudio", Source::SymbolAudio, "symbol by symbol, over the air", 3}),
    [](const testing::TestParamInfo<RoundTripCase> &info) { return info.param.name; });

}  // namespace
