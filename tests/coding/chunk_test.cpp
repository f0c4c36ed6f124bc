// Chunk selection: the whole chunk against a reference built from the
// formulas (window through the puncturing maps, random positions, shuffle),
// the multipliers, window wrap-around for small containers, the counter, and
// a chunk asked for before any container was encoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "reference.h"

namespace {

constexpr int kChunk = OX_CHUNK_BITS;

using ox::test::ref::Stream;

// (P (j + s) + t + c) mod K with the s, t of j mod 4 (the shared reference).
uint64_t refMap(bool parity2, uint64_t j, uint64_t K, uint64_t P, uint64_t c)
{
    return ox::test::ref::pruningMap(parity2 ? Stream::Parity2 : Stream::Systematic, j, K, P, c);
}

// The chunk that the receiver-side positions give, and its order before the
// shuffle.
std::vector<uint8_t> refChunk(const uint8_t *coded, uint32_t K, uint32_t n, std::vector<uint8_t> *unshuffled)
{
    std::vector<uint32_t> before;
    const std::vector<uint32_t> positions = ox::test::ref::chunkPositions(K, n, &before);
    std::vector<uint8_t> chunk;
    for (uint32_t p : positions) {
        chunk.push_back(coded[p]);
    }
    unshuffled->clear();
    for (uint32_t p : before) {
        unshuffled->push_back(coded[p]);
    }
    return chunk;
}

// A state with K container bits whose coded bytes all differ from their
// neighbours: getChunk copies bytes, so any wrong position shows.
class ChunkState {
public:
    explicit ChunkState(int32_t K)
    {
        tx_ = OxTx{};
        OxTx_open(&tx_);
        bvec_set_length(&tx_.codedBits, 3 * K);
        for (int32_t i = 0; i < 3 * K; ++i) {
            tx_.codedBits.data[i] = static_cast<uint8_t>((static_cast<uint32_t>(i) * 2654435761u) >> 24);
        }
        tx_.containerBits = K;
    }
    ~ChunkState() { OxTx_close(&tx_); }
    OxTx *tx() { return &tx_; }

private:
    OxTx tx_;
};

std::vector<uint8_t> getChunk(OxTx *tx)
{
    bvec chunk;
    bvec_init(&chunk);
    OxTx_getChunk(tx, &chunk);
    std::vector<uint8_t> out(chunk.data, chunk.data + chunk.length);
    bvec_free(&chunk);
    return out;
}

struct KCase {
    uint32_t K;
    uint32_t P1;
    uint32_t P2;
};

void PrintTo(const KCase &c, std::ostream *os) { *os << "K = " << c.K; }

const KCase kCases[] = {
    {96, 43, 59},           // smallest container: every window wraps many times
    {2064, 59, 71},         // a = 246: 43 divides K
    {2832, 43, 71},         // 59 divides K
    {4464, 43, 59},         // just below one window
    {4560, 43, 59},         // just above one window
    {121776, 71, 83},       // 43 and 59 divide K: the third entry, untested
    {1560528, 43, 59},      // the largest container
};

class ChunkReference : public ::testing::TestWithParam<KCase> {};

TEST_P(ChunkReference, MultipliersAreChosenByTheRule)
{
    const KCase kc = GetParam();
    uint32_t P1 = 1;
    uint32_t P2 = 1;
    uint32_t P3 = 1;
    EXPECT_EQ(choosePruningP(kc.K, 1, &P1, &P2, &P3), 0);
    EXPECT_EQ(P1, kc.P1);
    EXPECT_EQ(P2, kc.P2);
    EXPECT_EQ(P3, kc.P1);  // the third stream uses P1 again
    const ox::test::ref::Multipliers m = ox::test::ref::pruningMultipliers(kc.K);
    EXPECT_EQ(m.p1, kc.P1) << "reference";
    EXPECT_EQ(m.p2, kc.P2) << "reference";
}

TEST_P(ChunkReference, EachPruningMapIsAPermutation)
{
    const KCase kc = GetParam();
    using Map = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);
    const struct {
        Map map;
        uint32_t P;
        uint32_t c;
        bool parity2;
    } maps[] = {{pruningSystematic, kc.P1, OX_CHUNK_OFFSET_SYSTEMATIC % kc.K, false},
                {pruningParity1, kc.P2, OX_CHUNK_OFFSET_PARITY1 % kc.K, false},
                {pruningParity2, kc.P1, OX_CHUNK_OFFSET_PARITY2 % kc.K, true}};
    for (const auto &m : maps) {
        std::vector<uint8_t> seen(kc.K, 0);
        for (uint32_t j = 0; j < kc.K; ++j) {
            const uint32_t pos = m.map(j, kc.K, m.P, m.c);
            ASSERT_LT(pos, kc.K);
            ASSERT_EQ(pos, refMap(m.parity2, j, kc.K, m.P, m.c)) << "j = " << j;
            ASSERT_EQ(seen[pos], 0) << "position " << pos << " taken twice";
            seen[pos] = 1;
        }
    }
}

TEST_P(ChunkReference, ChunkEqualsTheReferenceAndDependsOnlyOnTheNumber)
{
    const KCase kc = GetParam();
    ChunkState state(static_cast<int32_t>(kc.K));
    OxTx *tx = state.tx();
    for (uint32_t n : {0u, 1u, 2u, 5u, OX_CHUNK_ID_PERIOD - 1u}) {
        tx->chunkId = n;
        std::vector<uint8_t> unshuffled;
        const std::vector<uint8_t> expected = refChunk(tx->codedBits.data, kc.K, n, &unshuffled);
        const std::vector<uint8_t> got = getChunk(tx);
        ASSERT_EQ(got.size(), static_cast<size_t>(kChunk));
        EXPECT_EQ(got, expected) << "chunk " << n;
        EXPECT_EQ(getChunk(tx), got) << "chunk " << n << " again";
        EXPECT_EQ(tx->chunkId, n);
        if (n == 0) {
            // Before the shuffle, chunk 0 opens with systematic position 257 mod K.
            EXPECT_EQ(unshuffled[0], tx->codedBits.data[257u % kc.K]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, ChunkReference, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string("K").append(std::to_string(info.param.K)); });

// A container is whole bytes, so K is a multiple of 8 and the positions are
// stepped along the window; a K that is not a multiple of 4 (no container
// has one) takes them through the remainder of each one: both give the
// reference's chunk.
TEST(Chunk, ChunkOfAnyKEqualsTheReference)
{
    for (uint32_t K : {4466u, 97u, 4497u}) {
        ChunkState state(static_cast<int32_t>(K));
        OxTx *tx = state.tx();
        for (uint32_t n : {0u, 7u, OX_CHUNK_ID_PERIOD - 1u}) {
            tx->chunkId = n;
            std::vector<uint8_t> unshuffled;
            EXPECT_EQ(getChunk(tx), refChunk(tx->codedBits.data, K, n, &unshuffled)) << "K " << K << ", chunk " << n;
        }
    }
}

TEST(Chunk, HandPickedPositionsOfTheMaps)
{
    EXPECT_EQ(pruningSystematic(0, 96, 43, 65), 65u);
    EXPECT_EQ(pruningSystematic(2, 96, 43, 65), 55u);   // 43*6 + 20 + 65 = 343
    EXPECT_EQ(pruningParity1(1, 2064, 71, 167), 246u);  // 71 + 8 + 167
    EXPECT_EQ(pruningParity2(3, 96, 43, 11), 32u);      // 43*7 + 8 + 11 = 320
    EXPECT_EQ(pruningParity2(1, 96, 43, 11), 58u);      // 43 + 4 + 11
}

TEST(Chunk, SmallContainerWindowTakesEveryPositionOfEachStream)
{
    for (int32_t K : {96, 4464}) {
        ChunkState state(K);
        OxTx *tx = state.tx();
        tx->chunkId = 3;
        const int stride = K < 1000 ? 1 : 37;
        for (int32_t pos = 0; pos < 3 * K; pos += stride) {
            ox_zero_memory(tx->codedBits.data, 3 * K);
            tx->codedBits.data[pos] = 1;
            int ones = 0;
            for (uint8_t b : getChunk(tx)) {
                ones += b;
            }
            ASSERT_GE(ones, 1) << "K = " << K << ", coded position " << pos << " never taken";
        }
    }
}

TEST(Chunk, NoAllocationWhenTheOutputIsAlreadySized)
{
    ChunkState state(4560);
    bvec chunk;
    bvec_init(&chunk);
    bvec_set_length(&chunk, kChunk);
    uint8_t *block = chunk.data;
    OxTx_getChunk(state.tx(), &chunk);
    EXPECT_EQ(chunk.data, block);
    EXPECT_EQ(chunk.length, kChunk);
    bvec_free(&chunk);
}

TEST(Chunk, WithoutAnEncodedContainerTheChunkIsZeroAndLogged)
{
    OxTx tx{};
    OxTx_open(&tx);
    bvec chunk;
    bvec_init(&chunk);
    bvec_set_length(&chunk, kChunk);
    for (int i = 0; i < kChunk; ++i) {
        chunk.data[i] = 1;
    }
    ox::test::LogCapture logs;
    OxTx_getChunk(&tx, &chunk);
    ASSERT_EQ(chunk.length, kChunk);
    for (int i = 0; i < kChunk; ++i) {
        ASSERT_EQ(chunk.data[i], 0) << "bit " << i;
    }
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_NE(logs.lines()[0].text.find("no encoded container"), std::string::npos);
    bvec_free(&chunk);
    OxTx_close(&tx);
}

TEST(ChunkCounter, CountsUpAndWrapsAfter16383)
{
    OxTx tx{};
    const struct {
        uint32_t from;
        uint32_t to;
    } steps[] = {{0, 1}, {1, 2}, {16381, 16382}, {16382, 16383}, {16383, 0}};
    for (const auto &s : steps) {
        tx.chunkId = s.from;
        EXPECT_EQ(OxTx_updateChunkId(&tx), s.to);
        EXPECT_EQ(tx.chunkId, s.to);
    }
    tx.chunkId = 0;
    for (int i = 0; i < 16384; ++i) {
        OxTx_updateChunkId(&tx);
    }
    EXPECT_EQ(tx.chunkId, 0u);
}

}  // namespace
