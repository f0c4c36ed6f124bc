// One stage of a radix-2 complex transform by decimation in frequency, on
// values held as separate real and imaginary arrays: the butterflies of a
// stage side by side, so that the compiler vectorises them at the
// instruction set of the function it is inlined into.
#pragma once

namespace oxrx::detail {

// n values in blocks of 2h: a + b, and (a - b) w^k with w^k = cr[k] + j ci[k].
[[gnu::always_inline]] inline void difStage(float *__restrict re, float *__restrict im, const float *__restrict cr,
                                            const float *__restrict ci, int h, int n)
{
    for (int base = 0; base < n; base += 2 * h) {
        float *__restrict ar = re + base;
        float *__restrict ai = im + base;
        float *__restrict br = re + base + h;
        float *__restrict bi = im + base + h;
        for (int k = 0; k < h; ++k) {
            const float dr = ar[k] - br[k];
            const float di = ai[k] - bi[k];
            ar[k] += br[k];
            ai[k] += bi[k];
            br[k] = dr * cr[k] - di * ci[k];
            bi[k] = dr * ci[k] + di * cr[k];
        }
    }
}

}  // namespace oxrx::detail
