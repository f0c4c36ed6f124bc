// The receiver's stages against the transmitter's own outputs: the chunk
// positions against the chunk bits, the soft values against the cells.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container.h"
#include "ox/ox.h"
#include "demod.h"

namespace oxrx::detail {
namespace {

class Encoded : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&tx_, 0, sizeof tx_);
        OxTx_open(&tx_);
        tx_.interpolator.ratio = OX_RATIO_ONE;
        bvec container;
        bvec_init(&container);
        const std::string text(300, 'x');
        const int L = packMessage(reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()), 2,
                                  &container, OX_PACK_PLAIN);
        K_ = OxTx_encodeContainer(&tx_, &container, L);
        bvec_free(&container);
    }
    void TearDown() override { OxTx_close(&tx_); }
    OxTx tx_;
    int K_ = 0;
};

TEST_F(Encoded, ChunkPositionsName_theCodedBitsOfEveryChunkBit)
{
    ASSERT_GT(K_, 0);
    bvec chunk;
    bvec_init(&chunk);
    std::vector<uint32_t> positions;
    for (uint32_t id : {0u, 1u, 7u, 16383u}) {
        tx_.chunkId = id;
        OxTx_getChunk(&tx_, &chunk);
        chunkPositions(static_cast<uint32_t>(K_), id, &positions);
        ASSERT_EQ(chunk.length, OX_CHUNK_BITS);
        int wrong = 0;
        for (int q = 0; q < OX_CHUNK_BITS; ++q) {
            ASSERT_LT(positions[q], 3u * static_cast<uint32_t>(K_));
            wrong += (chunk.data[q] != 0) != (tx_.codedBits.data[positions[q]] != 0);
        }
        EXPECT_EQ(wrong, 0) << "chunk " << id;
    }
    bvec_free(&chunk);
}

TEST_F(Encoded, SoftValuesOfACleanFrameHaveTheSignsOfItsBits)
{
    ASSERT_GT(K_, 0);
    tx_.chunkId = 5;
    bvec chunk;
    bvec_init(&chunk);
    OxTx_getChunk(&tx_, &chunk);
    vec16 frame;
    vec16_init(&frame);
    // Two frames: the body of the second starts at a known place.
    OxTx_getFrame_fxp(&tx_, &frame);
    std::vector<float> x(frame.data, frame.data + frame.length);
    OxTx_getFrame_fxp(&tx_, &frame);
    x.insert(x.end(), frame.data, frame.data + frame.length);
    const std::size_t body = OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY;
    FrameDemod demod;
    ASSERT_TRUE(demod.load(x.data(), x.size(), body));
    demod.demodulate(Path::Frame);
    int wrong = 0;
    for (int q = 0; q < OX_CHUNK_BITS; ++q) {
        wrong += (demod.chunk()[q] < 0) != (chunk.data[q] != 0);
    }
    EXPECT_EQ(wrong, 0);
    Header h;
    ASSERT_TRUE(decodeHeader(demod.header(), &h));
    EXPECT_EQ(h.chunkId(), 5u);
    EXPECT_EQ(h.units() * OX_HEADER_UNIT_BITS, static_cast<uint32_t>(K_));
    // The sync correlation peaks at the body of each frame's sync symbol.
    const std::vector<float> corr = syncCorrelation(x.data(), x.size());
    std::size_t best = 0;
    for (std::size_t t = 0; t < OX_FRAME_LENGTH; ++t) {
        best = corr[t] > corr[best] ? t : best;
    }
    EXPECT_EQ(best, body);
    vec16_free(&frame);
    bvec_free(&chunk);
}

}  // namespace
}  // namespace oxrx::detail

namespace oxrx::detail {
namespace {
// One clean frame of a short container holds every coded bit: it decodes.
TEST_F(Encoded, OneCleanFrameDecodesTheContainer)
{
    vec16 frame;
    vec16_init(&frame);
    OxTx_getFrame_fxp(&tx_, &frame);
    std::vector<float> x(frame.data, frame.data + frame.length);
    OxTx_getFrame_fxp(&tx_, &frame);
    x.insert(x.end(), frame.data, frame.data + frame.length);
    const std::size_t body = OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY;
    FrameDemod demod;
    ASSERT_TRUE(demod.load(x.data(), x.size(), body));
    demod.demodulate(Path::Frame);
    Header h;
    ASSERT_TRUE(decodeHeader(demod.header(), &h));
    Container c(h);
    c.add(h, demod.chunk());
    int wrong = 0;
    int zero = 0;
    for (int i = 0; i < 3 * K_; ++i) {
        zero += c.soft()[i] == 0;
        wrong += c.soft()[i] != 0 && (c.soft()[i] < 0) != (tx_.codedBits.data[i] != 0);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(zero, 0);
    ASSERT_TRUE(c.ready());
    ASSERT_TRUE(c.attempt(10, 2867));
    ASSERT_EQ(c.bytes().size(), static_cast<std::size_t>(K_ / 8));
    vec16_free(&frame);
}

}  // namespace
}  // namespace oxrx::detail
