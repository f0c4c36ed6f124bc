// Max-log-MAP decoding of the turbo code in 32-bit integers: the 4-state
// (7, 5) constituent decoder, symbol interleaving, and the iterative block
// decoder that exchanges scaled extrinsic values between the two
// constituent codes, repairs the bytes with the Reed-Solomon decoder and
// stops once the capsule CRC checks.
//
// Trellis (state 2 r1 + r2, input u, parity u ^ r1):
//   from 0: u0 -> 0 p0, u1 -> 2 p1      from 1: u0 -> 2 p0, u1 -> 0 p1
//   from 2: u0 -> 3 p1, u1 -> 1 p0      from 3: u0 -> 1 p1, u1 -> 3 p0
// With S, P the branch inputs, g00 = S + P and g01 = S - P, every branch
// metric is one of +-g00 and +-g01.
//
// Metrics are 32-bit and wrap (defined, never undefined behaviour); with
// the normalisations they stay far from the limits for soft values up to
// about 2^24. The extrinsic scale is applied with a 64-bit product, so a
// large extrinsic value does not wrap before its shift. A container of
// several constituent blocks decodes four of them at once, one per vector
// lane (eight with AVX2), with the same operations as one at a time.
#include <algorithm>
#include <cstdint>

#include "coding/decoder_common.h"
#include "ox/coding.h"
#include "support/cpu.h"
#include "support/fixed.h"
#include "support/log.h"

namespace {

using ox::add32;
using ox::sub32;
using ox::coding::kBlockBits;
using ox::coding::Scratch32;

constexpr int32_t kMinusInfinity = -1000000000;  // 0xC4653600

inline int32_t max2(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t max4(int32_t a, int32_t b, int32_t c, int32_t d) { return max2(max2(a, b), max2(c, d)); }

// One constituent block of L bits. x, y: L values; a: aLen a-priori values
// (aLen < L leaves the outputs from aLen on at 0); alpha: 4 (L + 1) values
// of scratch for the forward metrics. The backward metrics need only the
// current step and are folded into the extrinsic pass.
void maxLogMap(const int32_t *x, const int32_t *y, const int32_t *a, int32_t aLen, int32_t *out, int32_t L,
               bool terminated, int32_t *alpha)
{
    auto branchS = [&](int32_t k) {
        const int64_t s = k < aLen ? static_cast<int64_t>(x[k]) + a[k] : static_cast<int64_t>(x[k]);
        return static_cast<int32_t>(s / 2);  // truncates toward zero
    };

    int32_t a0 = 0, a1 = kMinusInfinity, a2 = kMinusInfinity, a3 = kMinusInfinity;
    alpha[0] = a0;
    alpha[1] = a1;
    alpha[2] = a2;
    alpha[3] = a3;
    for (int32_t k = 0; k < L; ++k) {
        const int32_t S = branchS(k);
        const int32_t P = y[k] / 2;
        const int32_t g00 = add32(S, P);
        const int32_t g01 = sub32(S, P);
        const int32_t n0 = max2(add32(a0, g00), sub32(a1, g00));
        const int32_t n1 = max2(sub32(a2, g01), add32(a3, g01));
        const int32_t n2 = max2(sub32(a0, g00), add32(a1, g00));
        const int32_t n3 = max2(add32(a2, g01), sub32(a3, g01));
        a0 = 0;
        a1 = sub32(n1, n0);
        a2 = sub32(n2, n0);
        a3 = sub32(n3, n0);
        int32_t *al = alpha + 4 * (k + 1);
        al[0] = a0;
        al[1] = a1;
        al[2] = a2;
        al[3] = a3;
    }

    int32_t b0 = 0, b1 = kMinusInfinity, b2 = kMinusInfinity, b3 = kMinusInfinity;
    if (!terminated) {
        b0 = a0;
        b1 = a1;
        b2 = a2;
        b3 = a3;
    }
    for (int32_t k = L - 1; k >= 0; --k) {
        const int32_t S = branchS(k);
        const int32_t P = y[k] / 2;
        const int32_t *al = alpha + 4 * k;
        if (k < aLen) {
            // Parity part only: the systematic and a-priori terms cancel.
            const int32_t m0 = max2(max4(add32(add32(al[0], P), b0), add32(add32(al[1], P), b2),
                                         add32(sub32(al[2], P), b3), add32(sub32(al[3], P), b1)),
                                    kMinusInfinity);
            const int32_t m1 = max2(max4(add32(sub32(al[0], P), b2), add32(sub32(al[1], P), b0),
                                         add32(add32(al[2], P), b1), add32(add32(al[3], P), b3)),
                                    kMinusInfinity);
            out[k] = sub32(m0, m1);
        } else {
            out[k] = 0;
        }
        const int32_t g00 = add32(S, P);
        const int32_t g01 = sub32(S, P);
        const int32_t n0 = max2(add32(b0, g00), sub32(b2, g00));
        const int32_t n1 = max2(add32(b2, g00), sub32(b0, g00));
        const int32_t n2 = max2(add32(b3, g01), sub32(b1, g01));
        const int32_t n3 = max2(add32(b1, g01), sub32(b3, g01));
        b0 = 0;
        b1 = sub32(n1, n0);
        b2 = sub32(n2, n0);
        b3 = sub32(n3, n0);
    }
}

// Up to kLanes constituent blocks at once, one per vector lane, each with
// its a-priori values over its whole length (the block decoder's case): the
// same wrapping operations per block as maxLogMap, so the same results.
// Blocks of different lengths are aligned on their ends: a shorter block
// starts later, its forward metrics held at the start state until then.
// Four lanes in the baseline instruction set (SSE2 on x86-64, NEON on
// arm64); eight with AVX2 where the processor has it (checked at run time;
// OX_KERNELS=portable keeps four).
constexpr int kMaxLanes = 8;
typedef uint32_t Lane4U __attribute__((vector_size(16)));
typedef int32_t Lane4S __attribute__((vector_size(16)));
typedef uint32_t Lane8U __attribute__((vector_size(32)));
typedef int32_t Lane8S __attribute__((vector_size(32)));

// The larger (signed) of two lane vectors. A macro: a function taking
// 32-byte vectors by value would change the calling convention without AVX.
#define OX_LANE_MAX(a, b) \
    ((a) ^ (((a) ^ (b)) & reinterpret_cast<LaneU>(reinterpret_cast<LaneS>(b) > reinterpret_cast<LaneS>(a))))

struct LaneBlock {
    const int32_t *x;
    const int32_t *y;
    const int32_t *a;
    int32_t *out;
    int32_t length;
};

// work: 6 (Lmax + 1) lane vectors of scratch (Lmax the longest block),
// aligned to a vector.
template <typename LaneU, typename LaneS, int kLanes>
[[gnu::always_inline]] inline void maxLogMapLanes(const LaneBlock *blocks, int count, void *scratch)
{
    LaneU *work = static_cast<LaneU *>(scratch);
    int32_t longest = 0;
    for (int l = 0; l < count; ++l) {
        longest = std::max(longest, blocks[l].length);
    }
    LaneU *S = work;
    LaneU *P = S + longest;
    LaneU *alpha = P + longest;  // 3 (longest + 1): a1..a3, a0 being 0
    int32_t start[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        start[l] = l < count ? longest - blocks[l].length : longest;
    }
    for (int l = 0; l < kLanes; ++l) {
        for (int32_t t = 0; t < start[l]; ++t) {
            S[t][l] = 0;
            P[t][l] = 0;
        }
        if (l >= count) {
            continue;
        }
        const LaneBlock &b = blocks[l];
        for (int32_t k = 0; k < b.length; ++k) {
            S[start[l] + k][l] = static_cast<uint32_t>(static_cast<int32_t>((static_cast<int64_t>(b.x[k]) + b.a[k]) / 2));
            P[start[l] + k][l] = static_cast<uint32_t>(b.y[k] / 2);
        }
    }
    const LaneU minusInf = LaneU{} + static_cast<uint32_t>(kMinusInfinity);
    const LaneU zero = LaneU{};
    LaneU a0 = zero, a1 = minusInf, a2 = minusInf, a3 = minusInf;
    // Forward: a lane not yet started keeps the start state.
    LaneS first;
    for (int l = 0; l < kLanes; ++l) {
        first[l] = start[l];
    }
    const int32_t lastStart = *std::max_element(start, start + count);
    for (int32_t t = 0; t < longest; ++t) {
        LaneU *al = alpha + 3 * t;
        al[0] = a1;
        al[1] = a2;
        al[2] = a3;
        const LaneU g00 = S[t] + P[t];
        const LaneU g01 = S[t] - P[t];
        const LaneU n0 = OX_LANE_MAX(a0 + g00, a1 - g00);
        const LaneU n1 = OX_LANE_MAX(a2 - g01, a3 + g01);
        const LaneU n2 = OX_LANE_MAX(a0 - g00, a1 + g00);
        const LaneU n3 = OX_LANE_MAX(a2 + g01, a3 - g01);
        a0 = zero;
        a1 = n1 - n0;
        a2 = n2 - n0;
        a3 = n3 - n0;
        if (t < lastStart) {
            const auto waiting = reinterpret_cast<LaneU>(LaneS{} + (t + 1) <= first);
            a1 = (minusInf & waiting) | (a1 & ~waiting);
            a2 = (minusInf & waiting) | (a2 & ~waiting);
            a3 = (minusInf & waiting) | (a3 & ~waiting);
        }
    }
    // Backward (not terminated: from the last forward metrics), the
    // extrinsic values on the way; a lane's values before its start are
    // not kept.
    LaneU b0 = a0, b1 = a1, b2 = a2, b3 = a3;
    for (int32_t t = longest - 1; t >= 0; --t) {
        const LaneU p = P[t];
        const LaneU *al = alpha + 3 * t;
        const LaneU u0 = p, u1 = al[0] + p, u2 = al[1] - p, u3 = al[2] - p;
        const LaneU v0 = zero - p, v1 = al[0] - p, v2 = al[1] + p, v3 = al[2] + p;
        const LaneU m0a = OX_LANE_MAX(u0 + b0, u1 + b2);
        const LaneU m0b = OX_LANE_MAX(u2 + b3, u3 + b1);
        const LaneU m0c = OX_LANE_MAX(m0a, m0b);
        const LaneU m0 = OX_LANE_MAX(m0c, minusInf);
        const LaneU m1a = OX_LANE_MAX(v0 + b2, v1 + b0);
        const LaneU m1b = OX_LANE_MAX(v2 + b1, v3 + b3);
        const LaneU m1c = OX_LANE_MAX(m1a, m1b);
        const LaneU m1 = OX_LANE_MAX(m1c, minusInf);
        const LaneU g00 = S[t] + p;
        const LaneU g01 = S[t] - p;
        P[t] = m0 - m1;  // the extrinsic value, in place of P once used
        const LaneU n0 = OX_LANE_MAX(b0 + g00, b2 - g00);
        const LaneU n1 = OX_LANE_MAX(b2 + g00, b0 - g00);
        const LaneU n2 = OX_LANE_MAX(b3 + g01, b1 - g01);
        const LaneU n3 = OX_LANE_MAX(b1 + g01, b3 - g01);
        b0 = zero;
        b1 = n1 - n0;
        b2 = n2 - n0;
        b3 = n3 - n0;
    }
    for (int l = 0; l < count; ++l) {
        const LaneBlock &b = blocks[l];
        for (int32_t k = 0; k < b.length; ++k) {
            b.out[k] = static_cast<int32_t>(P[start[l] + k][l]);
        }
    }
}

#undef OX_LANE_MAX

void maxLogMapLanes4(const LaneBlock *blocks, int count, void *work)
{
    maxLogMapLanes<Lane4U, Lane4S, 4>(blocks, count, work);
}

#if defined(OX_KERNELS_AVX2)
__attribute__((target("avx2"))) void maxLogMapLanes8(const LaneBlock *blocks, int count, void *work)
{
    maxLogMapLanes<Lane8U, Lane8S, 8>(blocks, count, work);
}
#endif

// Lanes of the side-by-side decoder: 8 on the AVX2 kernel path, else 4
// (asked on every decode, so that a test can switch paths). On arm64 the
// four lanes are NEON code on every path; eight, which GCC keeps in memory
// there, take twice the instructions.
int laneCount()
{
#if defined(OX_KERNELS_AVX2)
    if (ox::cpu::active() == ox::cpu::Path::Avx2) {
        return 8;
    }
#endif
    return 4;
}

inline int32_t scaleExtrinsic(int32_t v, int32_t scale)
{
    return ox::wrap32((static_cast<int64_t>(scale) * v) >> 12);
}

bool sameOrMissing(const char *who, const vec32 *in, const vec32 *out, const ivec *il)
{
    if (in == nullptr || out == nullptr || il == nullptr) {
        ox::debugLog("[%s] missing input, output or interleaver\n", who);
        return true;
    }
    if (in == out) {
        // Clearing the output first would destroy the input.
        ox::debugLog("[%s] input and output are the same vector\n", who);
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

int decodeRsc4State_fxp(const vec32 *sys, const vec32 *parity, const vec32 *apriori, vec32 *out, int terminated)
{
    if (sys == nullptr || parity == nullptr || out == nullptr || out == sys || out == parity ||
        out == apriori) {
        ox::debugLog("[decodeRsc4State_fxp] missing vectors, or the output is also an input\n");
        return -1;
    }
    const int32_t L = sys->length;
    if (parity->length < L) {
        ox::debugLog("[decodeRsc4State_fxp] %d parity values for %d bits\n", parity->length, L);
        vec32_set_length(out, 0);
        return -1;
    }
    // An a-priori vector shorter than the block (or none) leaves the
    // outputs beyond it at 0; the branch inputs there use x / 2 alone.
    const int32_t aLen = apriori == nullptr ? 0 : std::min(apriori->length, L);
    vec32_set_length(out, L);
    if (L == 0) {
        return 0;
    }
    Scratch32 alpha(4 * (static_cast<int64_t>(L) + 1));
    if (out->length != L || alpha.data == nullptr) {
        ox::debugLog("[decodeRsc4State_fxp] cannot allocate the metrics of %d bits\n", L);
        vec32_set_length(out, 0);
        return -1;
    }
    maxLogMap(sys->data, parity->data, aLen > 0 ? apriori->data : nullptr, aLen, out->data, L, terminated != 0,
              alpha.data);
    return 0;
}

void symInterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver)
{
    if (sameOrMissing("symInterleave_fxp", in, out, interleaver)) {
        return;
    }
    const int32_t K = interleaver->length;
    vec32_set_length(out, K);
    if (out->length != K || !ox::coding::interleaverInRange("symInterleave_fxp", interleaver, in->length)) {
        vec32_set_length(out, 0);
        return;
    }
    for (int32_t j = 0; j < K; ++j) {
        out->data[j] = in->data[interleaver->data[j]];
    }
}

void symDeinterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver)
{
    if (sameOrMissing("symDeinterleave_fxp", in, out, interleaver)) {
        return;
    }
    const int32_t K = interleaver->length;
    vec32_set_length(out, K);
    if (out->length != K || in->length < K ||
        !ox::coding::interleaverInRange("symDeinterleave_fxp", interleaver, K)) {
        if (in->length < K) {
            ox::debugLog("[symDeinterleave_fxp] %d values for an interleaver of %d\n", in->length, K);
        }
        vec32_set_length(out, 0);
        return;
    }
    ox_zero_memory(out->data, static_cast<int>(K * sizeof(int32_t)));
    for (int32_t j = 0; j < K; ++j) {
        out->data[interleaver->data[j]] = in->data[j];
    }
}

int decodeBlock_fxp(const vec32 *soft, bvec *out, const ivec *interleaver, int maxIterations, int scale)
{
    if (soft == nullptr || out == nullptr || interleaver == nullptr) {
        ox::debugLog("[decodeBlock_fxp] missing soft values, output or interleaver\n");
        return 0;
    }
    const int32_t K = interleaver->length;
    bvec_set_length(out, K / 8);
    if (static_cast<int64_t>(soft->length) != 3 * static_cast<int64_t>(K)) {
        ox::debugLog("Wrong data length \n");
        return 0;
    }
    if (maxIterations <= 0) {
        return 0;
    }
    // The container is whole bytes; anything else cannot be a container.
    if (K == 0 || K % 8 != 0) {
        ox::debugLog("[decodeBlock_fxp] %d bits is not a container\n", K);
        return 0;
    }
    if (out->length != K / 8 || !ox::coding::interleaverInRange("decodeBlock_fxp", interleaver, K)) {
        if (out->length != K / 8) {
            ox::debugLog("[decodeBlock_fxp] cannot allocate %d output bytes\n", K / 8);
        }
        return 0;
    }

    // Three K-word arrays stay for the whole decode; the second decoder's
    // systematic values (in interleaved order) and its extrinsic output live
    // only for one block, since its results go straight into la1 through
    // the interleaver. This keeps a container of 1.5 million bits within
    // 18 MB of decoder state, and 2 to 4 MB more when blocks run side by side.
    const int32_t blockMax = std::min(K, kBlockBits);
    Scratch32 work(3 * static_cast<int64_t>(K));
    Scratch32 block(2 * static_cast<int64_t>(blockMax));
    Scratch32 alpha(4 * (static_cast<int64_t>(blockMax) + 1));
    if (work.data == nullptr || block.data == nullptr || alpha.data == nullptr) {
        ox::debugLog("[decodeBlock_fxp] cannot allocate the decoder state of %d bits\n", K);
        return 0;
    }
    int32_t *le1 = work.data;
    int32_t *la2 = le1 + K;
    int32_t *la1 = la2 + K;
    int32_t *xiBlock = block.data;  // systematic values of one block, interleaved
    int32_t *le2Block = xiBlock + blockMax;
    const int32_t *x = soft->data;
    const int32_t *y1 = x + K;
    const int32_t *y2 = x + 2 * static_cast<int64_t>(K);
    const int32_t *pi = interleaver->data;
    for (int32_t j = 0; j < K; ++j) {
        la1[j] = 0;
    }
    uint8_t *bytes = out->data;

    // Several blocks run side by side in vector lanes when the scratch for
    // them can be had (the same results as one at a time).
    const int32_t blocks = (K + kBlockBits - 1) / kBlockBits;
    // Eight lanes pay only when more than four blocks fill them.
    const int width = blocks > 4 ? laneCount() : 4;
    const int lanes = std::min(blocks, width);
    void (*const run)(const LaneBlock *, int, void *) =
#if defined(OX_KERNELS_AVX2)
        width == 8 ? maxLogMapLanes8 :
#endif
                   maxLogMapLanes4;
    const int64_t laneVectors = 6 * (static_cast<int64_t>(blockMax) + 1);
    Scratch32 laneScratch(blocks > 1 ? laneVectors * width + kMaxLanes : 0);
    Scratch32 laneBlocks(blocks > 1 ? 2 * static_cast<int64_t>(lanes) * blockMax : 0);
    void *laneWork = nullptr;
    if (laneScratch.data != nullptr && laneBlocks.data != nullptr) {
        const auto at = reinterpret_cast<uintptr_t>(laneScratch.data);
        const uintptr_t align = 4 * kMaxLanes;
        laneWork = reinterpret_cast<void *>((at + align - 1) / align * align);
    }
    LaneBlock group[kMaxLanes];

    for (int it = 0; it < maxIterations; ++it) {
        if (laneWork != nullptr) {
            for (int32_t b0 = 0; b0 < blocks; b0 += lanes) {
                const int count = std::min<int32_t>(lanes, blocks - b0);
                for (int l = 0; l < count; ++l) {
                    const int32_t start = (b0 + l) * kBlockBits;
                    group[l] = LaneBlock{x + start, y1 + start, la1 + start, le1 + start,
                                         std::min(kBlockBits, K - start)};
                }
                run(group, count, laneWork);
            }
        } else {
            for (int32_t start = 0; start < K; start += kBlockBits) {
                const int32_t len = std::min(kBlockBits, K - start);
                maxLogMap(x + start, y1 + start, la1 + start, len, le1 + start, len, false, alpha.data);
            }
        }
        for (int32_t j = 0; j < K; ++j) {
            le1[j] = scaleExtrinsic(le1[j], scale);
        }
        for (int32_t j = 0; j < K; ++j) {
            la2[j] = le1[pi[j]];
        }
        // The second decoder reads only la2 and the interleaved systematic
        // values, so its blocks may write la1 as they finish.
        if (laneWork != nullptr) {
            for (int32_t b0 = 0; b0 < blocks; b0 += lanes) {
                const int count = std::min<int32_t>(lanes, blocks - b0);
                for (int l = 0; l < count; ++l) {
                    const int32_t start = (b0 + l) * kBlockBits;
                    const int32_t len = std::min(kBlockBits, K - start);
                    int32_t *xi = laneBlocks.data + 2 * static_cast<int64_t>(l) * blockMax;
                    for (int32_t j = 0; j < len; ++j) {
                        xi[j] = x[pi[start + j]];
                    }
                    group[l] = LaneBlock{xi, y2 + start, la2 + start, xi + blockMax, len};
                }
                run(group, count, laneWork);
                for (int l = 0; l < count; ++l) {
                    const int32_t start = (b0 + l) * kBlockBits;
                    for (int32_t j = 0; j < group[l].length; ++j) {
                        la1[pi[start + j]] = scaleExtrinsic(group[l].out[j], scale);
                    }
                }
            }
        } else {
            for (int32_t start = 0; start < K; start += kBlockBits) {
                const int32_t len = std::min(kBlockBits, K - start);
                for (int32_t j = 0; j < len; ++j) {
                    xiBlock[j] = x[pi[start + j]];
                }
                maxLogMap(xiBlock, y2 + start, la2 + start, len, le2Block, len, false, alpha.data);
                for (int32_t j = 0; j < len; ++j) {
                    la1[pi[start + j]] = scaleExtrinsic(le2Block[j], scale);
                }
            }
        }
        // Bit j of the stream is container bit K - 1 - j (most significant first).
        // Stream bits 8 b .. 8 b + 7 are the low to high bits of the b-th
        // byte from the end.
        for (int32_t b = 0; b < K / 8; ++b) {
            unsigned v = 0;
            for (int i = 0; i < 8; ++i) {
                const int32_t j = 8 * b + i;
                const int64_t llr = static_cast<int64_t>(x[j]) + la1[j] + le1[j];
                v |= (llr <= 0 ? 1u : 0u) << i;
            }
            bytes[K / 8 - 1 - b] = static_cast<uint8_t>(v);
        }
        checkRsFec(bytes, K / 8);
        if (checkCapsuleCrc(out) != 0) {
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
