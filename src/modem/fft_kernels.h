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
