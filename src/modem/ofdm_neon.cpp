// NEON kernel of the scrambling and weighting, bit for bit that of ofdm.cpp:
// four carriers at a time, the phase generator run as four interleaved
// sequences (four steps at once), the factor parts looked up per lane, the
// products as widening 16-bit multiplies and the weights as the high halves
// of 16-bit products.
#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "modem/ofdm_internal.h"
#include "modem/ofdm_kernels.h"
#include "ox/protocol.h"

namespace ox::neon {
namespace {

constexpr uint32_t kMultiplier = OX_PHASE_MULTIPLIER;
constexpr uint32_t kIncrement = OX_PHASE_INCREMENT;
constexpr int kLanes = 4;

// kLanes generator steps at once: s -> A s + C (mod 2^32).
constexpr uint32_t jumpMultiplier()
{
    uint32_t a = 1;
    for (int i = 0; i < kLanes; ++i) {
        a *= kMultiplier;
    }
    return a;
}
constexpr uint32_t jumpIncrement()
{
    uint32_t c = 0;
    for (int i = 0; i < kLanes; ++i) {
        c = c * kMultiplier + kIncrement;
    }
    return c;
}

constexpr int16_t kReal[OX_PHASE_FACTORS] = OX_PHASE_REAL;
constexpr int16_t kImag[OX_PHASE_FACTORS] = OX_PHASE_IMAG;

// The factors as words: the real part in the low half, the imaginary part in
// the high half, both first-quadrant (non-negative, so their negations fit
// 16 bits).
struct FactorWords {
    uint32_t w[OX_PHASE_FACTORS];
    constexpr FactorWords() : w{}
    {
        for (int i = 0; i < OX_PHASE_FACTORS; ++i) {
            w[i] = static_cast<uint32_t>(static_cast<uint16_t>(kReal[i])) |
                   (static_cast<uint32_t>(static_cast<uint16_t>(kImag[i])) << 16);
        }
    }
};
constexpr FactorWords kFactors{};

constexpr bool firstQuadrant()
{
    for (int i = 0; i < OX_PHASE_FACTORS; ++i) {
        if (kReal[i] < 0 || kImag[i] < 0) {
            return false;
        }
    }
    return true;
}
static_assert(firstQuadrant());
static_assert(OX_PHASE_REAL_SIGN_BIT < 31 && OX_PHASE_IMAG_SIGN_BIT < 31);

// All ones in the lanes whose state has bit B set, as 16-bit lanes.
template <int B>
inline int16x4_t signMask(uint32x4_t state)
{
    return vmovn_s32(vshrq_n_s32(vreinterpretq_s32_u32(vshlq_n_u32(state, 31 - B)), 31));
}

// v negated in the lanes of mask (all ones), kept elsewhere.
inline int16x4_t negateWhere(int16x4_t v, int16x4_t mask) { return vsub_s16(veor_s16(v, mask), mask); }

// The kernel for a grid of `rows` rows; Row: a grid of one row (the
// modulators that go a symbol at a time), whose cells lie side by side.
template <bool Row>
void scrambleAndWeightRows(cmat16 *grid, int symbol, int count, uint32_t *phaseState, const int16_t *weights,
                           int weightStride, cplx16 *spectrum512)
{
    const int rows = Row ? 1 : grid->rows;
    cplx16 *cells = grid->data + symbol;
    // States of carriers 0..3.
    uint32_t first[kLanes];
    uint32_t s = *phaseState;
    for (uint32_t &f : first) {
        s = s * kMultiplier + kIncrement;
        f = s;
    }
    uint32x4_t state = vld1q_u32(first);
    const uint32x4_t jumpA = vdupq_n_u32(jumpMultiplier());
    const uint32x4_t jumpC = vdupq_n_u32(jumpIncrement());
    uint32x4_t last = state;
    for (int c = 0; c < count; c += kLanes) {
        // The factor (a, b) of each state, a negated when its sign bit is
        // set, b likewise (nextPhaseFactor).
        uint32_t word[kLanes];
        word[0] = kFactors.w[(vgetq_lane_u32(state, 0) >> OX_PHASE_INDEX_SHIFT) & (OX_PHASE_FACTORS - 1u)];
        word[1] = kFactors.w[(vgetq_lane_u32(state, 1) >> OX_PHASE_INDEX_SHIFT) & (OX_PHASE_FACTORS - 1u)];
        word[2] = kFactors.w[(vgetq_lane_u32(state, 2) >> OX_PHASE_INDEX_SHIFT) & (OX_PHASE_FACTORS - 1u)];
        word[3] = kFactors.w[(vgetq_lane_u32(state, 3) >> OX_PHASE_INDEX_SHIFT) & (OX_PHASE_FACTORS - 1u)];
        const int32x4_t factor = vreinterpretq_s32_u32(vld1q_u32(word));
        const int16x4_t a = negateWhere(vmovn_s32(factor), signMask<OX_PHASE_REAL_SIGN_BIT>(state));
        const int16x4_t b = negateWhere(vshrn_n_s32(factor, 16), signMask<OX_PHASE_IMAG_SIGN_BIT>(state));
        // Four cells, a column apart.
        int32x4_t cell;
        if constexpr (Row) {
            cell = vreinterpretq_s32_s16(vld1q_s16(reinterpret_cast<const int16_t *>(cells + c)));
        } else {
            uint32_t in[kLanes];
            for (int j = 0; j < kLanes; ++j) {
                std::memcpy(in + j, cells + (c + j) * rows, sizeof(cplx16));
            }
            cell = vreinterpretq_s32_u32(vld1q_u32(in));
        }
        const int16x4_t re = vmovn_s32(cell);
        const int16x4_t im = vshrn_n_s32(cell, 16);
        // re a - im b and im a + re b, Q30 (mul32, sub32, add32), then back
        // to Q15, the low 16 bits (wrap16(shr32(v, 15))).
        const int16x4_t xr = vshrn_n_s32(vmlsl_s16(vmull_s16(re, a), im, b), 15);
        const int16x4_t xi = vshrn_n_s32(vmlal_s16(vmull_s16(im, a), re, b), 15);
        // Weights w[c .. c + 3].
        int16x4_t w;
        if (weightStride == 1) {
            w = vld1_s16(weights + c);
        } else {
            const int16_t *wc = weights + c * weightStride;
            const int16_t ws[kLanes] = {wc[0], wc[weightStride], wc[2 * weightStride], wc[3 * weightStride]};
            w = vld1_s16(ws);
        }
        // (x w) >> 16, the low 16 bits (applyWeight).
        int16x4x2_t out;
        out.val[0] = vshrn_n_s32(vmull_s16(xr, w), 16);
        out.val[1] = vshrn_n_s32(vmull_s16(xi, w), 16);
        if constexpr (Row) {
            vst2_s16(reinterpret_cast<int16_t *>(cells + c), out);
            if (spectrum512 != nullptr) {
                vst2_s16(reinterpret_cast<int16_t *>(spectrum512 + kFirstBin + c), out);
            }
        } else {
            int16_t words[2 * kLanes];
            vst2_s16(words, out);
            for (int j = 0; j < kLanes; ++j) {
                std::memcpy(cells + (c + j) * rows, words + 2 * j, sizeof(cplx16));
            }
            if (spectrum512 != nullptr) {
                std::memcpy(spectrum512 + kFirstBin + c, words, sizeof(words));
            }
        }
        last = state;
        state = vmlaq_u32(jumpC, state, jumpA);
    }
    // The state of carrier count - 1.
    if (count > 0) {
        *phaseState = vgetq_lane_u32(last, 3);
    }
}

}  // namespace

void scrambleAndWeight(cmat16 *grid, int symbol, int count, uint32_t *phaseState, const int16_t *weights,
                       int weightStride, cplx16 *spectrum512)
{
    if (grid->rows == 1) {
        scrambleAndWeightRows<true>(grid, symbol, count, phaseState, weights, weightStride, spectrum512);
    } else {
        scrambleAndWeightRows<false>(grid, symbol, count, phaseState, weights, weightStride, spectrum512);
    }
}

}  // namespace ox::neon
