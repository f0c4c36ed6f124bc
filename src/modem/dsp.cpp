// Small fixed-point routines of the modem: the exact integer square root,
// a CORDIC arctangent, and the receiver's helpers for undoing the
// modulation (sign, rotations by odd multiples of 45 degrees, the
// eight-level amplitude map and its soft demappers).
#include <cstdint>

#include "ox/modem.h"
#include "support/dsp_math.h"
#include "support/fixed.h"

namespace ox {
namespace {

constexpr int32_t neg32(int32_t v) { return sub32(0, v); }

// Eight-level amplitudes and the decision boundaries between them.
constexpr int32_t kLevel1 = 2528;
constexpr int32_t kLevel3 = 7584;
constexpr int32_t kLevel5 = 12641;
constexpr int32_t kLevel7 = 17697;
constexpr int32_t kEdge1 = 5056;
constexpr int32_t kEdge2 = 10112;
constexpr int32_t kEdge3 = 15169;

constexpr int32_t abs32(int32_t a) { return a < 0 ? neg32(a) : a; }

}  // namespace
}  // namespace ox

extern "C" {

int sqrtApprox(int a)
{
    // A negative argument has no root; it gives 0.
    return a <= 0 ? 0 : static_cast<int>(ox::isqrt32(static_cast<uint32_t>(a)));
}

int atan2_pi_4_fxp(int y, int x, int base) { return ox::atanCordic(y, x, base); }

int atan2_fxp(int x, int y) { return ox::atan2Angle(x, y); }

float sgn(float v) { return v < 0.0f ? -1.0f : 1.0f; }

cplxf rotatePhase(float re, float im, int s1, int s2)
{
    const float a = s1 != 0 ? -1.0f : 1.0f;
    const float b = s2 != 0 ? -1.0f : 1.0f;
    return cplxf{re * a - im * b, re * b + im * a};
}

cplxf derotatePhase(float re, float im, int s1, int s2)
{
    const float a = s1 != 0 ? -1.0f : 1.0f;
    const float b = s2 != 0 ? 1.0f : -1.0f;  // the conjugate factor a - j b'
    return cplxf{re * a - im * b, re * b + im * a};
}

int map3_fxp(int sign, int b1, int b2)
{
    // Gray order from the outside in: 00, 01, 11, 10.
    int32_t m;
    if (b1 == 0) {
        m = b2 == 0 ? ox::kLevel7 : ox::kLevel5;
    } else {
        m = b2 == 0 ? ox::kLevel1 : ox::kLevel3;
    }
    return sign != 0 ? -m : m;
}

int demap0_fxp(int a)
{
    const int32_t m = ox::abs32(a);
    const int32_t sa = a >= 0 ? 1 : -1;
    if (m < ox::kEdge1) {
        return a;
    }
    if (m < ox::kEdge2) {
        return ox::sub32(ox::mul32(2, a), sa * ox::kEdge1);
    }
    if (m < ox::kEdge3) {
        return ox::sub32(ox::mul32(3, a), sa * ox::kEdge3);
    }
    return ox::sub32(ox::mul32(4, a), sa * 30337);
}

int demap1_fxp(int a)
{
    const int32_t m = ox::abs32(a);
    if (m < ox::kEdge1) {
        return ox::sub32(ox::mul32(2, m), ox::kEdge3);
    }
    if (m < ox::kEdge3) {
        return ox::sub32(m, ox::kEdge2);
    }
    return ox::sub32(ox::mul32(2, m), 25281);
}

int demap2_fxp(int a)
{
    const int32_t m = ox::abs32(a);
    return m < ox::kEdge2 ? ox::sub32(ox::kEdge1, m) : ox::sub32(m, ox::kEdge3);
}

}  // extern "C"
