// Turbo encoder, interleaver and prime table, against references: the
// shared sieve for the primes and the shared generator driving a
// Fisher-Yates shuffle (tests/common/reference.h), and the RSC as its
// recursive polynomial formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "log_capture.h"
#include "ox/coding.h"
#include "ox/protocol.h"
#include "reference.h"

namespace {

using Bits = std::vector<uint8_t>;

// Owns a bvec for the length of a test. Copying is deleted because two owners would free the same
// buffer.
struct BitVec {
    bvec v;
    BitVec() { bvec_init(&v); }
    explicit BitVec(const Bits &bits) : BitVec() { assign(bits); }
    ~BitVec() { bvec_free(&v); }
    BitVec(const BitVec &) = delete;
    BitVec &operator=(const BitVec &) = delete;
    void assign(const Bits &bits)
    {
        bvec_set_length(&v, static_cast<int32_t>(bits.size()));
        for (size_t i = 0; i < bits.size(); ++i) {
            v.data[i] = bits[i];
        }
    }
    // An emptied vector has a null data pointer in these tests, so the length is checked before a
    // range is built from it.
    Bits get() const { return v.length > 0 ? Bits(v.data, v.data + v.length) : Bits(); }
};

// The same ownership rule as BitVec, for integer vectors.
struct IntVec {
    ivec v;
    IntVec() { ivec_init(&v); }
    ~IntVec() { ivec_free(&v); }
    IntVec(const IntVec &) = delete;
    IntVec &operator=(const IntVec &) = delete;
    std::vector<int32_t> get() const
    {
        return v.length > 0 ? std::vector<int32_t>(v.data, v.data + v.length) : std::vector<int32_t>();
    }
};

using RefLcg = ox::test::ref::Generator;

// g is taken by reference, so its draws advance the caller's generator. The interleaver test
// relies on this to compare the next draw afterwards.
std::vector<int32_t> refInterleaver(RefLcg &g, int K) { return ox::test::ref::permutation(g, static_cast<uint32_t>(K)); }

// (1 + D^2) / (1 + D + D^2): w_k = u_k + w_{k-1} + w_{k-2}, p_k = w_k + w_{k-2}.
Bits refRsc(const uint8_t *u, size_t n)
{
    Bits p(n);
    // Both delays start at 0, so each call encodes a block of its own from state 0. Input 1, 0, 0,
    // 0 gives w = 1, 1, 0, 1 and parity 1, 1, 1, 0.
    int w1 = 0, w2 = 0;
    for (size_t k = 0; k < n; ++k) {
        const int w = (u[k] != 0) ^ w1 ^ w2;
        p[k] = static_cast<uint8_t>(w ^ w2);
        // w2 has to take the old w1 before w1 is replaced; the other order would make both delays
        // equal.
        w2 = w1;
        w1 = w;
    }
    return p;
}

Bits randomBits(std::mt19937 &rng, size_t n)
{
    Bits b(n);
    for (auto &x : b) {
        x = static_cast<uint8_t>(rng() & 1);
    }
    return b;
}

// Encodes into a fresh output vector, leaving the input alone.
Bits rsc(const Bits &in)
{
    BitVec a(in), out;
    encodeRsc4State(&a.v, &out.v);
    return out.get();
}

// ---- primes

TEST(Primes, EveryThirdPrimeThen1801And1811)
{
    const std::vector<uint32_t> &sieved = ox::test::ref::primes();
    // A hard stop, since the loop below indexes the sieved list up to OX_PRIME_COUNT.
    ASSERT_EQ(sieved.size(), size_t{OX_PRIME_COUNT});
    for (int k = 0; k < OX_PRIME_COUNT; ++k) {
        ASSERT_EQ(primes[k], sieved[k]) << "entry " << k;
    }
    // Literal values, so that a mistake shared by the table and the sieve would still show. From
    // 3, taking every third prime skips 5 and 7 and reaches 11.
    const uint32_t head[] = {3, 11, 19, 31, 43, 59, 71, 83, 101, 109, 131};
    for (int k = 0; k < 11; ++k) {
        EXPECT_EQ(primes[k], head[k]);
    }
    EXPECT_EQ(primes[92], 1789u);
    // 1789, 1801 and 1811 are consecutive primes, so the step of three does not hold for the last
    // two entries.
    EXPECT_EQ(primes[93], 1801u);
    EXPECT_EQ(primes[94], 1811u);
}

// ---- interleaver

TEST(Interleaver, IsTheSeededFisherYatesPermutation)
{
    const int lengths[] = {1, 2, 3, 10, 1000, 16385};
    for (int K : lengths) {
        const uint32_t seed = 0x1234u + static_cast<uint32_t>(K);
        IntVec il;
        // The generator's state is global, so it is seeded immediately before each call whose
        // result matters.
        init_genrand(seed);
        ASSERT_EQ(createInterleaver(K, &il.v), 0);
        const auto p = il.get();
        ASSERT_EQ(static_cast<int>(p.size()), K);
        // K entries, each in range and none seen twice, make a full permutation.
        std::vector<bool> seen(K, false);
        for (int32_t x : p) {
            ASSERT_TRUE(x >= 0 && x < K && !seen[x]) << "K=" << K << " entry " << x;
            seen[x] = true;
        }
        RefLcg ref(seed);
        EXPECT_EQ(p, refInterleaver(ref, K)) << "K=" << K;
        // Exactly K - 1 draws were consumed.
        EXPECT_EQ(static_cast<uint32_t>(genrand_int31()), ref.next()) << "K=" << K;
    }
}

TEST(Interleaver, DependsOnlyOnSeedAndLength)
{
    IntVec a, b, c;
    init_genrand(42);
    ASSERT_EQ(createInterleaver(5000, &a.v), 0);
    // Disturb the generator and hand over a vector that already holds data.
    for (int i = 0; i < 17; ++i) {
        genrand_int31();
    }
    // The old length of 123 must neither limit the result nor leave entries behind.
    ivec_set_length(&b.v, 123);
    init_genrand(42);
    ASSERT_EQ(createInterleaver(5000, &b.v), 0);
    EXPECT_EQ(a.get(), b.get());
    init_genrand(43);
    ASSERT_EQ(createInterleaver(5000, &c.v), 0);
    EXPECT_NE(a.get(), c.get());
}

TEST(Interleaver, EmptyAndInvalidRequests)
{
    IntVec il;
    // Starts non-empty, so that a length of 0 afterwards is the work of the call. A length of 0 is
    // a valid request and returns 0, unlike a negative length or a missing output, which return
    // -1.
    ivec_set_length(&il.v, 8);
    init_genrand(7);
    EXPECT_EQ(createInterleaver(0, &il.v), 0);
    EXPECT_EQ(il.v.length, 0);
    RefLcg ref(7);
    EXPECT_EQ(static_cast<uint32_t>(genrand_int31()), ref.next());  // no draw taken

    EXPECT_EQ(createInterleaver(-1, &il.v), -1);
    EXPECT_EQ(createInterleaver(10, nullptr), -1);
}

// ---- bitInterleave

TEST(BitInterleave, GathersInputThroughThePermutation)
{
    std::mt19937 rng(3);
    const int K = 777;
    Bits bits(K);
    for (auto &x : bits) {
        x = static_cast<uint8_t>(rng() & 0xFF);  // values pass through untouched
    }
    IntVec il;
    init_genrand(9);
    ASSERT_EQ(createInterleaver(K, &il.v), 0);
    const auto p = il.get();
    Bits expected(K);
    for (int i = 0; i < K; ++i) {
        expected[i] = bits[p[i]];
    }

    BitVec in(bits), out;
    // A wrong starting length, which the call has to replace with K.
    bvec_set_length(&out.v, 3);
    bitInterleave(&in.v, &out.v, &il.v);
    EXPECT_EQ(out.get(), expected);

    // In place gives the same result.
    bitInterleave(&in.v, &in.v, &il.v);
    // This runs last because it overwrites the input. A plain gather in place would pick up
    // entries already replaced, so the result must be as if the input had been copied first.
    EXPECT_EQ(in.get(), expected);
}

TEST(BitInterleave, UnfitInterleaverIsLoggedAndLeavesOutputEmpty)
{
    struct Case {
        std::vector<int32_t> entries;
        const char *log;
    };
    // Four input bits allow entries 0 to 3. The first case has the wrong count; the other two have
    // the right count but one bad entry, which the message names by position and value.
    const Case cases[] = {
        {{0, 1, 2}, "bitInterleave: interleaver has 3 entries for 4 bits\n"},
        {{0, 1, 4, 2}, "bitInterleave: entry 2 = 4 is out of range (0, 4)\n"},
        {{3, -1, 1, 2}, "bitInterleave: entry 1 = -1 is out of range (0, 4)\n"},
    };
    for (const Case &c : cases) {
        IntVec il;
        ivec_set_length(&il.v, static_cast<int32_t>(c.entries.size()));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            il.v.data[i] = c.entries[i];
        }
        // The output starts with two bits, so its emptiness afterwards shows that old content is
        // dropped on failure.
        BitVec in(Bits{1, 0, 1, 1}), out(Bits{1, 1});
        // Created anew for each case, so the count of 1 covers this call alone.
        ox::test::LogCapture logs;
        bitInterleave(&in.v, &out.v, &il.v);
        EXPECT_EQ(out.v.length, 0) << c.log;
        EXPECT_EQ(out.v.data, nullptr);
        EXPECT_EQ(logs.count(c.log), 1) << c.log;
    }
}

// ---- RSC

TEST(Rsc, ImpulseResponseAndZeroInput)
{
    // The length is 1 + 3 * 10: the first parity bit and ten rounds of the repeating pattern.
    // After the impulse w runs 1, 1, 0, 1, 1, 0, and XOR with its value two steps back gives 1, 1,
    // 1, 0, 1, 1, 0. The feedback keeps this going without end.
    Bits impulse(31, 0);
    impulse[0] = 1;
    Bits expected{1};
    for (int k = 0; k < 10; ++k) {
        expected.insert(expected.end(), {1, 1, 0});
    }
    EXPECT_EQ(rsc(impulse), expected);
    EXPECT_EQ(rsc(Bits(100, 0)), Bits(100, 0));
    EXPECT_EQ(rsc(Bits{}), Bits{});
}

TEST(Rsc, MatchesTheRecursiveFormula)
{
    std::mt19937 rng(11);
    Bits u(5000);
    for (auto &x : u) {
        const uint32_t r = rng();
        // Half of the inputs are 0 and the others lie between 1 and 255. An encoder that used only
        // the lowest bit would take 2 for a 0 and fail here.
        x = (r & 1) ? static_cast<uint8_t>(1 + (r >> 1) % 255) : 0;  // any non-zero is a 1
    }
    const Bits expected = refRsc(u.data(), u.size());
    EXPECT_EQ(rsc(u), expected);

    // Input and output are the same vector, so each input bit must be read before its parity
    // overwrites it.
    BitVec inPlace(u);
    encodeRsc4State(&inPlace.v, &inPlace.v);
    EXPECT_EQ(inPlace.get(), expected);
}

// ---- encodeBlock

class EncodeBlock : public ::testing::TestWithParam<int> {};

// The expected output is built from refRsc, block by block. Its layout is K systematic bits, K
// bits of first parity and K bits of second parity, with no tail bits, so the length is exactly 3
// * K.
TEST_P(EncodeBlock, SystematicThenBlockwiseParityStreams)
{
    const int K = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(K));
    const Bits u = randomBits(rng, K);
    IntVec il;
    init_genrand(0xABCDu);
    ASSERT_EQ(createInterleaver(K, &il.v), 0);
    const auto p = il.get();

    BitVec in(u), out;
    ASSERT_EQ(encodeBlock(&in.v, &out.v, &il.v), 0);
    const Bits c = out.get();
    ASSERT_EQ(static_cast<int>(c.size()), 3 * K);

    // The permutation covers all K bits and the blocks are cut afterwards, so a block of the
    // second parity can hold bits from anywhere in the input.
    Bits v(K);
    for (int i = 0; i < K; ++i) {
        v[i] = u[p[i]];
    }
    for (int start = 0; start < K; start += OX_TURBO_BLOCK_BITS) {
        // The last block may be shorter; for K = OX_TURBO_BLOCK_BITS + 1 it is a single bit.
        const int len = std::min(OX_TURBO_BLOCK_BITS, K - start);
        const Bits p1 = refRsc(u.data() + start, len);
        const Bits p2 = refRsc(v.data() + start, len);
        EXPECT_TRUE(std::equal(u.begin() + start, u.begin() + start + len, c.begin() + start))
            << "systematic block at " << start;
        EXPECT_TRUE(std::equal(p1.begin(), p1.end(), c.begin() + K + start))
            << "parity 1 block at " << start;
        EXPECT_TRUE(std::equal(p2.begin(), p2.end(), c.begin() + 2 * K + start))
            << "parity 2 block at " << start;
    }
}

// Lengths on both sides of a block boundary, where a wrong split or a missing restart would
// appear, and one with two whole blocks and a short third.
INSTANTIATE_TEST_SUITE_P(Lengths, EncodeBlock,
                         ::testing::Values(1, 2, 100, OX_TURBO_BLOCK_BITS - 1, OX_TURBO_BLOCK_BITS,
                                           OX_TURBO_BLOCK_BITS + 1, 2 * OX_TURBO_BLOCK_BITS + 16));

// K = 32784: two full blocks and a 16-bit one, each started from state 0.
TEST(EncodeBlockBoundaries, EveryBlockRestartsFromStateZero)
{
    constexpr int kBlock = OX_TURBO_BLOCK_BITS;
    const int K = 2 * kBlock + 16;
    std::mt19937 rng(5);
    Bits u = randomBits(rng, K);
    u[kBlock - 1] = 1;  // the register is not at state 0 when block 1 ends
    u[2 * kBlock - 1] = 1;
    IntVec il;
    init_genrand(1);
    ASSERT_EQ(createInterleaver(K, &il.v), 0);
    BitVec in(u), out;
    ASSERT_EQ(encodeBlock(&in.v, &out.v, &il.v), 0);
    const Bits c = out.get();
    // The whole input encoded as one run, with the register carried across the boundaries. This is
    // what the blocks must differ from.
    const Bits continuous = rsc(u);

    const int starts[] = {kBlock, 2 * kBlock};
    for (int start : starts) {
        const int len = std::min(kBlock, K - start);
        const Bits alone = rsc(Bits(u.begin() + start, u.begin() + start + len));
        // The first parity stream begins at K, so the block starting at start lies at K + start.
        const Bits got(c.begin() + K + start, c.begin() + K + start + len);
        EXPECT_EQ(got, alone) << "block at " << start;
        EXPECT_NE(got, Bits(continuous.begin() + start, continuous.begin() + start + len))
            << "block at " << start << " carried the state over";
    }
}

// 20000 bits make one full block and a partial one. Permuting zeros changes nothing, and the
// register never leaves state 0, so all three streams are zero.
TEST(EncodeBlockBoundaries, AllZeroInputGivesZeroParity)
{
    const int K = 20000;
    IntVec il;
    init_genrand(2);
    ASSERT_EQ(createInterleaver(K, &il.v), 0);
    BitVec in(Bits(K, 0)), out;
    ASSERT_EQ(encodeBlock(&in.v, &out.v, &il.v), 0);
    EXPECT_EQ(out.get(), Bits(3 * K, 0));
}

TEST(EncodeBlockBoundaries, EmptyAndInvalidInput)
{
    IntVec il;
    BitVec in, out(Bits{1, 0, 1});
    // Empty input is a success with an empty output, even though the interleaver is empty as well.
    EXPECT_EQ(encodeBlock(&in.v, &out.v, &il.v), 0);
    EXPECT_EQ(out.v.length, 0);
    EXPECT_EQ(out.v.data, nullptr);

    EXPECT_EQ(encodeBlock(nullptr, &out.v, &il.v), -1);
    EXPECT_EQ(encodeBlock(&in.v, nullptr, &il.v), -1);
    // in is still empty here, so -1 shows that a missing pointer is refused before the empty case
    // is accepted.
    EXPECT_EQ(encodeBlock(&in.v, &out.v, nullptr), -1);

    // An interleaver shorter than the input.
    init_genrand(3);
    ASSERT_EQ(createInterleaver(4, &il.v), 0);
    in.assign(Bits{1, 1, 0, 1, 0});
    out.assign(Bits{1});
    ox::test::LogCapture logs;
    // The mismatch is reported by bitInterleave, and encodeBlock passes it on as -1 with the
    // output emptied.
    EXPECT_EQ(encodeBlock(&in.v, &out.v, &il.v), -1);
    EXPECT_EQ(out.v.length, 0);
    EXPECT_EQ(logs.count("bitInterleave: interleaver has 4 entries for 5 bits\n"), 1);
}

// ---- chooseInterleaverP

TEST(ChooseInterleaverP, FollowsTheTableRule)
{
    struct Case {
        uint32_t K;
        uint32_t P;
    };
    // In these rows r is the whole part of sqrt(2K): K = 1000 gives sqrt(2000) = 44.7, so 44. The
    // search starts at the last table entry not above r, or at entry 0, and moves on while the
    // entry divides K, by at most two entries: every entry divides 0, yet K = 0 stops at 19. The
    // result is 0 when no entry exceeds r.
    const Case cases[] = {
        {0, 19},              // r = 0: entry 0 (3) divides 0, so does 11: entry 2
        {1, 3},               // r = 1: stays at entry 0
        {33, 19},             // r = 8: 3 and 11 both divide 33
        {1000, 43},           // r = 44: 43 does not divide
        {1032, 59},           // 1032 = 24 * 43: the next entry
        {7611, 109},          // 7611 = 3 * 43 * 59, r = 123: 109 does not divide
        {1560528, 1747},      // the largest container
        {1639860, 1801},      // r = 1810: entry 93
        {1639861, 0},         // r = 1811: no entry is greater
        {0xFFFFFFFFu, 0},     // 2K does not fit in 32 bits
    };
    for (const Case &c : cases) {
        EXPECT_EQ(chooseInterleaverP(c.K), c.P) << "K=" << c.K;
    }
}

}  // namespace
