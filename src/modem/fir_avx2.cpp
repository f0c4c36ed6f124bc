// The transmit filter with AVX2: sixty-four outputs per step (then sixteen),
// no horizontal sums.
//
// Tap pairs: with p = c[j] | c[j + 1] << 16 broadcast to every 32-bit lane,
// _mm256_madd_epi16(loadu(x + k + j), p) holds in lane i
// add32(mul16(c[j], x[k + 2i + j]), mul16(c[j + 1], x[k + 2i + j + 1])), the
// two exact products and their 32-bit wrap-around sum (the one overflow,
// twice -32768 x -32768, wraps to 0x80000000 as add32 does). Summed over the
// even j with _mm256_add_epi32 (add32 per lane) this is the whole output
// k + 2i; the same from x + k + 1 gives output k + 2i + 1. add32 is modular,
// so the order of the sum does not change a bit.
//
// No pack step: wrap16 keeps the low 16 bits of shr32(acc, shift), so the
// even outputs are the low halves of their lanes and the odd ones, shifted
// up by 16, the high halves; one blend puts the sixteen outputs in order.
#include <immintrin.h>

#include <cstdint>

#include "modem/fir_kernel.h"

namespace ox::modem {
namespace {

// Even and odd outputs of 16 outputs from x, in order.
inline __m256i firBlend(__m256i even, __m256i odd, __m128i sh)
{
    const __m256i e = _mm256_sra_epi32(even, sh);
    const __m256i o = _mm256_slli_epi32(_mm256_sra_epi32(odd, sh), 16);
    return _mm256_blend_epi16(e, o, 0xaa);
}

inline __m256i load(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

}  // namespace

int firKernelAvx2(const int16_t *x, const int16_t *c, int tapsPadded, int n, int16_t *out, int shift)
{
    constexpr int kMaxPairs = 136;  // the block path takes at most 256 taps, padded to 264
    int pairs = tapsPadded / 2;
    if (pairs > kMaxPairs) {
        return 0;
    }
    __m256i cp[kMaxPairs];
    for (int q = 0; q < pairs; ++q) {
        const uint32_t lo = static_cast<uint16_t>(c[2 * q]);
        const uint32_t hi = static_cast<uint16_t>(c[2 * q + 1]);
        cp[q] = _mm256_set1_epi32(static_cast<int>(lo | hi << 16));
    }
    // Taps that are zero at the end add nothing: left out.
    while (pairs > 0 && c[2 * pairs - 1] == 0 && c[2 * pairs - 2] == 0) {
        --pairs;
    }
    const __m128i sh = _mm_cvtsi32_si128(shift);
    int k = 0;
    // Sixty-four outputs per step: eight independent sums share each pair.
    for (; k + 64 <= n; k += 64) {
        __m256i e[4];
        __m256i o[4];
        for (int m = 0; m < 4; ++m) {
            e[m] = _mm256_setzero_si256();
            o[m] = _mm256_setzero_si256();
        }
        const int16_t *xk = x + k;
        for (int q = 0; q < pairs; ++q) {
            const int16_t *xj = xk + 2 * q;
            const __m256i cq = cp[q];
            for (int m = 0; m < 4; ++m) {
                e[m] = _mm256_add_epi32(e[m], _mm256_madd_epi16(load(xj + 16 * m), cq));
                o[m] = _mm256_add_epi32(o[m], _mm256_madd_epi16(load(xj + 16 * m + 1), cq));
            }
        }
        for (int m = 0; m < 4; ++m) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k + 16 * m), firBlend(e[m], o[m], sh));
        }
    }
    for (; k + 16 <= n; k += 16) {
        __m256i e0 = _mm256_setzero_si256();
        __m256i o0 = _mm256_setzero_si256();
        const int16_t *xk = x + k;
        for (int q = 0; q < pairs; ++q) {
            const int16_t *xj = xk + 2 * q;
            e0 = _mm256_add_epi32(e0, _mm256_madd_epi16(load(xj), cp[q]));
            o0 = _mm256_add_epi32(o0, _mm256_madd_epi16(load(xj + 1), cp[q]));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k), firBlend(e0, o0, sh));
    }
    return k;
}

}  // namespace ox::modem
