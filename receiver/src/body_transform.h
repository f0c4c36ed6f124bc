// The carriers of one 1024-sample symbol body, in single precision.
//
// The library's 16-bit forward transform scales by blocks: it halves a
// stage only when a value already exceeds 14000, so a butterfly of two
// large values still wraps past the 16-bit range now and then. At high
// signal-to-noise ratios that turned a few cells a frame into confident
// opposites (one in about fourteen frames at 30 dB in-band). The receiver
// therefore transforms its bodies itself, in floating point, where nothing
// wraps and the weakest carriers (45 dB below the strongest) keep their
// precision.
#pragma once

#include <complex>

namespace oxrx::detail {

// out[c] = conj(X[first + c]) / 512 for c < count, X[k] the transform
// sum_n x[n] e^(-j 2 pi k n / 1024) of the body x[0 .. 1024) (the library's
// conjugated bins of a body at unit scale). NaN samples count as 0;
// first + count <= 512. A portable form and, where the processor has it,
// an AVX2 one giving the same values to the last bit; OX_KERNELS=portable
// selects the portable one (read on every call of the selector).
using BodyCarriers = void (*)(const float *x, int first, int count, std::complex<double> *out);
BodyCarriers bodyCarriers();

}  // namespace oxrx::detail
