// The receiver's vector kernels that its tests reach one by one: each has a
// portable form and, where the processor has it, an AVX2 form giving the
// same values to the last bit; OX_KERNELS=portable selects the portable one
// (read on every call of the selector, so that a test can switch).
#pragma once

#include <cstddef>
#include <cstdint>

// The AVX2 forms are built where the compiler can target them.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OX_RX_AVX2 1
#else
#define OX_RX_AVX2 0
#endif

namespace oxrx::detail {

// Whether the AVX2 forms run: built, the processor has AVX2, and
// OX_KERNELS does not ask for the portable ones (read on every call).
bool avx2Kernels();

// The pilot sums of one group of kPilotLanes symbols (the clock search's
// metric): for each pilot i, a[l] += q[i][l] w[l], then w[l] *= s[l], lanes
// apart, for n (<= 4) points with their own w, s and a.
constexpr int kPilotLanes = 8;
struct LaneSums {
    double wr[kPilotLanes], wi[kPilotLanes], sr[kPilotLanes], si[kPilotLanes], ar[kPilotLanes], ai[kPilotLanes];
};
// qr, qi: length x kPilotLanes values, pilot by pilot.
using PilotSums = void (*)(const double *qr, const double *qi, int length, LaneSums *v, int n);
PilotSums pilotSums();

// The wide sync search's first look at one clock: the largest of
// |y[m]|^2 over m < (count + 1) / 2, y the 4096-point transform (positive
// exponent, unscaled, single precision) of X[k] u[k] + conj(X[4096 - k])
// v[k]. x: the real parts of X, its imaginary parts, then both reversed
// (4 x 4096 values); y: 2 x 4096 values of scratch.
constexpr int kLookSize = 4096;
using EvenPeak = float (*)(const float *ur, const float *ui, const float *vr, const float *vi, const float *x,
                           float *y, std::size_t count);
EvenPeak evenPeakKernel();

// A transform's 16-bit input: out[i] = roundToInt(x[i] * gain) (numeric.h),
// for scaled values within the 32-bit range (a NaN as the conversion of the
// processor makes it).
using ToInt16 = void (*)(const float *x, std::size_t n, double gain, int16_t *out);
ToInt16 toInt16();

// The first index of the largest of x[0 .. n) (a NaN never the largest; 0
// when x[0] is a NaN or n is 0): the search `p = x[i] > x[p] ? i : p` makes.
using FirstLargest = std::size_t (*)(const float *x, std::size_t n);
FirstLargest firstLargest();

// The largest |x[i]| of x[0 .. n), NaNs passed over (0 for none): the
// chain `peak = std::max(peak, std::abs(x[i]))` from 0 gives.
using LargestMagnitude = float (*)(const float *x, std::size_t n);
LargestMagnitude largestMagnitude();

}  // namespace oxrx::detail
