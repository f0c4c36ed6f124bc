// Log-MAP turbo decoding in 32-bit integers.
//
// Trellis of the (7, 5) RSC (state 2 r1 + r2, input u, parity u ^ r1):
//   from 0: u0 -> 0 p0, u1 -> 2 p1      from 1: u0 -> 2 p0, u1 -> 0 p1
//   from 2: u0 -> 3 p1, u1 -> 1 p0      from 3: u0 -> 1 p1, u1 -> 3 p0
// With S = (systematic + a-priori) / 2 and P = parity / 2 (truncated), every
// branch metric is one of +-(S + P) and +-(S - P). Blocks of 16384 bits
// restart from state 0 and are not terminated: the backward recursion
// starts from the last forward metrics.
//
// max*(a, b) = max(a, b) + log(1 + e^-|a - b|); the logarithm is taken as
// the straight line max(0, c - |a - b|) / 4 (c = 2.5 natural units in the
// decoder's scale is the line closest to it), exact to 0.07 natural units
// and free of table look-ups in vector lanes. c = 0 leaves max-log-MAP,
// whose results (every operation, its order and wrapping) are those of the
// library's decoder, so that the two can be compared bit for bit.
//
// Metrics are 32-bit and wrap (unsigned lanes); normalised every step they
// stay far from the limits for soft values up to 2^24. Blocks run side by
// side, one per vector lane (4, or 8 with AVX2), aligned on their ends.
#include "decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "kernels.h"
#include "ox/coding.h"
#include "ox/protocol.h"

namespace oxrx::detail {
namespace {

constexpr int32_t kBlockBits = OX_TURBO_BLOCK_BITS;
constexpr int32_t kMinusInfinity = -1000000000;
constexpr int kMaxLanes = 8;

typedef uint32_t Lane4U __attribute__((vector_size(16)));
typedef int32_t Lane4S __attribute__((vector_size(16)));
typedef uint32_t Lane8U __attribute__((vector_size(32)));
typedef int32_t Lane8S __attribute__((vector_size(32)));

// The larger (signed) of two lane vectors, a vector select (one signed
// maximum instruction where there is one). Macros: functions taking 32-byte
// vectors by value would change the calling convention without AVX.
#define RX_LANE_MAX(a, b)                                                                                              \
    reinterpret_cast<LaneU>(reinterpret_cast<LaneS>(b) > reinterpret_cast<LaneS>(a) ? reinterpret_cast<LaneS>(b)      \
                                                                                    : reinterpret_cast<LaneS>(a))
// max*(a, b) into out (kLog), else max(a, b).
#define RX_MAX_STAR(out, a, b)                                                                                         \
    do {                                                                                                               \
        const LaneU x_ = (a);                                                                                          \
        const LaneU y_ = (b);                                                                                          \
        LaneU m_ = RX_LANE_MAX(x_, y_);                                                                                \
        if constexpr (kLog) {                                                                                          \
            const LaneU d_ = x_ - y_;                                                                                  \
            const LaneU nd_ = zero - d_;                                                                               \
            const LaneU t_ = c - RX_LANE_MAX(d_, nd_);                                                                 \
            m_ += RX_LANE_MAX(t_, zero) >> 2;                                                                          \
        }                                                                                                              \
        (out) = m_;                                                                                                    \
    } while (0)

struct LaneBlock {
    const int32_t *x;
    const int32_t *y;
    const int32_t *a;
    int32_t *out;
    int32_t length;
};

// work: 6 (Lmax + 1) lane vectors, aligned to a vector.
template <typename LaneU, typename LaneS, int kLanes, bool kLog>
[[gnu::always_inline]] inline void mapLanes(const LaneBlock *blocks, int count, void *scratch, int32_t correction)
{
    LaneU *work = static_cast<LaneU *>(scratch);
    int32_t longest = 0;
    for (int l = 0; l < count; ++l) {
        longest = std::max(longest, blocks[l].length);
    }
    LaneU *S = work;
    LaneU *P = S + longest;
    LaneU *alpha = P + longest;  // a1..a3 before each step, a0 being 0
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
        LaneU *s = S + start[l];
        LaneU *p = P + start[l];
        for (int32_t k = 0; k < b.length; ++k) {
            s[k][l] = static_cast<uint32_t>(static_cast<int32_t>((static_cast<int64_t>(b.x[k]) + b.a[k]) / 2));
            p[k][l] = static_cast<uint32_t>(b.y[k] / 2);
        }
    }
    const LaneU minusInf = LaneU{} + static_cast<uint32_t>(kMinusInfinity);
    const LaneU zero = LaneU{};
    const LaneU c = LaneU{} + static_cast<uint32_t>(correction);
    (void)c;
    LaneU a0 = zero, a1 = minusInf, a2 = minusInf, a3 = minusInf;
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
        LaneU n0, n1, n2, n3;
        RX_MAX_STAR(n0, a0 + g00, a1 - g00);
        RX_MAX_STAR(n1, a2 - g01, a3 + g01);
        RX_MAX_STAR(n2, a0 - g00, a1 + g00);
        RX_MAX_STAR(n3, a2 + g01, a3 - g01);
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
    LaneU b0 = zero, b1 = a1, b2 = a2, b3 = a3;
    for (int32_t t = longest - 1; t >= 0; --t) {
        const LaneU p = P[t];
        const LaneU *al = alpha + 3 * t;
        const LaneU u0 = p, u1 = al[0] + p, u2 = al[1] - p, u3 = al[2] - p;
        const LaneU v0 = zero - p, v1 = al[0] - p, v2 = al[1] + p, v3 = al[2] + p;
        LaneU m0a, m0b, m0c, m1a, m1b, m1c;
        RX_MAX_STAR(m0a, u0 + b0, u1 + b2);
        RX_MAX_STAR(m0b, u2 + b3, u3 + b1);
        RX_MAX_STAR(m0c, m0a, m0b);
        const LaneU m0 = RX_LANE_MAX(m0c, minusInf);
        RX_MAX_STAR(m1a, v0 + b2, v1 + b0);
        RX_MAX_STAR(m1b, v2 + b1, v3 + b3);
        RX_MAX_STAR(m1c, m1a, m1b);
        const LaneU m1 = RX_LANE_MAX(m1c, minusInf);
        const LaneU g00 = S[t] + p;
        const LaneU g01 = S[t] - p;
        P[t] = m0 - m1;  // the extrinsic value, in place of P once used
        LaneU n0, n1, n2, n3;
        RX_MAX_STAR(n0, b0 + g00, b2 - g00);
        RX_MAX_STAR(n1, b2 + g00, b0 - g00);
        RX_MAX_STAR(n2, b3 + g01, b1 - g01);
        RX_MAX_STAR(n3, b1 + g01, b3 - g01);
        b0 = zero;
        b1 = n1 - n0;
        b2 = n2 - n0;
        b3 = n3 - n0;
    }
    for (int l = 0; l < count; ++l) {
        const LaneBlock &b = blocks[l];
        const LaneU *e = P + start[l];
        for (int32_t k = 0; k < b.length; ++k) {
            b.out[k] = static_cast<int32_t>(e[k][l]);
        }
    }
}

#undef RX_MAX_STAR
#undef RX_LANE_MAX

void lanes4(const LaneBlock *blocks, int count, void *work, int32_t correction)
{
    if (correction > 0) {
        mapLanes<Lane4U, Lane4S, 4, true>(blocks, count, work, correction);
    } else {
        mapLanes<Lane4U, Lane4S, 4, false>(blocks, count, work, correction);
    }
}

#if OX_RX_AVX2
#define RX_HAVE_AVX2_LANES 1
__attribute__((target("avx2"))) void lanes8(const LaneBlock *blocks, int count, void *work, int32_t correction)
{
    if (correction > 0) {
        mapLanes<Lane8U, Lane8S, 8, true>(blocks, count, work, correction);
    } else {
        mapLanes<Lane8U, Lane8S, 8, false>(blocks, count, work, correction);
    }
}

// AVX2 where the processor has it, unless OX_KERNELS=portable (read on every
// decode, so that a test can switch).
bool avx2Lanes() { return avx2Kernels(); }
#endif

inline int32_t scaleExtrinsic(int32_t v, int32_t scale)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(scale) * v) >> 12)));
}

struct Free {
    void operator()(void *p) const { std::free(p); }
};

}  // namespace

std::size_t turboWorkBytes(uint32_t K)
{
    const std::size_t blockMax = std::min<std::size_t>(K, kBlockBits);
    const std::size_t blocks = (std::size_t{K} + kBlockBits - 1) / kBlockBits;
    const std::size_t lanes = std::min<std::size_t>(blocks, kMaxLanes);
    // le1, la2; the second decoder's interleaved systematic values and its
    // output per lane; the lane metrics; the decisions of the last iteration.
    return std::size_t{2} * K * sizeof(int32_t) + 2 * lanes * blockMax * sizeof(int32_t) +
           6 * (blockMax + 1) * kMaxLanes * sizeof(int32_t) + 64 + std::size_t{K} / 8;
}

TurboResult turboDecode(const int32_t *soft, uint32_t K32, const int32_t *pi, const TurboParams &params, int32_t *la1,
                        uint8_t *bytes)
{
    TurboResult result;
    if (soft == nullptr || pi == nullptr || la1 == nullptr || bytes == nullptr || K32 == 0 || K32 % 8 != 0 ||
        K32 > 0x7FFFFFF0u / 3 || params.maxIterations <= 0) {
        return result;
    }
    const auto K = static_cast<int32_t>(K32);
    const int32_t blockMax = std::min(K, kBlockBits);
    const int32_t blocks = (K + kBlockBits - 1) / kBlockBits;
    int width = 4;
    void (*run)(const LaneBlock *, int, void *, int32_t) = lanes4;
#if defined(RX_HAVE_AVX2_LANES)
    // Eight lanes pay only when more than four blocks fill them.
    if (blocks > 4 && avx2Lanes()) {
        width = 8;
        run = lanes8;
    }
#endif
    const int lanes = std::min<int32_t>(blocks, width);
    const std::size_t laneVectors = 6 * (static_cast<std::size_t>(blockMax) + 1);
    const std::size_t words = std::size_t{2} * static_cast<std::size_t>(K) +
                              2 * static_cast<std::size_t>(lanes) * static_cast<std::size_t>(blockMax) +
                              laneVectors * static_cast<std::size_t>(width) + kMaxLanes;
    std::unique_ptr<int32_t, Free> mem(static_cast<int32_t *>(std::malloc(words * sizeof(int32_t))));
    std::unique_ptr<uint8_t, Free> last(static_cast<uint8_t *>(std::malloc(K / 8)));
    if (mem == nullptr || last == nullptr) {
        return result;
    }
    int32_t *le1 = mem.get();
    int32_t *la2 = le1 + K;
    int32_t *laneBlocks = la2 + K;
    int32_t *laneScratch = laneBlocks + 2 * static_cast<std::size_t>(lanes) * blockMax;
    const auto at = reinterpret_cast<uintptr_t>(laneScratch);
    const uintptr_t align = 4 * kMaxLanes;
    void *laneWork = reinterpret_cast<void *>((at + align - 1) / align * align);

    const int32_t *x = soft;
    const int32_t *y1 = x + K;
    const int32_t *y2 = x + 2 * static_cast<std::size_t>(K);
    const int32_t scale = params.scale;
    const int32_t correction = std::max<int32_t>(0, params.correction);
    bvec out{bytes, K / 8};
    LaneBlock group[kMaxLanes];
    int unchanged = 0;
    // The undecided values after each of the last kProgressSpan + 1 iterations.
    const int32_t undecided = std::max<int32_t>(0, params.undecided);
    const auto progress = static_cast<int32_t>(std::lround(params.progress * K));
    int32_t weakAt[kProgressSpan + 1] = {};

    for (int it = 0; it < params.maxIterations; ++it) {
        for (int32_t b0 = 0; b0 < blocks; b0 += lanes) {
            const int count = std::min<int32_t>(lanes, blocks - b0);
            for (int l = 0; l < count; ++l) {
                const int32_t start = (b0 + l) * kBlockBits;
                group[l] = LaneBlock{x + start, y1 + start, la1 + start, le1 + start, std::min(kBlockBits, K - start)};
            }
            run(group, count, laneWork, correction);
        }
        for (int32_t j = 0; j < K; ++j) {
            le1[j] = scaleExtrinsic(le1[j], scale);
        }
        for (int32_t j = 0; j < K; ++j) {
            la2[j] = le1[pi[j]];
        }
        // The second decoder reads only la2 and the interleaved systematic
        // values, so its blocks may write la1 as they finish.
        for (int32_t b0 = 0; b0 < blocks; b0 += lanes) {
            const int count = std::min<int32_t>(lanes, blocks - b0);
            for (int l = 0; l < count; ++l) {
                const int32_t start = (b0 + l) * kBlockBits;
                const int32_t len = std::min(kBlockBits, K - start);
                int32_t *xi = laneBlocks + 2 * static_cast<std::size_t>(l) * blockMax;
                for (int32_t j = 0; j < len; ++j) {
                    xi[j] = x[pi[start + j]];
                }
                group[l] = LaneBlock{xi, y2 + start, la2 + start, xi + blockMax, len};
            }
            run(group, count, laneWork, correction);
            for (int l = 0; l < count; ++l) {
                const int32_t start = (b0 + l) * kBlockBits;
                for (int32_t j = 0; j < group[l].length; ++j) {
                    la1[pi[start + j]] = scaleExtrinsic(group[l].out[j], scale);
                }
            }
        }
        // Bit j of the stream is container bit K - 1 - j (most significant
        // first): stream bits 8 b .. 8 b + 7 are the low to high bits of
        // the b-th byte from the end.
        bool same = it > 0;
        int32_t weak = 0;
        for (int32_t b = 0; b < K / 8; ++b) {
            unsigned v = 0;
            for (int i = 0; i < 8; ++i) {
                const int32_t j = 8 * b + i;
                const int64_t llr = static_cast<int64_t>(x[j]) + la1[j] + le1[j];
                v |= (llr <= 0 ? 1u : 0u) << i;
                weak += llr > -undecided && llr < undecided ? 1 : 0;
            }
            const auto byte = static_cast<uint8_t>(v);
            same = same && last.get()[b] == byte;
            last.get()[b] = byte;
            bytes[K / 8 - 1 - b] = byte;
        }
        result.iterations = it + 1;
        checkRsFec(bytes, K / 8);
        if (checkCapsuleCrc(&out) != 0) {
            result.ok = true;
            return result;
        }
        // Decisions that no longer move will not reach the CRC.
        unchanged = same ? unchanged + 1 : 0;
        if (params.stall > 0 && unchanged >= params.stall) {
            break;
        }
        // Undecided values that no longer become fewer will not either.
        // Slot it mod (span + 1) holds iteration it's count; before it is
        // written, slot (it + 1) mod (span + 1) still holds iteration it - span's.
        const int32_t before = weakAt[(it + 1) % (kProgressSpan + 1)];
        weakAt[it % (kProgressSpan + 1)] = weak;
        if (progress > 0 && it >= kProgressSpan && before - weak < progress) {
            break;
        }
    }
    return result;
}

}  // namespace oxrx::detail
