// The transform's tables and its vectorised kernels, shared by fft.cpp (the
// portable reference and the dispatch) and the kernel sources. Internal.
#pragma once

#include <cstdint>

#include "ox/support.h"

namespace ox {

// Twiddles of every stage: the stage of half span l (1, 2, 4, ...) finds its
// l cosines and sines, Sinewave[q 2^k + 2048] and Sinewave[q 2^k] with
// l 2^k = 4096, at entries l - 1 .. 2l - 2.
inline constexpr int kFftStageTableLength = 8191;
extern const int16_t kFftStageCos[8192];
extern const int16_t kFftStageSin[8192];

// The kernel halves a stage when some value exceeds this magnitude.
inline constexpr int kInverseHalvingThreshold = 16383;
inline constexpr int kForwardHalvingThreshold = 14000;

#if defined(OX_KERNELS_AVX2)
namespace avx2 {

// fix_fft / fix_ifft on checked arguments, 4 <= m <= 13: the transform of
// 2^m values in natural order, in place; returns the number of halvings.
int transform(int16_t *fr, int16_t *fi, int m, bool forward);

// ifftHalfSpectrumRaw and ifftHalfSpectrum (ofdm_internal.h).
int ifftHalfSpectrumRaw(const cplx16 *spectrum512, int16_t *b1024);
void ifftHalfSpectrum(const cplx16 *spectrum512, int16_t *out1024);

// The sync transforms' split steps (fft.cpp) for half = 4096 values: the
// forward step's bins from z (half + 1 values, the last a copy of the
// first) with the twiddles sine[k] and cosine[k]; the inverse step's values
// c = 1 .. half - 1 from the bins X (the caller sets value 0).
void syncSplitForward(const int16_t *zr, const int16_t *zi, const int16_t *sine, const int16_t *cosine, cplx16 *out,
                      int half);
void syncSplitInverse(const cplx16 *x, const int16_t *sine, const int16_t *cosine, int16_t *a, int16_t *b, int half);
// out[2i] = a[i], out[2i + 1] = b[i], and back, for n (a multiple of 16) values.
void interleave(const int16_t *a, const int16_t *b, int16_t *out, int n);
void deinterleave(const int16_t *x, int16_t *a, int16_t *b, int n);

}  // namespace avx2
#endif

#if defined(OX_KERNELS_NEON)
namespace neon {

// The same kernels for arm64 (fft_neon.cpp).
int transform(int16_t *fr, int16_t *fi, int m, bool forward);
int ifftHalfSpectrumRaw(const cplx16 *spectrum512, int16_t *b1024);
void ifftHalfSpectrum(const cplx16 *spectrum512, int16_t *out1024);

}  // namespace neon
#endif

}  // namespace ox
