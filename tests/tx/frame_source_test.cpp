// The masked frame source: plain frames without music, masked frames with
// the music mixed after the transmit filter, the music consumed frame by
// frame, the timing lines, the resampled path and the masked symbol.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "log_capture.h"
#include "music_wav.h"
#include "ox/frame.h"
#include "ox/modem.h"
#include "ox/psycho.h"
#include "psycho/music_source.h"
#include "support/alloc_fault.h"
#include "transmitter.h"

namespace {

struct Samples {
    vec16 v;
    Samples() { vec16_init(&v); }
    ~Samples() { vec16_free(&v); }
    std::vector<int16_t> copy() const { return {v.data, v.data + v.length}; }
};

// Tones and noise, 32000-Hz mono WAV, `seconds` long.
std::string writeMusic(const std::string &path, double seconds)
{
    const auto n = static_cast<uint32_t>(seconds * 32000);
    std::vector<int16_t> x;
    x.reserve(n);
    uint32_t seed = 1;
    for (uint32_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const double noise = (static_cast<double>((seed >> 8) & 0xFFFF) - 32768.0) / 32768.0;
        const double t = i / 32000.0;
        const double v = 6000 * std::sin(2 * std::numbers::pi * 330 * t) +
                         3000 * std::sin(2 * std::numbers::pi * 5000 * t) + 1500 * noise;
        x.push_back(static_cast<int16_t>(std::lround(v)));
    }
    return ox::test::writeMusicWav(path, x);
}

class FrameSource : public testing::Test {
protected:
    std::string path_ = testing::TempDir() + "frame_source_" + std::to_string(getpid()) + ".wav";
    OxTx a_;
    OxTx b_;
    void SetUp() override
    {
        ASSERT_GT(ox::test::openWithMessage(&a_, "masked frames"), 0);
        ASSERT_GT(ox::test::openWithMessage(&b_, "masked frames"), 0);
    }
    void TearDown() override
    {
        deinitPsycho();
        OxTx_close(&a_);
        OxTx_close(&b_);
        std::remove(path_.c_str());
    }
};

TEST_F(FrameSource, WithoutMusicGivesThePlainFrame)
{
    Samples plain;
    Samples framed;
    for (int f = 0; f < 2; ++f) {
        OxTx_getFrame_fxp(&a_, &plain.v);
        EXPECT_EQ(getFrame(&b_, &framed.v), OX_FRAME_LENGTH);
        ASSERT_EQ(framed.copy(), plain.copy()) << f;
    }
    PsychoParams noMusic{nullptr, nullptr, 0, 34};
    OxTx_getFrame_fxp(&a_, &plain.v);
    EXPECT_EQ(getBlock(&b_, &framed.v, &noMusic, 5, nullptr), OX_FRAME_LENGTH);
    EXPECT_EQ(framed.copy(), plain.copy());
}

// The music goes in after the transmit filter: the frame at volume 10 minus
// the frame at volume 0 is the filtered music times 65530 / 65536.
TEST_F(FrameSource, MusicIsMixedAfterTheTransmitFilter)
{
    writeMusic(path_, 12.0);
    ASSERT_EQ(initPsycho(path_.c_str(), 4, 0), 1);
    MusicSource &m = ox::psycho::musicSource();
    std::vector<int16_t> music(m.samples.data, m.samples.data + OX_FRAME_LENGTH);
    Samples quiet;
    EXPECT_EQ(getFrame(&a_, &quiet.v), OX_FRAME_LENGTH);
    EXPECT_EQ(m.readPos, static_cast<uint32_t>(OX_FRAME_LENGTH));
    EXPECT_EQ(a_.headerFlags & OX_HEADER_FLAG_FRAME_KIND, OX_HEADER_FLAG_FRAME_KIND);

    ASSERT_EQ(initPsycho(path_.c_str(), 4, 10), 1);
    Samples loud;
    EXPECT_EQ(getFrame(&b_, &loud.v), OX_FRAME_LENGTH);

    int16_t state[OX_MUSIC_FILTER_TAPS] = {};
    Samples filtered;
    vec16_set_length(&filtered.v, OX_FRAME_LENGTH);
    firWav_fxp(music.data(), &filtered.v, OX_FRAME_LENGTH, OX_MUSIC_FILTER_TAPS, musicFilterCoef[4], state);
    int clipped = 0;
    for (int k = 0; k < OX_FRAME_LENGTH; ++k) {
        const int32_t want = quiet.v.data[k] + ((filtered.v.data[k] * 65530) >> 16);
        if (want > 32767 || want < -32768) {
            ++clipped;
            continue;
        }
        ASSERT_EQ(loud.v.data[k], want) << k;
    }
    EXPECT_LT(clipped, 100);
}

// Frames 1 to 3 use the first fill; the refill comes before frame 4, and
// so on every third frame; the frame counter advances once per frame.
TEST_F(FrameSource, ConsumesOneFrameOfMusicPerFrame)
{
    writeMusic(path_, 12.0);
    ASSERT_EQ(initPsycho(path_.c_str(), 2, 5), 1);
    MusicSource &m = ox::psycho::musicSource();
    Samples out;
    const uint32_t want[7] = {44310, 88620, 132930, 44310, 88620, 132930, 44310};
    for (int f = 0; f < 7; ++f) {
        const uint32_t id = a_.chunkId;
        ASSERT_EQ(getFrame(&a_, &out.v), OX_FRAME_LENGTH);
        EXPECT_EQ(out.v.length, OX_FRAME_LENGTH);
        EXPECT_EQ(m.readPos, want[f]) << f;
        EXPECT_EQ(a_.chunkId, id + 1);
    }
}

TEST_F(FrameSource, TimingLinesOfTheMaskedFrame)
{
    writeMusic(path_, 12.0);
    ASSERT_EQ(initPsycho(path_.c_str(), 2, 5), 1);
    Samples out;
    ox::test::LogCapture log;
    getFrame(&a_, &out.v);
    std::vector<std::string> steps;
    for (const auto &line : log.lines()) {
        const std::string step = ox::test::timingStep(line.text);
        if (!step.empty()) {
            EXPECT_EQ(line.tag, "ox_debug");
            steps.push_back(step);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"getChunk", "getHeader", "modulateFrame", "FIR"}));

    // Resampled: the music goes in before the interpolator; no transmit filter.
    ASSERT_EQ(OxTx_setFrequency(&b_, 44000), 1);
    log.clear();
    getFrame(&b_, &out.v);
    steps.clear();
    for (const auto &line : log.lines()) {
        const std::string step = ox::test::timingStep(line.text);
        if (!step.empty()) {
            steps.push_back(step);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"getChunk", "getHeader", "modulateFrame", "Interpolator"}));
    EXPECT_GT(out.v.length, OX_FRAME_LENGTH);
}

// The masked symbol with the carrier weights as its mask and volume 0 is
// the plain symbol.
TEST_F(FrameSource, MaskedSymbolWithWeightMaskIsThePlainSymbol)
{
    OxTx_prepareFrame_fxp(&a_, &a_.frameGrid);
    OxTx_prepareFrame_fxp(&b_, &b_.frameGrid);
    mat16 mask;
    mat16_init(&mask);
    mat16_set_size(&mask, 1, OX_CARRIERS);
    for (int c = 0; c < OX_CARRIERS; ++c) {
        mask.data[c] = weightVector_fxp[c];
    }
    const std::vector<int16_t> music(OX_SYMBOL_LENGTH, 1000);
    int16_t state[OX_MUSIC_FILTER_TAPS] = {};
    Samples plain;
    Samples masked;
    for (const int s : {0, 1, 17}) {
        OxTx_getSymbol_fxp(&a_, s, &plain.v);
        OxTx_getSymbolWithMask_fxp(&b_, s, &masked.v, &mask, 0, music.data(), 3, 0, state);
        ASSERT_EQ(masked.v.length, OX_SYMBOL_LENGTH);
        EXPECT_EQ(masked.copy(), plain.copy()) << s;
    }
    mat16_free(&mask);
    OxTx_getSymbolWithMask_fxp(&b_, 0, &masked.v, nullptr, 0, music.data(), 3, 0, state);
    EXPECT_EQ(masked.v.length, 0);  // no mask: nothing made
}

// Memory running out in a masked frame: the output is empty, the frame
// counter, the music position and the signal state stay, and the same call
// with memory back gives the frame a run without failures gives.
TEST_F(FrameSource, AllocationFailureLeavesEverythingAsItWas)
{
    writeMusic(path_, 12.0);
    for (const float rate : {44100.0f, 44000.0f}) {
        ASSERT_EQ(initPsycho(path_.c_str(), 3, 6), 1);
        OxTx ref;
        OxTx tx;
        ASSERT_GT(ox::test::openWithMessage(&ref, "masked frames"), 0);
        ASSERT_GT(ox::test::openWithMessage(&tx, "masked frames"), 0);
        if (rate != 44100.0f) {
            OxTx_setFrequency(&ref, rate);
            OxTx_setFrequency(&tx, rate);
        }
        // The reference frames, from a source that never fails.
        std::vector<std::vector<int16_t>> want;
        Samples out;
        for (int f = 0; f < 2; ++f) {
            getFrame(&ref, &out.v);
            want.push_back(out.copy());
        }
        ASSERT_EQ(initPsycho(path_.c_str(), 3, 6), 1);
        MusicSource &m = ox::psycho::musicSource();
        int refusedRuns = 0;
        for (int n = 0; n < 200; ++n) {
            const uint32_t id = tx.chunkId;
            const uint32_t readPos = m.readPos;
            ox::failAllocationsAfter(n);
            const int r = getFrame(&tx, &out.v);
            const int refused = ox::refusedAllocations();
            ox::failAllocationsAfter(-1);
            if (refused == 0) {
                EXPECT_EQ(r, OX_FRAME_LENGTH);
                break;
            }
            ++refusedRuns;
            EXPECT_EQ(r, 0) << n;
            EXPECT_EQ(out.v.length, 0) << n;
            EXPECT_EQ(tx.chunkId, id) << n;
            EXPECT_EQ(m.readPos, readPos) << n;
        }
        if (rate == 44100.0f) {
            // Its output vector already sized, a masked frame takes no heap:
            // there is no allocation to refuse.
            EXPECT_EQ(refusedRuns, 0);
        } else {
            EXPECT_GT(refusedRuns, 0);
        }
        EXPECT_EQ(out.copy(), want[0]) << rate;
        getFrame(&tx, &out.v);
        EXPECT_EQ(out.copy(), want[1]) << rate;
        OxTx_close(&ref);
        OxTx_close(&tx);
        deinitPsycho();
    }
}

}  // namespace
