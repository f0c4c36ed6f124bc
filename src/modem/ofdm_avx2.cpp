// AVX2 kernel of the scrambling and weighting, bit for bit that of ofdm.cpp:
// eight carriers at a time, the phase generator run as eight interleaved
// sequences (eight steps at once), the factor parts and their signs from a
// table gather, the products as 16-bit multiply-adds, the weights as the
// high halves of 16-bit products.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "modem/ofdm_internal.h"
#include "modem/ofdm_kernels.h"
#include "ox/protocol.h"

namespace ox::avx2 {
namespace {

constexpr uint32_t kMultiplier = OX_PHASE_MULTIPLIER;
constexpr uint32_t kIncrement = OX_PHASE_INCREMENT;

// Eight generator steps at once: s -> A s + C (mod 2^32).
constexpr uint32_t jumpMultiplier()
{
    uint32_t a = 1;
    for (int i = 0; i < 8; ++i) {
        a *= kMultiplier;
    }
    return a;
}
constexpr uint32_t jumpIncrement()
{
    uint32_t c = 0;
    for (int i = 0; i < 8; ++i) {
        c = c * kMultiplier + kIncrement;
    }
    return c;
}

constexpr int16_t kReal[OX_PHASE_FACTORS] = OX_PHASE_REAL;
constexpr int16_t kImag[OX_PHASE_FACTORS] = OX_PHASE_IMAG;

// The factors as words: the real part in the low half, the imaginary part in
// the high half, both first-quadrant (positive).
struct FactorWords {
    int32_t w[OX_PHASE_FACTORS];
    constexpr FactorWords() : w{}
    {
        for (int i = 0; i < OX_PHASE_FACTORS; ++i) {
            w[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(kReal[i])) |
                                        (static_cast<uint32_t>(static_cast<uint16_t>(kImag[i])) << 16));
        }
    }
};
constexpr FactorWords kFactors{};
static_assert(OX_PHASE_REAL_SIGN_BIT == 16 && OX_PHASE_IMAG_SIGN_BIT == 17);

}  // namespace

void scrambleAndWeight(cmat16 *grid, int symbol, int count, uint32_t *phaseState, const int16_t *weights,
                       int weightStride, cplx16 *spectrum512)
{
    const int rows = grid->rows;
    cplx16 *cells = grid->data + symbol;
    // States of carriers 0..7.
    alignas(32) uint32_t first[8];
    uint32_t s = *phaseState;
    for (uint32_t &f : first) {
        s = s * kMultiplier + kIncrement;
        f = s;
    }
    __m256i state = _mm256_load_si256(reinterpret_cast<const __m256i *>(first));
    const __m256i jumpA = _mm256_set1_epi32(static_cast<int>(jumpMultiplier()));
    const __m256i jumpC = _mm256_set1_epi32(static_cast<int>(jumpIncrement()));
    const __m256i indexMask = _mm256_set1_epi32(OX_PHASE_FACTORS - 1);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i conj = _mm256_set1_epi32(0xffff0001);  // (+1, -1) per word
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                                          5, 10, 11, 8, 9, 14, 15, 12, 13);
    __m256i last = state;
    for (int c = 0; c < count; c += 8) {
        // The factor (a, b) of each state, a negated when bit 16 is set, b
        // when bit 17 is (nextPhaseFactor).
        const __m256i index = _mm256_and_si256(_mm256_srli_epi32(state, OX_PHASE_INDEX_SHIFT), indexMask);
        const __m256i factor = _mm256_i32gather_epi32(kFactors.w, index, 4);
        const __m256i signBits = _mm256_blend_epi16(_mm256_srli_epi32(state, 1), _mm256_slli_epi32(state, 14), 0xaa);
        const __m256i f = _mm256_sign_epi16(factor, _mm256_or_si256(_mm256_srai_epi16(signBits, 15), one));
        // re a - im b and im a + re b, Q30 (mul32, sub32, add32).
        // Eight loads, a column apart (quicker than a gather here), or one
        // for a single row.
        __m256i cell;
        if (rows == 1) {
            cell = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cells + c));
        } else {
            alignas(32) int32_t in[8];
            for (int j = 0; j < 8; ++j) {
                std::memcpy(in + j, cells + (c + j) * rows, sizeof(cplx16));
            }
            cell = _mm256_load_si256(reinterpret_cast<const __m256i *>(in));
        }
        const __m256i pr = _mm256_madd_epi16(cell, _mm256_sign_epi16(f, conj));
        const __m256i pi = _mm256_madd_epi16(cell, _mm256_shuffle_epi8(f, swap));
        // Back to Q15, the low 16 bits (wrap16(shr32(v, 15))).
        const __m256i x = _mm256_blend_epi16(_mm256_srli_epi32(_mm256_slli_epi32(pr, 1), 16),
                                             _mm256_slli_epi32(pi, 1), 0xaa);
        // Weights w[c .. c + 7], each in both halves of its word.
        __m128i w8;
        if (weightStride == 1) {
            w8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + c));
        } else {
            const int16_t *w = weights + c * weightStride;
            w8 = _mm_setr_epi16(w[0], w[weightStride], w[2 * weightStride], w[3 * weightStride],
                                w[4 * weightStride], w[5 * weightStride], w[6 * weightStride],
                                w[7 * weightStride]);
        }
        const __m256i wt = _mm256_set_m128i(_mm_unpackhi_epi16(w8, w8), _mm_unpacklo_epi16(w8, w8));
        // (x w) >> 16, the low 16 bits (applyWeight).
        const __m256i out = _mm256_mulhi_epi16(x, wt);
        if (rows == 1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(cells + c), out);
        } else {
            alignas(32) int32_t words[8];
            _mm256_store_si256(reinterpret_cast<__m256i *>(words), out);
            for (int j = 0; j < 8; ++j) {
                std::memcpy(cells + (c + j) * rows, words + j, sizeof(cplx16));
            }
        }
        if (spectrum512 != nullptr) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(spectrum512 + kFirstBin + c), out);
        }
        last = state;
        state = _mm256_add_epi32(_mm256_mullo_epi32(state, jumpA), jumpC);
    }
    // The state of carrier count - 1.
    if (count > 0) {
        *phaseState = static_cast<uint32_t>(_mm256_extract_epi32(last, 7));
    }
}

}  // namespace ox::avx2
