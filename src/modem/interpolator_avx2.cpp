// The resampler's polynomial with AVX2: sixteen outputs per step, each lane
// computing exactly what the portable loop computes for one output.
//
// _mm256_mullo_epi32 keeps the low 32 bits of the product (mul32),
// _mm256_add_epi32 wraps (add32), _mm256_srai_epi32 is shr32; wrap16 keeps
// the low 16 bits, taken here by masking and an unsigned pack, which cannot
// saturate a value below 2^16. Sixteen outputs of sixteen consecutive inputs
// (all but a few in a frame) load their taps straight from the input;
// others gather them one by one.
#include <immintrin.h>

#include <cstdint>

#include "modem/interpolator_kernel.h"

namespace ox::modem {
namespace {

inline __m256i mul(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }

inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }

// hornerStep: shr32(add32(mul32(y, m), p), 15).
inline __m256i horner(__m256i y, __m256i m, __m256i p) { return _mm256_srai_epi32(add(mul(y, m), p), 15); }

// Eight 16-bit inputs from p, widened.
inline __m256i taps8(const int16_t *p) { return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))); }

inline __m256i load(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

struct Coef {
    __m256i c01, c10, c11, c12, c13, c20, c21, c22, c30, c31, c32, c33;
};

// Eight outputs, low 16 bits in each 32-bit lane.
inline __m256i farrow8(const Coef &c, __m256i x0, __m256i x1, __m256i x2, __m256i x3, __m256i m)
{
    const __m256i p0 = mul(c.c01, x1);
    const __m256i p1 = add(add(mul(c.c10, x0), mul(c.c11, x1)), add(mul(c.c12, x2), mul(c.c13, x3)));
    const __m256i p2 = add(add(mul(c.c20, x0), mul(c.c21, x1)), mul(c.c22, x2));
    const __m256i p3 = add(add(mul(c.c30, x0), mul(c.c31, x1)), add(mul(c.c32, x2), mul(c.c33, x3)));
    __m256i y = horner(_mm256_srai_epi32(p3, 15), m, p2);
    y = horner(y, m, p1);
    y = horner(y, m, p0);
    return _mm256_and_si256(y, _mm256_set1_epi32(0xffff));
}

}  // namespace

int farrowAvx2(const int16_t *in, const int32_t *hist, const int32_t *idx, const int32_t *m, int n,
               const FarrowCoef &k, int16_t *out)
{
    const Coef c{_mm256_set1_epi32(k.c01), _mm256_set1_epi32(k.c10), _mm256_set1_epi32(k.c11),
                 _mm256_set1_epi32(k.c12), _mm256_set1_epi32(k.c13), _mm256_set1_epi32(k.c20),
                 _mm256_set1_epi32(k.c21), _mm256_set1_epi32(k.c22), _mm256_set1_epi32(k.c30),
                 _mm256_set1_epi32(k.c31), _mm256_set1_epi32(k.c32), _mm256_set1_epi32(k.c33)};
    const __m256i step0 = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i step8 = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const int first = idx[j];
        const __m256i base = _mm256_set1_epi32(first);
        const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(load(idx + j), add(base, step0)),
                                              _mm256_cmpeq_epi32(load(idx + j + 8), add(base, step8)));
        __m256i y[2];
        if (first >= 3 && _mm256_movemask_epi8(same) == -1) {
            const int16_t *p = in + first;
            for (int h = 0; h < 2; ++h) {
                const int16_t *q = p + 8 * h;
                y[h] = farrow8(c, taps8(q), taps8(q - 1), taps8(q - 2), taps8(q - 3), load(m + j + 8 * h));
            }
        } else {
            alignas(32) int32_t x[4][16];
            for (int l = 0; l < 16; ++l) {
                for (int t = 0; t < 4; ++t) {
                    const int at = idx[j + l] - t;
                    x[t][l] = at >= 0 ? in[at] : hist[-at - 1];
                }
            }
            for (int h = 0; h < 2; ++h) {
                y[h] = farrow8(c, load(x[0] + 8 * h), load(x[1] + 8 * h), load(x[2] + 8 * h), load(x[3] + 8 * h),
                               load(m + j + 8 * h));
            }
        }
        // packus works per 128-bit half: restore the order of the quarters.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(y[0], y[1]), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j), packed);
    }
    return j;
}

void timeBaseAvx2(int32_t idx0, int32_t rem0, int32_t e, int count, int32_t *idx, int32_t *m)
{
    constexpr int32_t kOne = 0x3fffffff;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneE = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(e));
    const __m256i one = _mm256_set1_epi32(kOne);
    int32_t base = idx0;
    int32_t rem = rem0;
    for (int j = 0; j < count; j += 8) {
        const __m256i d = _mm256_sub_epi32(_mm256_set1_epi32(rem), laneE);
        const __m256i borrow = _mm256_srai_epi32(d, 31);
        const __m256i at = _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(base), lanes), borrow);
        const __m256i r = _mm256_add_epi32(d, _mm256_and_si256(borrow, one));
        const __m256i mu = _mm256_srai_epi32(_mm256_sub_epi32(one, r), 15);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(idx + j), at);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(m + j), mu);
        const int32_t next = rem - 8 * e;
        base += next < 0 ? 7 : 8;
        rem = next < 0 ? next + kOne : next;
    }
}

}  // namespace ox::modem
