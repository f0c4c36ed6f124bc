// ox/protocol.h is enough to build a receiver: its numbers agree with each
// other, the header tables are what the documented draw from their seed
// gives, and the chunk positions and the carrier phase sequence that a
// receiver computes from the header alone are those the library uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "reference.h"
#include "transmitter.h"

namespace {

// The numbers that follow from others.
static_assert(OX_SYMBOL_LENGTH == OX_PREFIX_LENGTH + OX_FFT_SIZE + OX_SUFFIX_LENGTH);
static_assert(OX_FRAME_LENGTH == OX_SYMBOLS_PER_FRAME * OX_SYMBOL_LENGTH);
static_assert(OX_FIRST_BIN + OX_CARRIERS <= OX_HALF_SPECTRUM);
static_assert(OX_CHUNK_BITS == 3 * OX_CHUNK_WINDOW + OX_CHUNK_RANDOM_SYSTEMATIC + 2 * OX_CHUNK_RANDOM_PARITY);
static_assert(OX_HEADER_BITS == OX_HEADER_CODED_BITS * OX_HEADER_REPETITIONS);
static_assert(OX_HEADER_CODED_BITS == 4 * OX_HEADER_ENCODER_INPUT);
static_assert(OX_HEADER_SENT_BITS == 2 * OX_HEADER_HALF);
static_assert(OX_HEADER_SENT_BITS + OX_HEADER_SKIPPED_BITS == 8 * OX_HEADER_BYTES);
static_assert(OX_HEADER_BITS == OX_HEADER_SYMBOLS * OX_HEADER_CARRIERS);
static_assert(OX_CHUNK_ID_PERIOD == 1 << 14);  // the 14 chunk bits of the header
static_assert((OX_PHASE_FACTORS & (OX_PHASE_FACTORS - 1)) == 0);
static_assert(OX_FIR_DELAY * 2 + 1 == OX_FIR_TAPS);
static_assert(OX_WINDOW_PRE_EXTENSION + OX_WINDOW_LENGTH == OX_FFT_SIZE);
static_assert(OX_WINDOW_CONTINUATION + OX_WINDOW_LENGTH <= OX_SYMBOL_LENGTH - OX_SUFFIX_LENGTH);

template <int N>
void expectPermutation(const int (&t)[N])
{
    std::vector<int> sorted(t, t + N);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < N; ++i) {
        ASSERT_EQ(sorted[i], i) << "not a permutation of 0.." << N - 1;
    }
    int fixed = 0;
    for (int i = 0; i < N; ++i) {
        fixed += t[i] == i ? 1 : 0;
    }
    EXPECT_LT(fixed, N / 4) << "too close to the identity";
}

TEST(HeaderTables, ArePermutations)
{
    expectPermutation(headerPreInt);
    expectPermutation(headerInt);
}

// The tables of protocol.h (and the library's exported copies) come out of
// the documented draw, computed without the library's generator.
TEST(HeaderTables, AreReproducedByTheDocumentedDraw)
{
    ox::test::ref::Generator g(OX_HEADER_TABLE_SEED);
    const std::vector<int32_t> pre = ox::test::ref::permutation(g, OX_HEADER_HALF);
    const std::vector<int32_t> inter = ox::test::ref::permutation(g, OX_HEADER_CODED_BITS);
    uint8_t scram[OX_HEADER_BYTES];
    for (uint8_t &b : scram) {
        b = static_cast<uint8_t>(g.next() & 0xFF);
    }
    const int preMacro[] = OX_HEADER_PRE_INT;
    const int interMacro[] = OX_HEADER_INT;
    const uint8_t scramMacro[] = OX_HEADER_SCRAM;
    for (int i = 0; i < OX_HEADER_HALF; ++i) {
        EXPECT_EQ(pre[i], preMacro[i]) << "OX_HEADER_PRE_INT[" << i << "]";
        EXPECT_EQ(pre[i], headerPreInt[i]) << "headerPreInt[" << i << "]";
    }
    for (int i = 0; i < OX_HEADER_CODED_BITS; ++i) {
        EXPECT_EQ(inter[i], interMacro[i]) << "OX_HEADER_INT[" << i << "]";
        EXPECT_EQ(inter[i], headerInt[i]) << "headerInt[" << i << "]";
    }
    for (int i = 0; i < OX_HEADER_BYTES; ++i) {
        EXPECT_EQ(scram[i], scramMacro[i]) << "OX_HEADER_SCRAM[" << i << "]";
        EXPECT_EQ(scram[i], headerScram[i]) << "headerScram[" << i << "]";
    }
}

// The coded position behind every bit of the library's chunk, read off bit
// plane by bit plane: coded bit p is set to bit b of p, so chunk bit i
// shows bit b of its position.
std::vector<uint32_t> libraryChunkPositions(OxTx *tx)
{
    const auto n = static_cast<uint32_t>(tx->codedBits.length);
    std::vector<uint32_t> positions(OX_CHUNK_BITS, 0);
    bvec chunk;
    bvec_init(&chunk);
    for (int b = 0; (n - 1) >> b != 0; ++b) {
        for (uint32_t p = 0; p < n; ++p) {
            tx->codedBits.data[p] = static_cast<uint8_t>((p >> b) & 1u);
        }
        OxTx_getChunk(tx, &chunk);
        for (int i = 0; i < OX_CHUNK_BITS && i < chunk.length; ++i) {
            positions[i] |= static_cast<uint32_t>(chunk.data[i]) << b;
        }
    }
    bvec_free(&chunk);
    return positions;
}

TEST(ReceiverSide, ChunkPositionsFromTheHeaderAlone)
{
    std::string longText;
    while (longText.size() < 1500) {
        longText += "a receiver needs nothing but the protocol header. ";
    }
    for (const std::string &text : {std::string("Hello"), longText}) {
        OxTx tx{};
        const int K = ox::test::openWithMessage(&tx, text.c_str());
        ASSERT_GT(K, 0);
        for (uint32_t id : {0u, 1u, OX_CHUNK_ID_PERIOD - 1u}) {
            tx.chunkId = id;
            const std::vector<uint32_t> expected = ox::test::ref::chunkPositions(static_cast<uint32_t>(K), id);
            EXPECT_EQ(libraryChunkPositions(&tx), expected) << "K = " << K << ", chunk " << id;
        }
        OxTx_close(&tx);
    }
}

// A unit carrier (1, 0) scrambled by the library comes out as the factor
// itself; the receiver's sequence from protocol.h gives the same factors.
TEST(ReceiverSide, PhaseSequenceFromTheHeaderAlone)
{
    ox::test::ref::PhaseSequence ref;
    uint32_t state = OX_PHASE_SEED;
    for (int step = 0; step < OX_SYMBOLS_PER_FRAME * OX_CARRIERS; ++step) {
        const cplx32 f = randomizePhase_fxp(1, 0, step / OX_CARRIERS, step % OX_CARRIERS, &state);
        const ox::test::ref::PhaseFactor r = ref.next();
        ASSERT_EQ(f.re, r.a) << "step " << step;
        ASSERT_EQ(f.im, r.b) << "step " << step;
        ASSERT_EQ(state, ref.state()) << "step " << step;
    }
}

}  // namespace
