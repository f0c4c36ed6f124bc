// AVX2 grid fill, bit for bit fillFrameBuffer_fxp: the bits gathered into
// one pool, then every cell in the grid's memory order (or one symbol's
// cells) from the plan of layout.cpp, eight at a time with one gather of
// the pool.
#include <immintrin.h>

#include <cstdint>

#include "modem/ofdm_kernels.h"
#include "ox/modem.h"
#include "ox/protocol.h"

namespace ox::avx2 {

void fillCells(const uint8_t *pool, const uint16_t *plan, int count, cplx16 *out)
{
    const auto *base = reinterpret_cast<const int *>(pool);
    const __m256i indexMask = _mm256_set1_epi32(kGridPlanIndex);
    const __m256i byteMask = _mm256_set1_epi32(0xff);
    const __m256i oneBit = _mm256_set1_epi32(OX_ONE_BIT_AMPLITUDE);
    const __m256i twoBit = _mm256_set1_epi32(OX_TWO_BIT_AMPLITUDE);
    const __m256i zero = _mm256_setzero_si256();
    int j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m256i entry = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(plan + j)));
        const __m256i two = _mm256_cmpgt_epi32(entry, indexMask);  // kGridPlanTwoBits set
        const __m256i bits = _mm256_i32gather_epi32(base, _mm256_and_si256(entry, indexMask), 1);
        // All ones where the bit is 1 (a nonzero byte).
        const __m256i set0 = _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_and_si256(bits, byteMask), zero),
                                              _mm256_set1_epi32(-1));
        const __m256i set1 = _mm256_xor_si256(
            _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srli_epi32(bits, 8), byteMask), zero), _mm256_set1_epi32(-1));
        // The real half: +-amplitude, negative for a 1; the imaginary half
        // of a two-bit cell likewise, zero for a one-bit cell.
        const __m256i amplitude = _mm256_blendv_epi8(oneBit, twoBit, two);
        const __m256i re = _mm256_sub_epi32(_mm256_xor_si256(amplitude, set0), set0);
        const __m256i im = _mm256_and_si256(_mm256_sub_epi32(_mm256_xor_si256(twoBit, set1), set1), two);
        const __m256i cell = _mm256_or_si256(_mm256_and_si256(re, _mm256_set1_epi32(0xffff)), _mm256_slli_epi32(im, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j), cell);
    }
    for (; j < count; ++j) {
        const uint16_t p = plan[j];
        const bool b0 = pool[p & kGridPlanIndex] != 0;
        if ((p & kGridPlanTwoBits) != 0) {
            const bool b1 = pool[(p & kGridPlanIndex) + 1] != 0;
            out[j] = cplx16{static_cast<int16_t>(b0 ? -OX_TWO_BIT_AMPLITUDE : OX_TWO_BIT_AMPLITUDE),
                            static_cast<int16_t>(b1 ? -OX_TWO_BIT_AMPLITUDE : OX_TWO_BIT_AMPLITUDE)};
        } else {
            out[j] = cplx16{static_cast<int16_t>(b0 ? -OX_ONE_BIT_AMPLITUDE : OX_ONE_BIT_AMPLITUDE), 0};
        }
    }
}

void fillGrid(const uint8_t *chunkBits, const uint8_t *headerBits, cplx16 *grid)
{
    alignas(32) uint8_t pool[kGridPoolBytes];
    fillGridPool(chunkBits, headerBits, pool);
    fillCells(pool, kGridPlan, kGridCells, grid);
}

}  // namespace ox::avx2
