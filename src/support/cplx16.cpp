// Packed 16-bit complex arithmetic. Products and sums are formed in 32 bits
// (wrapping) and every result part keeps its low 16 bits: no rounding, no
// saturation, no Q15 shift.
#include "ox/support.h"

#include "support/dsp_math.h"
#include "support/fixed.h"

namespace ox {
namespace {

constexpr cplx16 make(int32_t re, int32_t im) { return cplx16{wrap16(re), wrap16(im)}; }

// n / d truncated toward zero, for d != 0. The one quotient that does not fit
// 32 bits (INT32_MIN / -1) wraps like every other result.
constexpr int32_t div32(int32_t n, int32_t d) { return d == -1 ? sub32(0, n) : n / d; }

}  // namespace
}  // namespace ox

extern "C" {

cplx16 cplx16_zero(void) { return cplx16{0, 0}; }
cplx16 cplx16_one(void) { return cplx16{1, 0}; }
int16_t cplx16_get_real(cplx16 z) { return z.re; }
int16_t cplx16_get_imag(cplx16 z) { return z.im; }
cplx16 cplx16_conj(cplx16 z) { return ox::make(z.re, -z.im); }

cplx16 cplx16_add(cplx16 a, cplx16 b) { return ox::make(a.re + b.re, a.im + b.im); }
cplx16 cplx16_sub(cplx16 a, cplx16 b) { return ox::make(a.re - b.re, a.im - b.im); }

cplx16 cplx16_mul(cplx16 a, cplx16 b)
{
    return ox::make(ox::sub32(ox::mul32(a.re, b.re), ox::mul32(a.im, b.im)),
                    ox::mac32(ox::mul32(a.re, b.im), a.im, b.re));
}

cplx16 cplx16_mul_real(cplx16 a, int r) { return ox::make(ox::mul32(a.re, r), ox::mul32(a.im, r)); }

cplx16 cplx16_div_real(cplx16 a, int r)
{
    const int32_t d = ox::wrap16(r);
    if (d == 0) {
        return cplx16{0, 0};
    }
    return ox::make(ox::div32(a.re, d), ox::div32(a.im, d));
}

cplx16 cplx16_div(cplx16 a, cplx16 b)
{
    const int32_t d = ox::wrap16(ox::mac32(ox::mul32(b.re, b.re), b.im, b.im));
    if (d == 0) {
        return cplx16{0, 0};
    }
    const int32_t re = ox::mac32(ox::mul32(a.re, b.re), a.im, b.im);
    const int32_t im = ox::sub32(ox::mul32(a.im, b.re), ox::mul32(a.re, b.im));
    return ox::make(ox::div32(re, d), ox::div32(im, d));
}

int16_t cplx16_square(cplx16 z) { return ox::wrap16(ox::mac32(ox::mul32(z.re, z.re), z.im, z.im)); }

// re^2 + im^2 is at most 2^31, which fits 32 unsigned bits.
int32_t cplx16_abs(cplx16 z)
{
    const auto power = static_cast<uint32_t>(ox::mul16(z.re, z.re)) + static_cast<uint32_t>(ox::mul16(z.im, z.im));
    return static_cast<int32_t>(ox::isqrt32(power));
}

int32_t cplx16_arg(cplx16 z) { return ox::atan2Angle(z.re, z.im); }

}  // extern "C"
