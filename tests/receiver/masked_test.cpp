// Masked transmissions (the carriers under music, their levels moving from
// symbol to symbol with it) through the streaming receiver: synthesised
// chords, drums and both, at the lowest, a middle and the highest psycho
// level, noise-free and through white noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "demod.h"
#include "music_synth.h"
#include "ox/ox.h"
#include "ox_rx/stream.h"
#include "signal_source.h"
#include "stream_run.h"

namespace oxrx::test {
namespace {

// The objects of a recording pushed in buffers of 4096 behind some silence.
std::vector<Object> streamed(const std::vector<float> &signal)
{
    std::vector<float> x(3000, 0.0f);
    x.insert(x.end(), signal.begin(), signal.end());
    x.insert(x.end(), 5000, 0.0f);
    Stream rx;
    return streamObjects(rx, x);
}

const std::string kText = pattern(100, 41);

struct Case {
    Track track;
    int level;
};

std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    return std::string(trackName(info.param.track)) + "Level" + std::to_string(info.param.level);
}

class UnderMusic : public ::testing::TestWithParam<Case> {};

// Four frames sent (the bound is eight); one suffices when every cell is
// weighed by its own symbol's noise and level.
TEST_P(UnderMusic, ATextArrivesByteForByteWithoutNoise)
{
    const Case &c = GetParam();
    const std::vector<float> x = transmitMasked(
        MaskedSource{.text = kText, .track = c.track, .level = c.level, .volume = 5, .frames = 4, .seed = 3});
    ASSERT_EQ(x.size(), std::size_t{4} * OX_FRAME_LENGTH);
    const std::vector<Object> objects = streamed(x);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(std::string(objects[0].data.begin(), objects[0].data.end()), kText);
    EXPECT_EQ(objects[0].framesUsed, 1);
}

INSTANTIATE_TEST_SUITE_P(Masked, UnderMusic,
                         ::testing::Values(Case{Track::Chords, 0}, Case{Track::Chords, 3}, Case{Track::Chords, 7},
                                           Case{Track::Drums, 0}, Case{Track::Drums, 3}, Case{Track::Drums, 7},
                                           Case{Track::Both, 0}, Case{Track::Both, 3}, Case{Track::Both, 7}),
                         caseName);

// Level 3 at 3 dB (the carriers' in-band power over the noise's), 3 dB
// above the lowest the receiver reaches, from the eight frames sent.
class UnderMusicAndNoise : public ::testing::TestWithParam<Track> {};

TEST_P(UnderMusicAndNoise, ATextArrivesAtThreeDecibels)
{
    const std::vector<float> x = transmitMasked(
        MaskedSource{.text = kText, .track = GetParam(), .level = 3, .volume = 5, .frames = 8, .seed = 5}, 3.0, 11);
    ASSERT_FALSE(x.empty());
    const std::vector<Object> objects = streamed(x);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(std::string(objects[0].data.begin(), objects[0].data.end()), kText);
}

INSTANTIATE_TEST_SUITE_P(Masked, UnderMusicAndNoise, ::testing::Values(Track::Chords, Track::Drums, Track::Both),
                         [](const ::testing::TestParamInfo<Track> &info) { return std::string(trackName(info.param)); });

// One masked frame under the drums at 20 dB, cell by cell against the
// library's own mask of it and the frame's chunk bits, with one symbol
// silenced (as the mask silences carriers under a quiet stretch): that
// symbol's cells are erasures, not confident guesses, and the loud cells
// (well above the noise and the music) carry the signs of their bits.
TEST(MaskedFrame, ASilencedSymbolIsAnErasureAndKeptCellsHaveTheirSigns)
{
    constexpr int kLevel = 3;
    constexpr int kSilent = 20;
    MaskedSource source{.text = kText, .track = Track::Drums, .level = kLevel, .volume = 5, .frames = 2, .seed = 3};
    std::vector<float> signal = transmitMasked(source);
    source.volume = 0;
    std::vector<float> carriers = transmitMasked(source);
    ASSERT_EQ(signal.size(), std::size_t{2} * OX_FRAME_LENGTH);
    const std::size_t body = OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY;
    const std::size_t from = body + std::size_t{OX_SYMBOL_LENGTH} * kSilent - OX_PREFIX_LENGTH;
    for (std::size_t i = from; i < from + OX_SYMBOL_LENGTH; ++i) {
        signal[i] *= 1e-4f;
        carriers[i] *= 1e-4f;
    }
    const std::vector<float> x = withCarrierNoise(signal, carriers, 20.0, 17);

    // The mask of the first frame, from the same music.
    std::vector<int16_t> music = synthesize(source.track, std::size_t{OX_FRAME_LENGTH} * 2, source.seed);
    mat16 mask;
    mat16_init(&mask);
    mat16_set_size(&mask, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
    ASSERT_NE(mask.data, nullptr);
    PsychoParams params{&mask, music.data(), kLevel, OX_SYMBOLS_PER_FRAME - 1};
    calculateGlobalMask_fxp(&params);
    // The chunk bits of that frame (chunk 0 of the same container).
    OxTx tx;
    std::memset(&tx, 0, sizeof tx);
    OxTx_open(&tx);
    bvec container;
    bvec_init(&container);
    const int n = packMessage(reinterpret_cast<const uint8_t *>(kText.data()), static_cast<uint32_t>(kText.size()), 2,
                              &container, OX_PACK_PLAIN);
    ASSERT_GT(OxTx_encodeContainer(&tx, &container, n), 0);
    bvec chunk;
    bvec_init(&chunk);
    tx.chunkId = 0;
    OxTx_getChunk(&tx, &chunk);
    ASSERT_EQ(chunk.length, OX_CHUNK_BITS);

    detail::FrameDemod demod;
    ASSERT_TRUE(demod.load(x.data(), x.size(), body));
    demod.demodulate(detail::Path::Frame);
    // The chunk cells in order: symbol by symbol, carrier by carrier, one
    // value on the even carriers that are no pilot or header cell, two on
    // the odd ones.
    int kept = 0;
    int wrong = 0;
    double keptMean = 0.0;
    double silentMax = 0.0;
    const int16_t loudest = *std::max_element(mask.data, mask.data + OX_SYMBOLS_PER_FRAME * OX_CARRIERS);
    int q = 0;
    for (int s = 1; s < OX_SYMBOLS_PER_FRAME; ++s) {
        for (int c = 0; c < OX_CARRIERS; ++c) {
            const int values = c % 2 == 1 ? 2 : (isPilotPos(s, c) != 0 || isHeaderPos(s, c) != 0 ? 0 : 1);
            for (int v = 0; v < values; ++v, ++q) {
                const double soft = demod.chunk()[q];
                if (s == kSilent) {
                    silentMax = std::max(silentMax, std::abs(soft));
                } else if (c >= OX_CARRIERS / 2 && mask.data[s + c * mask.rows] >= loudest / 8) {
                    ++kept;
                    keptMean += std::abs(soft);
                    wrong += (soft < 0) != (chunk.data[q] != 0);
                }
            }
        }
    }
    ASSERT_EQ(q, OX_CHUNK_BITS);
    ASSERT_GT(kept, 200);
    keptMean /= kept;
    EXPECT_LT(silentMax, 0.05 * keptMean);
    EXPECT_LE(wrong, kept / 200) << "of " << kept;
    bvec_free(&chunk);
    bvec_free(&container);
    OxTx_close(&tx);
    mat16_free(&mask);
}

}  // namespace
}  // namespace oxrx::test
