// Round trips through the reference receiver, noise-free: the message comes
// back from the carrier grids of the frames, from the frame path's audio
// (window and transmit filter included) and from the symbol path's audio,
// whatever frame the receiver starts listening at. A soft decoder forgives a
// few wrong cells, so each clean frame is also held to none: every chunk
// cell comes out with the sign of its bit, and the header's hard decisions
// are an exact codeword for the strict decoder of reference.h (its own code,
// CRC and tables' inverses, not the library's).
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "assembler.h"
#include "demod.h"
#include "ox/ox.h"
#include "ox_rx/receiver.h"
#include "reference.h"

namespace oxrx::detail {
namespace {

enum class Via { Grid, FrameAudio, SymbolAudio };

struct RoundTripCase {
    const char *name;
    Via via;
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

// The first sample of a frame's sync body after its start: the prefix, the
// window's delay and, in the frame path, the transmit filter's.
std::size_t bodyOffset(Via via)
{
    return OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + (via == Via::FrameAudio ? OX_FIR_DELAY : 0);
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {
protected:
    void SetUp() override
    {
        std::memset(&tx_, 0, sizeof tx_);
        OxTx_open(&tx_);
        tx_.interpolator.ratio = OX_RATIO_ONE;
        bvec_init(&bits_);
        vec16_init(&out_);
        cmat16_init(&grid_);
        bvec container;
        bvec_init(&container);
        const std::string &m = GetParam().message;
        const int L = packMessage(reinterpret_cast<const uint8_t *>(m.data()), static_cast<uint32_t>(m.size()),
                                  OX_OBJECT_MESSAGE, &container, OX_PACK_PLAIN);
        K_ = L > 0 ? OxTx_encodeContainer(&tx_, &container, L) : -1;
        bvec_free(&container);
        tx_.chunkId = GetParam().firstChunk;
    }
    void TearDown() override
    {
        cmat16_free(&grid_);
        vec16_free(&out_);
        bvec_free(&bits_);
        OxTx_close(&tx_);
    }

    // Makes the next frame: its chunk bits into chunk_, its cells into grid_
    // (Grid) or its samples onto the end of recording_.
    void nextFrame(Via via)
    {
        OxTx_getChunk(&tx_, &bits_);
        chunk_.assign(bits_.data, bits_.data + bits_.length);
        if (via == Via::FrameAudio) {
            OxTx_getFrame_fxp(&tx_, &out_);
            recording_.insert(recording_.end(), out_.data, out_.data + out_.length);
            return;
        }
        OxTx_prepareFrame_fxp(&tx_, &tx_.frameGrid);
        cmat16_copy(&tx_.frameGrid, &grid_);
        if (via == Via::SymbolAudio) {
            for (int s = 0; s < OX_SYMBOLS_PER_FRAME; ++s) {
                OxTx_getSymbol_fxp(&tx_, s, &out_);
                recording_.insert(recording_.end(), out_.data, out_.data + out_.length);
            }
        }
    }

    // A clean frame's soft values, held to no error at all.
    void expectNoWrongCell(const FrameDemod &demod, const Header &h, uint32_t chunkId)
    {
        EXPECT_EQ(h.chunkId(), chunkId);
        EXPECT_EQ(h.hash(), tx_.containerHash);
        EXPECT_EQ(h.units() * uint32_t{OX_HEADER_UNIT_BITS}, static_cast<uint32_t>(K_));
        std::vector<uint8_t> hard;
        for (double v : demod.header()) {
            hard.push_back(v < 0 ? 1 : 0);
        }
        const ox::test::ref::HeaderDecode strict = ox::test::ref::decodeHeader(hard);
        EXPECT_TRUE(strict.repetitionsAgree && strict.codeword && strict.tailZero && strict.crcOk)
            << "header of chunk " << chunkId;
        EXPECT_EQ(strict.bytes, h.bytes);
        ASSERT_EQ(chunk_.size(), demod.chunk().size());
        int wrong = 0;
        for (std::size_t q = 0; q < chunk_.size(); ++q) {
            wrong += (demod.chunk()[q] < 0) != (chunk_[q] != 0);
        }
        EXPECT_EQ(wrong, 0) << "chunk cells of chunk " << chunkId;
    }

    OxTx tx_;
    int K_ = 0;
    bvec bits_;
    vec16 out_;
    cmat16 grid_;
    std::vector<uint8_t> chunk_;
    std::vector<float> recording_;
};

TEST_P(RoundTrip, MessageComesBack)
{
    const RoundTripCase &rc = GetParam();
    ASSERT_GT(K_, 0);
    // ceil(K / OX_CHUNK_WINDOW) frames carry every systematic bit once;
    // across the counter's wrap the windows restart at 0, so a receiver
    // listening there may need more.
    const int natural = (K_ + OX_CHUNK_WINDOW - 1) / OX_CHUNK_WINDOW;
    const bool wraps = rc.firstChunk + static_cast<uint32_t>(natural) > OX_CHUNK_ID_PERIOD;
    const Config config;
    Result result;
    Assembler assembler(config, &result);
    FrameDemod demod;
    int f = 0;
    for (; f < 3 * natural && result.objects.empty(); ++f) {
        const uint32_t id = (rc.firstChunk + static_cast<uint32_t>(f)) % OX_CHUNK_ID_PERIOD;
        nextFrame(rc.via);
        const Path path = rc.via == Via::SymbolAudio ? Path::Symbol : Path::Frame;
        if (rc.via == Via::Grid) {
            demod.demodulateGrid(grid_.data);
        } else {
            ASSERT_TRUE(demod.load(recording_.data(), recording_.size(),
                                   std::size_t{OX_FRAME_LENGTH} * static_cast<std::size_t>(f) + bodyOffset(rc.via)));
            demod.demodulate(path);
        }
        Header h;
        ASSERT_TRUE(decodeHeader(demod.header(), &h)) << "frame " << f;
        expectNoWrongCell(demod, h, id);
        ASSERT_TRUE(assembler.wants(h));
        assembler.take(h, demod.chunk());
    }
    assembler.finish();
    ASSERT_EQ(result.status, Status::Delivered) << f << " frames";
    ASSERT_EQ(result.objects.size(), 1u);
    const Object &o = result.objects[0];
    EXPECT_EQ(std::string(o.data.begin(), o.data.end()), rc.message);
    EXPECT_EQ(o.framesUsed, f);
    if (!wraps) {
        EXPECT_LE(f, natural);
    }

    // The recording as a whole, found by the receiver's own synchronisation.
    if (rc.via != Via::Grid) {
        const Result all = receive(recording_.data(), recording_.size(), Config{});
        ASSERT_EQ(all.status, Status::Delivered);
        ASSERT_EQ(all.objects.size(), 1u);
        EXPECT_EQ(std::string(all.objects[0].data.begin(), all.objects[0].data.end()), rc.message);
        EXPECT_EQ(all.stats.headersDecoded, f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RoundTrip,
    ::testing::Values(RoundTripCase{"GridShort", Via::Grid, "Hello", 0},
                      RoundTripCase{"GridAcrossTheCounterWrap", Via::Grid, longMessage(), 16381},
                      RoundTripCase{"FrameAudioShort", Via::FrameAudio, "Hello", 0},
                      RoundTripCase{"FrameAudioThreeKilobytes", Via::FrameAudio, longMessage(), 7},
                      RoundTripCase{"SymbolAudio", Via::SymbolAudio, "symbol by symbol, over the air", 3}),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) { return info.param.name; });

}  // namespace
}  // namespace oxrx::detail
