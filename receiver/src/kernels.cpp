// Kernels shared by the stages (see kernels.h): one generic form in vector
// lanes, compiled portably and, on x86-64, for AVX2, with the same values.
#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "numeric.h"

namespace oxrx::detail {
namespace {

typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef int64_t Longs4 __attribute__((vector_size(32)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
typedef int16_t Shorts4 __attribute__((vector_size(8)));

// roundToInt(x[i] * gain) as 16 bits, four values side by side: the
// truncation, its remainder and the step away from zero at a half, each as
// roundToInt forms it.
[[gnu::always_inline]] inline void toInt16At(const float *x, std::size_t n, double gain, int16_t *out)
{
    std::size_t i = 0;
    const Doubles4 g = Doubles4{} + gain;
    const Doubles4 half = Doubles4{} + 0.5;
    for (; i + 4 <= n; i += 4) {
        Floats4 f;
        std::memcpy(&f, x + i, sizeof f);
        const Doubles4 v = __builtin_convertvector(f, Doubles4) * g;
        const Ints4 t = __builtin_convertvector(v, Ints4);
        const Doubles4 r = v - __builtin_convertvector(t, Doubles4);
        const Longs4 up = r >= half;     // -1 where the remainder reaches a half
        const Longs4 down = r <= -half;  // -1 where it reaches minus a half
        const Ints4 k = t - __builtin_convertvector(up, Ints4) + __builtin_convertvector(down, Ints4);
        const Shorts4 s = __builtin_convertvector(k, Shorts4);
        std::memcpy(out + i, &s, sizeof s);
    }
    for (; i < n; ++i) {
        out[i] = static_cast<int16_t>(roundToInt(x[i] * gain));
    }
}

// The largest by lanes (each lane keeps its value until a larger comes, so
// a NaN never enters), then the first index holding it.
template <typename V, typename I>
[[gnu::always_inline]] inline std::size_t firstLargestAt(const float *x, std::size_t n)
{
    if (n == 0 || !(x[0] == x[0])) {
        return 0;
    }
    constexpr std::size_t w = sizeof(V) / sizeof(float);
    V lanes = V{} + x[0];
    std::size_t i = 0;
    for (; i + w <= n; i += w) {
        V q;
        std::memcpy(&q, x + i, sizeof q);
        const I larger = q > lanes;
        lanes = reinterpret_cast<V>((reinterpret_cast<I>(q) & larger) | (reinterpret_cast<I>(lanes) & ~larger));
    }
    float m = x[0];
    for (std::size_t l = 0; l < w; ++l) {
        m = lanes[l] > m ? lanes[l] : m;
    }
    for (; i < n; ++i) {
        m = x[i] > m ? x[i] : m;
    }
    std::size_t p = 0;
    while (!(x[p] == m)) {
        ++p;
    }
    return p;
}

typedef int32_t IntsOf4 __attribute__((vector_size(16)));

// Lanes of the larger magnitude so far (a NaN fails the comparison and is
// passed over, as in the chain); the largest of magnitudes is the same in
// any order.
template <typename V, typename I>
[[gnu::always_inline]] inline float largestMagnitudeAt(const float *x, std::size_t n)
{
    constexpr std::size_t w = sizeof(V) / sizeof(float);
    const I magnitude = I{} + 0x7FFFFFFF;
    V lanes = V{};
    std::size_t i = 0;
    for (; i + w <= n; i += w) {
        V q;
        std::memcpy(&q, x + i, sizeof q);
        q = reinterpret_cast<V>(reinterpret_cast<I>(q) & magnitude);
        const I larger = lanes < q;
        lanes = reinterpret_cast<V>((reinterpret_cast<I>(q) & larger) | (reinterpret_cast<I>(lanes) & ~larger));
    }
    float peak = 0.0f;
    for (std::size_t l = 0; l < w; ++l) {
        peak = std::max(peak, lanes[l]);
    }
    for (; i < n; ++i) {
        peak = std::max(peak, std::abs(x[i]));
    }
    return peak;
}

float largestMagnitudePortable(const float *x, std::size_t n)
{
    return largestMagnitudeAt<Floats4, IntsOf4>(x, n);
}

std::size_t firstLargestPortable(const float *x, std::size_t n)
{
    return firstLargestAt<Floats4, IntsOf4>(x, n);
}

void toInt16Portable(const float *x, std::size_t n, double gain, int16_t *out)
{
    toInt16At(x, n, gain, out);
}

#if OX_RX_AVX2
typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t IntsOf8 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) std::size_t firstLargestAvx2(const float *x, std::size_t n)
{
    return firstLargestAt<Floats8, IntsOf8>(x, n);
}

__attribute__((target("avx2"))) float largestMagnitudeAvx2(const float *x, std::size_t n)
{
    return largestMagnitudeAt<Floats8, IntsOf8>(x, n);
}

__attribute__((target("avx2"))) void toInt16Avx2(const float *x, std::size_t n, double gain, int16_t *out)
{
    toInt16At(x, n, gain, out);
}
#endif

}  // namespace

bool avx2Kernels()
{
    const char *name = std::getenv("OX_KERNELS");
    if (name != nullptr && std::strcmp(name, "portable") == 0) {
        return false;
    }
#if OX_RX_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

ToInt16 toInt16()
{
#if OX_RX_AVX2
    return avx2Kernels() ? toInt16Avx2 : toInt16Portable;
#else
    return toInt16Portable;
#endif
}

FirstLargest firstLargest()
{
#if OX_RX_AVX2
    return avx2Kernels() ? firstLargestAvx2 : firstLargestPortable;
#else
    return firstLargestPortable;
#endif
}

LargestMagnitude largestMagnitude()
{
#if OX_RX_AVX2
    return avx2Kernels() ? largestMagnitudeAvx2 : largestMagnitudePortable;
#else
    return largestMagnitudePortable;
#endif
}

}  // namespace oxrx::detail
