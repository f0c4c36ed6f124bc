// Iterative Viterbi decoder: the constituent Viterbi decoder against a
// reference that keeps a survivor per state with the stated tie rules, the
// packed-bit helpers, and the block decoder on clean and noisy containers,
// its persistent decisions, its budget and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "awgn.h"
#include "log_capture.h"
#include "owned.h"
#include "ox/coding.h"

namespace {

using ox::test::Awgn;
using ox::test::CodedContainer;
using ox::test::makeCodedContainer;

using ox::test::Bytes;
using ox::test::IVec;
using ox::test::V32;

// Bit 0 is the most significant bit of word 0, so bit 33 is read from word 1 with a shift of 30.
// The cast to unsigned keeps the shift from dragging the sign in.
int refBit(const std::vector<int32_t> &w, int n) { return (static_cast<uint32_t>(w[n / 32]) >> (31 - n % 32)) & 1; }

// Survivor paths kept whole; metrics in 64 bits (no wrap for these inputs).
std::vector<int> refViterbi(const std::vector<int32_t> &x, const std::vector<int32_t> &y)
{
    // State 0 starts with a lead that the inputs used here cannot overcome, since one step changes
    // a metric by at most 200000. Every survivor therefore begins in state 0.
    std::array<int64_t, 4> m = {13107200, 0, 0, 0};
    std::array<std::vector<int>, 4> path;
    for (size_t i = 0; i < x.size(); ++i) {
        std::array<int64_t, 4> nm{};
        std::array<std::vector<int>, 4> np;
        for (int t = 0; t < 4; ++t) {
            // The two transitions into t, from the encoder rule.
            struct Cand {
                int s, u;
                int64_t metric;
            } c[2];
            int n = 0;
            for (int s = 0; s < 4; ++s) {
                for (int u = 0; u < 2; ++u) {
                    // State s holds r1 in its high bit and r2 in its low bit. The feedback bit w
                    // enters as the new high bit and r1 moves down, which gives t = 2w + r1. From
                    // s = 2 with u = 1, w is 0, so the next state is 1 and the parity u ^ r1 is 0.
                    const int r1 = s >> 1, r2 = s & 1, w = u ^ r1 ^ r2;
                    if (2 * w + r1 == t) {
                        const int p = u ^ r1;
                        // A positive soft value speaks for bit 0, so it is added for a 0 and
                        // subtracted for a 1. Exactly two pairs (s, u) lead to each t, so n stays
                        // within c.
                        c[n++] = {s, u, m[s] + (u == 0 ? x[i] : -x[i]) + (p == 0 ? y[i] : -y[i])};
                    }
                }
            }
            // Ties: u = 1 for states 0 and 2, u = 0 for states 1 and 3.
            const int tieU = (t == 0 || t == 2) ? 1 : 0;
            // The two candidates share r1 and differ in r2, hence also in u. Exactly one of them
            // has u == tieU, so a tie has one definite winner.
            const Cand *best = &c[0];
            if (c[1].metric > c[0].metric || (c[1].metric == c[0].metric && c[1].u == tieU)) {
                best = &c[1];
            }
            nm[t] = best->metric;
            np[t] = path[best->s];
            np[t].push_back(best->u);
        }
        // Only differences between metrics matter, so state 0 is brought back to zero after each
        // step. The loop runs downwards because nm[0] has to keep its value until the other three
        // have been reduced.
        for (int t = 3; t >= 0; --t) {
            nm[t] -= nm[0];
        }
        m = nm;
        path = np;
    }
    // The path ends in the state with the largest metric. The >= lets a later state replace an
    // equal one, so the highest numbered state wins a tie.
    int best = 0;
    for (int s = 1; s < 4; ++s) {
        if (m[s] >= m[best]) {
            best = s;
        }
    }
    return path[best];
}

TEST(ConstituentViterbi, MatchesTheReferenceIncludingTies)
{
    std::mt19937 rng(61);
    // A range of 2 draws values from -2 to 2 and makes equal metrics frequent, which exercises the
    // tie rules. The wide range tests large metrics instead.
    for (int range : {2, 50, 100000}) {
        for (int L : {1, 5, 64, 300}) {
            std::vector<int32_t> x(L), y(L + 17);
            for (auto &v : x) {
                v = static_cast<int32_t>(rng() % (2 * range + 1)) - range;
            }
            for (auto &v : y) {
                v = static_cast<int32_t>(rng() % (2 * range + 1)) - range;
            }
            // Decode into bits 7 .. 7 + L - 1 of the output, parity from y[7].
            V32 out(std::vector<int32_t>((L + 7 + 31) / 32, static_cast<int32_t>(0xA5A5A5A5u)));
            // The start offset 7 applies to y and to the output bits, while x is read from index
            // 0. The output was filled with 0xA5 bytes so that a write ahead of the block would
            // show.
            decoderViterbi(x.data(), y.data(), &out.v, 7, L);
            const auto got = out.get();
            const std::vector<int32_t> yBlock(y.begin() + 7, y.begin() + 7 + L);
            const std::vector<int> ref = refViterbi(x, yBlock);
            for (int i = 0; i < L; ++i) {
                ASSERT_EQ(refBit(got, 7 + i), ref[i]) << "range " << range << " L " << L << " bit " << i;
            }
            for (int i = 0; i < 7; ++i) {  // bits before the block untouched
                EXPECT_EQ(refBit(got, i), (0xA5u >> (7 - i)) & 1u);
            }
        }
    }
}

TEST(ConstituentViterbi, CleanParityDecodesTheInput)
{
    std::mt19937 rng(62);
    Bytes in, parity;
    bvec_set_length(&in.v, 1000);
    for (int i = 0; i < 1000; ++i) {
        in.v.data[i] = rng() & 1u;
    }
    encodeRsc4State(&in.v, &parity.v);
    std::vector<int32_t> x(1000), y(1000);
    for (int i = 0; i < 1000; ++i) {
        // Bit 1 maps to a negative soft value and bit 0 to a positive one, for input and parity
        // alike. This is the sign convention of the decoder's metrics.
        x[i] = in.v.data[i] ? -300 : 300;
        y[i] = parity.v.data[i] ? -300 : 300;
    }
    V32 out(std::vector<int32_t>(32, 0));
    decoderViterbi(x.data(), y.data(), &out.v, 0, 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(refBit(out.get(), i), in.v.data[i]) << i;
    }
}

TEST(PackedBits, ReadSaveInterleaveAndContainerOrder)
{
    // Bits 0 and 31 are set here. A set bit reads as -1 and a clear one as 1, matching the sign of
    // soft values.
    V32 v(std::vector<int32_t>{static_cast<int32_t>(0x80000001u), 0});
    EXPECT_EQ(readBitInt(&v.v, 0), -1);
    EXPECT_EQ(readBitInt(&v.v, 1), 1);
    EXPECT_EQ(readBitInt(&v.v, 31), -1);
    EXPECT_EQ(readBitInt(&v.v, 32), 1);
    const int32_t values[3] = {-5, 0, 7};
    // Only negative values become 1, so -5, 0, 7 are stored as 1, 0, 0 at bits 30 to 32. Bit 31
    // was set before and must be cleared by the zero, which turns 0x80000001 into 0x80000002.
    saveSoftInts_HardBits(values, &v.v, 30, 3);
    EXPECT_EQ(static_cast<uint32_t>(v.v.data[0]), 0x80000002u);
    EXPECT_EQ(static_cast<uint32_t>(v.v.data[1]), 0u);

    std::mt19937 rng(63);
    const int K = 1000;
    std::vector<int32_t> pi(K);
    for (int i = 0; i < K; ++i) {
        pi[i] = i;
    }
    std::shuffle(pi.begin(), pi.end(), rng);
    std::vector<int32_t> words(32);
    for (auto &w : words) {
        w = static_cast<int32_t>(rng());
    }
    IVec il(pi);
    V32 in(words), mid, back;
    // Output bit j is taken from input bit pi[j]. K is not a multiple of 32, so the last of the 32
    // words is only partly used and the checks stop at bit K - 1.
    bitsInterleave_fxp(&in.v, &mid.v, &il.v);
    ASSERT_EQ(mid.v.length, 32);
    for (int j = 0; j < K; ++j) {
        ASSERT_EQ(refBit(mid.get(), j), refBit(words, pi[j]));
    }
    bitsDeinterleave_fxp(&mid.v, &back.v, &il.v);
    for (int j = 0; j < K; ++j) {
        ASSERT_EQ(refBit(back.get(), j), refBit(words, j));
    }

    // Container order: the order of char2bvec.
    std::vector<uint8_t> bytes(125);
    for (auto &b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    Bytes bits;
    bvec_set_length(&bits.v, K);
    char2bvec(bytes.data(), &bits.v, K);
    V32 packed;
    rsFec_deinterleave_fxp(bytes.data(), &packed.v, K);
    ASSERT_EQ(packed.v.length, 32);
    for (int n = 0; n < K; ++n) {
        ASSERT_EQ(refBit(packed.get(), n), bits.v.data[n]) << n;
    }
    std::vector<uint8_t> again(125, 0);
    rsFec_interleave_fxp(&packed.v, again.data(), K);
    EXPECT_EQ(again, bytes);
}

TEST(PackedBits, OutOfRangeIsRefused)
{
    ox::test::LogCapture log;
    V32 v(std::vector<int32_t>{0});
    // The vector has a single word, so bit 32 is the first one outside. The result 0 cannot be
    // mistaken for a bit, which reads as 1 or -1.
    EXPECT_EQ(readBitInt(&v.v, 32), 0);
    EXPECT_EQ(readBitInt(nullptr, 0), 0);
    EXPECT_TRUE(log.contains("[readBitInt] bit 32 is outside the vector\n"));
    const int32_t values[2] = {-1, -1};
    // Bit 31 alone would fit, but the request is refused as a whole and the word stays 0.
    saveSoftInts_HardBits(values, &v.v, 31, 2);
    EXPECT_EQ(v.v.data[0], 0);
    EXPECT_TRUE(log.contains("[saveSoftInts_HardBits] bits 31 to 32 do not fit the vector\n"));
    const int32_t y[40] = {};
    // The block would end at bit 39 of a 32-bit output. values has just two entries, so the
    // refusal has to come before the inputs are read.
    decoderViterbi(values, y, &v.v, 20, 20);
    EXPECT_EQ(v.v.data[0], 0);
    EXPECT_TRUE(log.contains("[decoderViterbi] missing inputs, or bits 20 to 39 do not fit the output\n"));
}

// ---- Block decoder.

struct VaDecoder {
    // Held by reference, so the container must outlive the decoder object.
    const CodedContainer &cc;
    V32 p, q;
    // Starts at 1 so that the first run sizes and clears p and q. The block decoder sets it back
    // to 0, and later runs then continue from the stored decisions.
    int reset = 1;
    explicit VaDecoder(const CodedContainer &c) : cc(c) {}
    // The interleaver and soft values are rebuilt for each call, while p, q and reset carry over
    // between calls.
    int run(const std::vector<int32_t> &soft, int budget, Bytes &out, int noise = 0)
    {
        IVec il(cc.interleaver);
        V32 s(soft);
        return decodeBlockVA_fxp(&s.v, &out.v, &il.v, noise, &p.v, &q.v, &reset, budget);
    }
};

TEST(VaBlockDecoder, NoiseFreeContainersDecodeInTheFirstIteration)
{
    for (int a : {5, 100, 2041}) {
        const CodedContainer cc = makeCodedContainer(a, 70 + a);
        VaDecoder dec(cc);
        Bytes out;
        EXPECT_EQ(dec.run(ox::test::cleanSoft(cc.coded, 512), 1, out), 1) << a;
        EXPECT_EQ(out.get(), cc.container) << a;
        EXPECT_EQ(dec.reset, 0);
        // One decision bit per container bit, rounded up to whole words: 12 bytes are 96 bits and
        // take 3 words.
        EXPECT_EQ(dec.p.v.length, (8 * static_cast<int>(cc.container.size()) + 31) / 32);
    }
}

TEST(VaBlockDecoder, NoisyContainersDecode)
{
    // Well inside the waterfall of bench/fer_sweep for this decoder.
    const CodedContainer cc = makeCodedContainer(ox::test::capsuleLengthForContainer(500), 71);
    // Each pass has its own noise seed and a new decoder, so no decisions leak from one container
    // to the next.
    for (int f = 0; f < 3; ++f) {
        Awgn channel(3.25, 1.0 / 3.0, 2000 + f);
        VaDecoder dec(cc);
        Bytes out;
        EXPECT_EQ(dec.run(channel.soft(cc.coded, 1024.0), 10, out), 1) << f;
        EXPECT_EQ(out.get(), cc.container) << f;
    }
}

TEST(VaBlockDecoder, DecisionsPersistBetweenCallsUnlessReset)
{
    const CodedContainer cc = makeCodedContainer(400, 72);
    Awgn channel(-1.0, 1.0 / 3.0, 9);
    const auto soft = channel.soft(cc.coded, 1024.0);
    VaDecoder dec(cc);
    Bytes out;
    // The channel is bad enough that one iteration fails. The failure is asserted because the
    // comparisons below need decisions that are still changing.
    ASSERT_EQ(dec.run(soft, 1, out), 0);
    // These are copies, since the next run overwrites p and q.
    const auto p1 = dec.p.get(), q1 = dec.q.get();
    ASSERT_EQ(dec.run(soft, 1, out), 0);  // continues from p1, q1
    EXPECT_NE(dec.p.get(), p1);
    dec.reset = 1;
    ASSERT_EQ(dec.run(soft, 1, out), 0);  // starts again
    EXPECT_EQ(dec.reset, 0);
    EXPECT_EQ(dec.p.get(), p1);
    EXPECT_EQ(dec.q.get(), q1);

    // A zero budget decodes nothing but still honours the reset.
    dec.reset = 1;
    EXPECT_EQ(dec.run(soft, 0, out), 0);
    EXPECT_EQ(dec.p.get(), std::vector<int32_t>(p1.size(), 0));
    EXPECT_EQ(dec.q.get(), std::vector<int32_t>(q1.size(), 0));
}

TEST(VaBlockDecoder, BudgetAboveTheTablesIsClamped)
{
    const CodedContainer cc = makeCodedContainer(300, 73);
    Awgn channel(-2.0, 1.0 / 3.0, 10);
    const auto soft = channel.soft(cc.coded, 1024.0);
    // Both decoders see the same soft values and both must fail, so neither is finished early by a
    // success. Equal decisions then show that 1000 is treated like 10.
    VaDecoder ten(cc), many(cc);
    Bytes a, b;
    EXPECT_EQ(ten.run(soft, 10, a), 0);
    EXPECT_EQ(many.run(soft, 1000, b), 0);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(ten.p.get(), many.p.get());
    EXPECT_EQ(ten.q.get(), many.q.get());
}

TEST(VaBlockDecoder, NoiseFigureOnlyRescalesTheFeedback)
{
    // sqrt(noise) = 28 halves m; the clean container still decodes.
    const CodedContainer cc = makeCodedContainer(120, 74);
    VaDecoder dec(cc);
    Bytes out;
    EXPECT_EQ(dec.run(ox::test::cleanSoft(cc.coded, 512), 1, out, 28 * 28), 1);
}

TEST(VaBlockDecoder, BadInputIsRefused)
{
    ox::test::LogCapture log;
    const CodedContainer cc = makeCodedContainer(20, 75);
    VaDecoder dec(cc);
    Bytes out;
    auto soft = ox::test::cleanSoft(cc.coded, 100);
    soft.pop_back();
    EXPECT_EQ(dec.run(soft, 4, out), 0);
    EXPECT_TRUE(log.contains("Wrong data length \n"));
    // The length is checked before the flag is acted on, so a refused call leaves the pending
    // reset for the next one.
    EXPECT_EQ(dec.reset, 1);  // nothing was reset
    // Only the length has to be right again, because the remaining calls are refused for other
    // reasons.
    soft.push_back(100);

    dec.reset = 0;  // decision vectors never sized
    EXPECT_EQ(dec.run(soft, 4, out), 0);
    EXPECT_TRUE(log.contains("[decodeBlockVA_fxp] decision vectors of 0 and 0 words, not 8\n"));

    IVec il(cc.interleaver);
    V32 s(soft);
    int reset = 1;
    EXPECT_EQ(decodeBlockVA_fxp(&s.v, &out.v, &il.v, 0, &dec.p.v, &dec.q.v, nullptr, 4), 0);
    // Here p is passed for both decision vectors, which is refused in the same way as a missing
    // pointer.
    EXPECT_EQ(decodeBlockVA_fxp(&s.v, &out.v, &il.v, 0, &dec.p.v, &dec.p.v, &reset, 4), 0);
    EXPECT_TRUE(log.contains(
        "[decodeBlockVA_fxp] missing soft values, output, interleaver, decisions or reset flag\n"));
}

}  // namespace
