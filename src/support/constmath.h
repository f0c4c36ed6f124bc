// Elementary functions for constant evaluation. The standard library's
// <cmath> is not usable in a constant expression on every compiler, so the
// tables that follow from a formula (sines, carrier weights, the analysis
// window, critical-band rates, the threshold in quiet) are computed with
// these instead, identically by every compiler.
//
// Each function takes and returns a double but works in long double (64
// or 113 bits of mantissa on x86-64 and arm64, where double has 53): a
// reduced argument and a series that converges below the working precision.
// The guard bits make the double result the correctly rounded value for all
// but extremely rare arguments, and in any case many orders of magnitude
// finer than the Q15 or Q20 steps the tables round to. A test compares them
// with <cmath> over the ranges in use and every table entry with its
// <cmath> value.
#pragma once

#include <cstdint>
#include <limits>

namespace ox::constmath {

namespace detail {

using real = long double;

// The constants in long double, spelled out: some standard libraries write
// std::numbers' long double values as double literals.
inline constexpr real kPi = 3.14159265358979323846264338327950288L;
inline constexpr real kLn2 = 0.693147180559945309417232121458176568L;
inline constexpr real kSqrt2 = 1.41421356237309504880168872420969808L;
// pi / 2 in three parts: two of 33 bits, so that k times them is exact,
// and the rest.
inline constexpr real kHalfPi1 = 1.570796326734125614166259765625L;
inline constexpr real kHalfPi2 = 6.077100506303965976595549136618501506745815277099609375e-11L;
inline constexpr real kHalfPi3 = 2.02226624879595073239968462009475772e-21L;

// Nearest integer of a value well inside the int64 range.
constexpr int64_t nearest(real x) { return static_cast<int64_t>(x < 0 ? x - 0.5L : x + 0.5L); }

// 2^e exactly.
constexpr real pow2(int64_t e)
{
    real r = 1.0L;
    const real step = e < 0 ? 0.5L : 2.0L;
    for (int64_t n = e < 0 ? -e : e; n > 0; --n) {
        r *= step;
    }
    return r;
}

// sin(r) and cos(r) for |r| <= pi / 4 by their Taylor series in Horner
// form, r (1 - r^2/(2 3) (1 - r^2/(4 5) (...))) and 1 - r^2/2 (1 - ...).
constexpr real sinSeries(real r)
{
    const real r2 = r * r;
    real sum = 0.0L;
    for (int n = 29; n >= 3; n -= 2) {
        sum = -(1.0L + sum) * r2 / (static_cast<real>(n) * (n - 1));
    }
    return r + r * sum;
}

constexpr real cosSeries(real r)
{
    const real r2 = r * r;
    real sum = 0.0L;
    for (int n = 28; n >= 2; n -= 2) {
        sum = -(1.0L + sum) * r2 / (static_cast<real>(n) * (n - 1));
    }
    return 1.0L + sum;
}

// x = k pi / 2 + r with |r| <= pi / 4, for the moderate |x| of our tables;
// the three-part constant keeps r accurate next to a multiple of pi / 2.
struct Quadrant {
    int64_t k;
    real r;
};
constexpr Quadrant reduce(real x)
{
    const int64_t k = nearest(x * 2.0L / kPi);
    const auto kr = static_cast<real>(k);
    return Quadrant{k, ((x - kr * kHalfPi1) - kr * kHalfPi2) - kr * kHalfPi3};
}

// Square root of x > 0 by Newton's iteration from a start within a factor
// of two (relative error 1, then 1/4, 1/40, ... 1e-31 after seven steps).
constexpr real sqrtPositive(real x)
{
    real y = 1.0L;
    while (y * y < x) {
        y *= 2.0L;
    }
    while (y * y > 4.0L * x) {
        y *= 0.5L;
    }
    for (int i = 0; i < 8; ++i) {
        y = 0.5L * (y + x / y);
    }
    return y;
}

// atan(x) for 0 <= x <= 1: halve the angle until x <= 1/8
// (atan x = 2 atan(x / (1 + sqrt(1 + x^2)))), then the series
// x (1 - x^2 (1/3 - x^2 (1/5 - ...))).
constexpr real atanUnit(real x)
{
    real scale = 1.0L;
    while (x > 0.125L) {
        x = x / (1.0L + sqrtPositive(1.0L + x * x));
        scale *= 2.0L;
    }
    const real x2 = x * x;
    real sum = 0.0L;
    for (int n = 37; n >= 3; n -= 2) {
        sum = x2 * (1.0L / n - sum);
    }
    return scale * (x - x * sum);
}

// e^x = 2^k e^r with |r| <= ln 2 / 2.
constexpr real expReal(real x)
{
    const int64_t k = nearest(x / kLn2);
    const real r = x - static_cast<real>(k) * kLn2;
    real term = 1.0L;
    real sum = 1.0L;
    for (int n = 1; n <= 30; ++n) {
        term *= r / n;
        sum += term;
    }
    return sum * pow2(k);
}

// ln x = e ln 2 + 2 atanh((m - 1) / (m + 1)) with x = m 2^e and
// m in [sqrt(1/2), sqrt(2)), for positive finite x.
constexpr real logPositive(real x)
{
    int64_t e = 0;
    real m = x;
    while (m >= kSqrt2) {
        m *= 0.5L;
        ++e;
    }
    while (m < kSqrt2 / 2.0L) {
        m *= 2.0L;
        --e;
    }
    const real s = (m - 1.0L) / (m + 1.0L);
    const real s2 = s * s;
    real sum = 0.0L;
    for (int n = 49; n >= 3; n -= 2) {
        sum = s2 * (1.0L / n + sum);
    }
    return static_cast<real>(e) * kLn2 + 2.0L * s * (1.0L + sum);
}

}  // namespace detail

constexpr double sqrt(double x)
{
    if (!(x > 0.0)) {
        return x == 0.0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(detail::sqrtPositive(x));
}

constexpr double sin(double x)
{
    const auto [k, r] = detail::reduce(x);
    switch (k & 3) {
    case 0:
        return static_cast<double>(detail::sinSeries(r));
    case 1:
        return static_cast<double>(detail::cosSeries(r));
    case 2:
        return static_cast<double>(-detail::sinSeries(r));
    default:
        return static_cast<double>(-detail::cosSeries(r));
    }
}

constexpr double cos(double x)
{
    const auto [k, r] = detail::reduce(x);
    switch (k & 3) {
    case 0:
        return static_cast<double>(detail::cosSeries(r));
    case 1:
        return static_cast<double>(-detail::sinSeries(r));
    case 2:
        return static_cast<double>(-detail::cosSeries(r));
    default:
        return static_cast<double>(detail::sinSeries(r));
    }
}

constexpr double atan(double x)
{
    if (x < 0) {
        return -atan(-x);
    }
    if (x > 1.0) {
        return static_cast<double>(detail::kPi / 2.0L - detail::atanUnit(1.0L / x));
    }
    return static_cast<double>(detail::atanUnit(x));
}

// e^x for results in the normal range.
constexpr double exp(double x) { return static_cast<double>(detail::expReal(x)); }

// ln x for positive finite x.
constexpr double log(double x)
{
    if (!(x > 0.0)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(detail::logPositive(x));
}

// x^y for positive finite x, with the product y ln x kept in long double.
constexpr double pow(double x, double y)
{
    if (!(x > 0.0)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(detail::expReal(static_cast<detail::real>(y) * detail::logPositive(x)));
}

}  // namespace ox::constmath
