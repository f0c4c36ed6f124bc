// Turbo decoder: the constituent max-log-MAP decoder against a plain
// reference that stores every metric (64-bit, trellis from the encoder's
// state rule), the symbol interleavers, and the block decoder on clean and
// noisy containers of 50, 500 and 5000 bytes, the scale-0 case and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <ostream>
#include <vector>

#include "awgn.h"
#include "kernel_paths.h"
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

// ---- Reference constituent decoder, every metric kept.
constexpr int64_t kNegInf = -1000000000;

// The state holds the two register bits as s = 2 * r1 + r2, with r1 the newer one. The feedback
// bit w shifts in as the new r1 and r2 drops out. Example: s = 2 with u = 1 gives w = 0, parity 0
// and next state 1. Both passes of refDecode and its final loop take their branches from here, so
// they cannot disagree about the trellis.
void rscStep(int s, int u, int &next, int &parity)
{
    const int r1 = s >> 1, r2 = s & 1;
    const int w = u ^ r1 ^ r2;
    parity = w ^ r2;
    next = 2 * w + r1;
}

// Returns one extrinsic value per bit, positive when a 0 is likelier. A forward pass fills al, a
// backward pass fills be, and the last loop joins the two across the branches of each step. y must
// be at least as long as x, because it is indexed up to x.size(); a may be shorter or empty.
std::vector<int32_t> refDecode(const std::vector<int32_t> &x, const std::vector<int32_t> &y,
                               const std::vector<int32_t> &a, bool terminated)
{
    const size_t L = x.size();
    std::vector<int64_t> S(L), P(L);
    for (size_t k = 0; k < L; ++k) {
        // The sum is taken in 64 bits and then halved towards zero: x = 3 and a = -6 give -3 / 2 =
        // -1. An arithmetic shift would give -2, and the comparison with the decoder is exact.
        // Past the end of a, the systematic value stands alone.
        S[k] = k < a.size() ? (static_cast<int64_t>(x[k]) + a[k]) / 2 : x[k] / 2;
        P[k] = y[k] / 2;
    }
    // A bit of 0 adds its half-value and a bit of 1 subtracts it, so positive soft values favour
    // 0.
    auto gamma = [&](size_t k, int u, int p) { return (u == 0 ? S[k] : -S[k]) + (p == 0 ? P[k] : -P[k]); };
    std::vector<std::array<int64_t, 4>> al(L + 1), be(L + 1);
    // The encoder starts in state 0. The other states begin so far below it that, with the value
    // ranges of these tests, no path from them can win.
    al[0] = {0, kNegInf, kNegInf, kNegInf};
    for (size_t k = 1; k <= L; ++k) {
        std::array<int64_t, 4> n;
        // Two branches enter each state, so the INT64_MIN filler is replaced before the
        // subtraction below could overflow on it.
        n.fill(INT64_MIN);
        for (int s = 0; s < 4; ++s) {
            for (int u = 0; u < 2; ++u) {
                int t, p;
                rscStep(s, u, t, p);
                n[t] = std::max(n[t], al[k - 1][s] + gamma(k - 1, u, p));
            }
        }
        // Counting down leaves n[0] until last. Counting up would turn it into 0 first, and the
        // other three metrics would keep their offset.
        for (int t = 3; t >= 0; --t) {
            n[t] -= n[0];
        }
        al[k] = n;
    }
    // A terminated block is known to end in state 0. Otherwise the final forward metrics serve as
    // the starting backward metrics, so the likelier end states keep their advantage.
    be[L] = terminated ? std::array<int64_t, 4>{0, kNegInf, kNegInf, kNegInf} : al[L];
    for (size_t k = L; k-- > 0;) {
        std::array<int64_t, 4> n;
        n.fill(INT64_MIN);
        for (int s = 0; s < 4; ++s) {
            for (int u = 0; u < 2; ++u) {
                int t, p;
                rscStep(s, u, t, p);
                // The backward step looks from state s along the branch to t, so it reads be at k
                // + 1 while the branch values are those of bit k.
                n[s] = std::max(n[s], be[k + 1][t] + gamma(k, u, p));
            }
        }
        for (int s = 3; s >= 0; --s) {
            n[s] -= n[0];
        }
        be[k] = n;
    }
    std::vector<int32_t> out(L, 0);
    // Bits without an a-priori value keep the output 0 from the initialisation; the output still
    // has L entries.
    for (size_t k = 0; k < std::min(L, a.size()); ++k) {
        int64_t m[2] = {INT64_MIN, INT64_MIN};
        for (int s = 0; s < 4; ++s) {
            for (int u = 0; u < 2; ++u) {
                int t, p;
                rscStep(s, u, t, p);
                // S[k] is left out here: the result must hold only what the parity and the
                // neighbouring bits say about bit k, not the systematic and a-priori input again.
                m[u] = std::max(m[u], al[k][s] + (p == 0 ? P[k] : -P[k]) + be[k + 1][t]);
            }
        }
        // The floor keeps the difference within 32 bits when one hypothesis has no plausible path.
        // Example with L = 1, x = y = 1000 and a = 0: unterminated, the maxima are 500 and -2500,
        // giving 3000; terminated, the second is -1000000500, raised to -1000000000, giving
        // 1000000500.
        out[k] = static_cast<int32_t>(std::max(m[0], kNegInf) - std::max(m[1], kNegInf));
    }
    return out;
}

// Draws from -range to range, both ends included: a range of 3000 takes the remainder modulo 6001,
// 0 to 6000, and subtracts 3000.
std::vector<int32_t> randomValues(std::mt19937 &rng, size_t n, int range)
{
    std::vector<int32_t> v(n);
    for (auto &e : v) {
        e = static_cast<int32_t>(rng() % (2 * range + 1)) - range;
    }
    return v;
}

TEST(Rsc4Decoder, MatchesTheReference)
{
    std::mt19937 rng(21);
    for (int L : {1, 2, 7, 100, 1000}) {
        for (int terminated : {0, 1}) {
            // Full, half and no a-priori input. For L = 1 the half length is 0 as well, so that
            // case runs twice with different random values.
            for (size_t aLen : {size_t(L), size_t(L / 2), size_t(0)}) {
                const auto x = randomValues(rng, L, 3000);
                const auto y = randomValues(rng, L, 3000);
                const auto a = randomValues(rng, aLen, 5000);
                V32 vx(x), vy(y), va(a), out;
                ASSERT_EQ(decodeRsc4State_fxp(&vx.v, &vy.v, &va.v, &out.v, terminated), 0);
                EXPECT_EQ(out.get(), refDecode(x, y, a, terminated != 0))
                    << "L " << L << " terminated " << terminated << " a-priori " << aLen;
            }
        }
    }
}

// Positive soft values stand for 0 bits, and zero input keeps the encoder in state 0 with zero
// parity. So 1000 everywhere is a clean codeword, and each extrinsic must support 0, at the
// block's ends too.
TEST(Rsc4Decoder, AllZeroCodewordGivesPositiveExtrinsics)
{
    for (int terminated : {0, 1}) {
        V32 x(std::vector<int32_t>(500, 1000)), y(std::vector<int32_t>(500, 1000));
        V32 a(std::vector<int32_t>(500, 0)), out;
        ASSERT_EQ(decodeRsc4State_fxp(&x.v, &y.v, &a.v, &out.v, terminated), 0);
        ASSERT_EQ(out.v.length, 500);
        for (int32_t e : out.get()) {
            EXPECT_GT(e, 0);
        }
    }
}

// A refusal returns -1. Covered are a parity vector of another length, an output that is also the
// input, and a missing systematic vector.
TEST(Rsc4Decoder, BadArgumentsAreRefused)
{
    ox::test::LogCapture log;
    V32 x(std::vector<int32_t>(10, 1)), y(std::vector<int32_t>(9, 1)), out;
    EXPECT_EQ(decodeRsc4State_fxp(&x.v, &y.v, nullptr, &out.v, 0), -1);
    EXPECT_TRUE(log.contains("[decodeRsc4State_fxp] 9 parity values for 10 bits\n"));
    EXPECT_EQ(out.v.length, 0);
    EXPECT_EQ(decodeRsc4State_fxp(&x.v, &x.v, nullptr, &x.v, 0), -1);
    EXPECT_EQ(decodeRsc4State_fxp(nullptr, &y.v, nullptr, &out.v, 0), -1);
    // No a-priori vector at all: every output 0.
    EXPECT_EQ(decodeRsc4State_fxp(&x.v, &x.v, nullptr, &out.v, 0), 0);
    EXPECT_EQ(out.get(), std::vector<int32_t>(10, 0));
}

// Gathering sets mid[j] = data[pi[j]] and scattering sets back[pi[j]] = mid[j], so the same
// interleaver undoes itself without an inverse table.
TEST(SymInterleave, GatherAndScatterInvertEachOther)
{
    std::mt19937 rng(22);
    std::vector<int32_t> pi(777);
    for (int i = 0; i < 777; ++i) {
        pi[i] = i;
    }
    std::shuffle(pi.begin(), pi.end(), rng);
    const auto data = randomValues(rng, 777, 100000);
    IVec il(pi);
    V32 in(data), mid, back;
    symInterleave_fxp(&in.v, &mid.v, &il.v);
    ASSERT_EQ(mid.v.length, 777);
    for (int j = 0; j < 777; ++j) {
        EXPECT_EQ(mid.v.data[j], data[pi[j]]);
    }
    symDeinterleave_fxp(&mid.v, &back.v, &il.v);
    EXPECT_EQ(back.get(), data);

    ox::test::LogCapture log;
    // Valid entries are 0 to 776, so 777 is the first value out of range. mid still holds 777
    // values from the gather above, which makes its length of 0 a result of the refusal.
    pi[5] = 777;
    IVec bad(pi);
    symInterleave_fxp(&in.v, &mid.v, &bad.v);
    EXPECT_EQ(mid.v.length, 0);
    EXPECT_TRUE(log.contains("[symInterleave_fxp] interleaver entry 5 = 777 is out of range (0, 777)\n"));
    // Gathering in place would read entries already overwritten; the call is refused and the data
    // must stay as it was.
    symInterleave_fxp(&in.v, &in.v, &il.v);
    EXPECT_EQ(in.get(), data);
    EXPECT_TRUE(log.contains("[symInterleave_fxp] input and output are the same vector\n"));
}

// ---- Block decoder.

struct Decoded {
    // 1 when a decoding passed its check, 0 when none did or the input was refused. bytes is
    // filled from the output vector in both cases.
    int rc;
    std::vector<uint8_t> bytes;
};

Decoded decodeBlock(const CodedContainer &cc, const std::vector<int32_t> &soft, int iterations, int scale)
{
    IVec il(cc.interleaver);
    V32 s(soft);
    Bytes out;
    const int rc = decodeBlock_fxp(&s.v, &out.v, &il.v, iterations, scale);
    return {rc, out.get()};
}

TEST(TurboBlockDecoder, NoiseFreeContainersDecodeInTheFirstIteration)
{
    for (int a : {5, 100, 2041}) {  // 2041 bytes: K spans two constituent blocks
        const CodedContainer cc = makeCodedContainer(a, 30 + a);
        const Decoded d = decodeBlock(cc, ox::test::cleanSoft(cc.coded, 512), 1, 3072);
        EXPECT_EQ(d.rc, 1) << a;
        EXPECT_EQ(d.bytes, cc.container) << a;
    }
}

struct NoisyCase {
    int containerBytes;
    double ebN0Db;
    int frames;
};

// Printed by its fields (the default would dump the padding bytes too).
void PrintTo(const NoisyCase &c, std::ostream *os)
{
    *os << c.containerBytes << " bytes at " << c.ebN0Db << " dB, " << c.frames << " frames";
}

// Each NoisyCase becomes a test of its own, so a failure names the size and noise level.
class TurboNoisy : public ::testing::TestWithParam<NoisyCase> {};

// Points well inside the waterfall of the sweep in bench/fer_sweep (there
// the frame error rate is far below 1%), a few frames each.
TEST_P(TurboNoisy, DecodesAtAnEbN0WhereItShould)
{
    const NoisyCase c = GetParam();
    const CodedContainer cc = makeCodedContainer(ox::test::capsuleLengthForContainer(c.containerBytes), 40);
    for (int f = 0; f < c.frames; ++f) {
        // The rate is 1/3 because K bits are coded as K systematic and 2K parity bits. The seed
        // depends only on the frame number, so a failing frame can be repeated.
        Awgn channel(c.ebN0Db, 1.0 / 3.0, 1000 + f);
        const Decoded d = decodeBlock(cc, channel.soft(cc.coded, 1024.0), 8, 3072);
        EXPECT_EQ(d.rc, 1) << "frame " << f;
        EXPECT_EQ(d.bytes, cc.container) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TurboNoisy,
                         ::testing::Values(NoisyCase{50, 3.0, 4}, NoisyCase{500, 1.5, 4},
                                           NoisyCase{5000, 1.0, 2}));

// At -3 dB the noise is beyond the Shannon limit of about -1.6 dB, so no decoder can succeed
// reliably. The output must still have the container's size, though its content is left open.
TEST(TurboBlockDecoder, HopelessNoiseFailsWithoutHarm)
{
    const CodedContainer cc = makeCodedContainer(200, 50);
    Awgn channel(-3.0, 1.0 / 3.0, 7);
    const Decoded d = decodeBlock(cc, channel.soft(cc.coded, 1024.0), 3, 3072);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.bytes.size(), cc.container.size());
}

// With scale 0 each exchanged value becomes 0, so every iteration sees the same input as the
// first. Four iterations must therefore give the same bytes as one.
TEST(TurboBlockDecoder, ScaleZeroExchangesNothing)
{
    const CodedContainer cc = makeCodedContainer(300, 51);
    Awgn channel(0.0, 1.0 / 3.0, 8);
    const auto soft = channel.soft(cc.coded, 1024.0);
    const Decoded one = decodeBlock(cc, soft, 1, 0);
    const Decoded four = decodeBlock(cc, soft, 4, 0);
    ASSERT_EQ(one.rc, 0);  // one iteration of a lone constituent code is not enough here
    EXPECT_EQ(four.rc, 0);
    EXPECT_EQ(four.bytes, one.bytes);
}

// The block decoder, one constituent block at a time through
// decodeRsc4State_fxp, as the block decoder ran before its blocks went side
// by side.
Decoded blockByBlock(const std::vector<int32_t> &soft, const std::vector<int32_t> &pi, int iterations, int scale)
{
    // soft holds three streams of K values: systematic at 0, first parity at K, second parity at 2
    // * K. The second parity is already in interleaved order.
    const int K = static_cast<int>(pi.size());
    const int block = OX_TURBO_BLOCK_BITS;
    // The scale is a fraction of 4096: 3072 turns 1000 into 750. The shift rounds down, so 2867
    // turns 1000 into 699 but -1000 into -700. The product is 64 bits wide, and the casts keep its
    // low 32 bits after the shift, so large results wrap instead of saturating.
    auto scaled = [scale](int32_t v) {
        return static_cast<int32_t>(static_cast<uint32_t>((static_cast<int64_t>(scale) * v) >> 12));
    };
    // la1 and le1 are in natural bit order, la2 in interleaved order. la1 starts at 0 because the
    // first half-iteration has nothing from the other code yet.
    std::vector<int32_t> la1(K, 0), le1(K), la2(K);
    Bytes out;
    bvec_set_length(&out.v, K / 8);
    for (int it = 0; it < iterations; ++it) {
        for (int start = 0; start < K; start += block) {
            const int len = std::min(block, K - start);
            V32 x(std::vector<int32_t>(soft.begin() + start, soft.begin() + start + len));
            V32 y(std::vector<int32_t>(soft.begin() + K + start, soft.begin() + K + start + len));
            V32 a(std::vector<int32_t>(la1.begin() + start, la1.begin() + start + len));
            V32 e;
            EXPECT_EQ(decodeRsc4State_fxp(&x.v, &y.v, &a.v, &e.v, 0), 0);
            for (int j = 0; j < len; ++j) {
                le1[start + j] = scaled(e.v.data[j]);
            }
        }
        // This has to wait for all blocks of the first code: pi spans the whole container, so one
        // interleaved block draws on values from any of them.
        for (int j = 0; j < K; ++j) {
            la2[j] = le1[pi[j]];
        }
        for (int start = 0; start < K; start += block) {
            const int len = std::min(block, K - start);
            std::vector<int32_t> xi(len);
            for (int j = 0; j < len; ++j) {
                xi[j] = soft[pi[start + j]];
            }
            V32 x(xi);
            V32 y(std::vector<int32_t>(soft.begin() + 2 * K + start, soft.begin() + 2 * K + start + len));
            V32 a(std::vector<int32_t>(la2.begin() + start, la2.begin() + start + len));
            V32 e;
            EXPECT_EQ(decodeRsc4State_fxp(&x.v, &y.v, &a.v, &e.v, 0), 0);
            for (int j = 0; j < len; ++j) {
                // Scatters back to natural order, ready for the next iteration and for the
                // decision below.
                la1[pi[start + j]] = scaled(e.v.data[j]);
            }
        }
        for (int j = 0; j < K; ++j) {
            // The sum is 64 bits wide because three 32-bit terms can overflow. A tie counts as 1,
            // and bit j is stored at index K - 1 - j.
            const int64_t llr = static_cast<int64_t>(soft[j]) + la1[j] + le1[j];
            saveBitChar(out.v.data, K - 1 - j, llr <= 0 ? 1 : 0);
        }
        checkRsFec(out.v.data, K / 8);
        // The CRC alone decides success; the result of checkRsFec is dropped. The first iteration
        // that passes ends the loop, and otherwise the next one rewrites all the bits.
        if (checkCapsuleCrc(&out.v) != 0) {
            return {1, out.get()};
        }
    }
    return {0, out.get()};
}

// Containers of several constituent blocks (whole and partial, up to more
// than the decoder runs side by side) with random soft values, values at
// the edges of the 32-bit range among them, several iterations and scales:
// the same bytes and result as block by block.
TEST(TurboBlockDecoder, BlocksSideBySideDecodeAsOneAtATime)
{
    struct Case {
        int blocks;       // whole constituent blocks
        int extraBytes;   // and a partial one of this many bytes
        int range;        // soft values within +-range
        int iterations;
        int scale;
    };
    // The first case ends in a block of just 8 bits, the second has no partial block, and the
    // fifth makes nine blocks. Scales run from 0 through 4096, which is a factor of 1, to 40000,
    // nearly 10.
    const Case cases[] = {
        {1, 1, 3000, 3, 2867},  {2, 0, 3000, 2, 2867},    {4, 1814, 2000, 4, 2867}, {8, 0, 500, 2, 4096},
        {8, 7, 1 << 20, 2, 3072}, {1, 2040, 1 << 24, 3, 40000}, {3, 100, 50, 2, 0},
    };
    // On every kernel path this machine can run.
    for (const ox::cpu::Path path : ox::test::kernelPaths()) {
        const ox::test::OnPath on(path);
        const char *kernels = ox::cpu::name(path);
        // Seeded anew inside the loop, so each kernel path gets the same interleavers and soft
        // values.
        std::mt19937 rng(99);
        for (const Case &c : cases) {
            const int K = c.blocks * OX_TURBO_BLOCK_BITS + 8 * c.extraBytes;
            std::vector<int32_t> pi(K);
            for (int j = 0; j < K; ++j) {
                pi[j] = j;
            }
            std::shuffle(pi.begin(), pi.end(), rng);
            std::vector<int32_t> soft = randomValues(rng, 3 * static_cast<size_t>(K), c.range);
            for (int e = 0; e < 64; ++e) {
                // INT32_MIN has no 32-bit negation, and sums with either extreme leave the 32-bit
                // range. Each edge value is written eight times, though a later write may land on
                // an earlier one.
                const int32_t edges[] = {INT32_MAX, INT32_MIN, INT32_MIN + 1, 1 << 24, -(1 << 24), 0, 1, -1};
                soft[rng() % soft.size()] = edges[e % 8];
            }
            IVec il(pi);
            V32 s(soft);
            Bytes out;
            const int rc = decodeBlock_fxp(&s.v, &out.v, &il.v, c.iterations, c.scale);
            const Decoded want = blockByBlock(soft, pi, c.iterations, c.scale);
            EXPECT_EQ(rc, want.rc) << K << " " << kernels;
            EXPECT_EQ(out.get(), want.bytes) << K << " " << kernels;
        }
    }
    // A real container of five blocks and a partial one, through the noise.
    const CodedContainer cc = makeCodedContainer(ox::test::capsuleLengthForContainer(11000), 41);
    for (int f = 0; f < 2; ++f) {
        Awgn channel(0.6, 1.0 / 3.0, 2000 + f);
        const auto soft = channel.soft(cc.coded, 1024.0);
        const Decoded got = decodeBlock(cc, soft, 6, 2867);
        const Decoded want = blockByBlock(soft, cc.interleaver, 6, 2867);
        // Only agreement is asked for, not success: if a frame fails to decode, both must fail
        // with the same bytes.
        EXPECT_EQ(got.rc, want.rc) << f;
        EXPECT_EQ(got.bytes, want.bytes) << f;
    }
}

TEST(TurboBlockDecoder, BadInputIsRefused)
{
    ox::test::LogCapture log;
    const CodedContainer cc = makeCodedContainer(20, 52);
    auto soft = ox::test::cleanSoft(cc.coded, 100);
    // One value short of 3 * K. The refusal still leaves an output of the container's size.
    soft.pop_back();
    const Decoded shortSoft = decodeBlock(cc, soft, 4, 4096);
    EXPECT_EQ(shortSoft.rc, 0);
    EXPECT_EQ(shortSoft.bytes.size(), cc.container.size());
    EXPECT_TRUE(log.contains("Wrong data length \n"));

    // The length is right again, so the two failures that follow come from the iteration count.
    soft.push_back(100);
    EXPECT_EQ(decodeBlock(cc, soft, 0, 4096).rc, 0);
    EXPECT_EQ(decodeBlock(cc, soft, -1, 4096).rc, 0);

    CodedContainer bad = cc;
    bad.interleaver[3] = -1;
    EXPECT_EQ(decodeBlock(bad, ox::test::cleanSoft(cc.coded, 100), 4, 4096).rc, 0);
    EXPECT_TRUE(log.contains("[decodeBlock_fxp] interleaver entry 3 = -1 is out of range (0, 240)\n"));

    IVec il(cc.interleaver);
    V32 s(soft);
    EXPECT_EQ(decodeBlock_fxp(&s.v, nullptr, &il.v, 4, 4096), 0);
    EXPECT_TRUE(log.contains("[decodeBlock_fxp] missing soft values, output or interleaver\n"));
}

}  // namespace
