// The exact integer square root and the CORDIC arctangent, shared by the
// modem's exported routines (sqrtApprox, atan2_fxp, atan2_pi_4_fxp) and the
// magnitude and angle of a cplx16. Angles are radians scaled by 2^29.
#pragma once

#include <cstdint>

#include "ox/support.h"
#include "support/fixed.h"

namespace ox {

// floor(sqrt(a)) exactly, bit by bit from 2^30 down.
constexpr uint32_t isqrt32(uint32_t a)
{
    if (a == 0) {
        return 0;
    }
    uint32_t b = 1u << 30;
    while (a < b) {
        b >>= 2;
    }
    uint32_t r = 0;
    while (b != 0) {
        if (a >= r + b) {
            a -= r + b;
            r = (r >> 1) + b;
        } else {
            r >>= 1;
        }
        b >>= 2;
    }
    return r;
}

// base + atan(y / x) by twelve CORDIC steps, for x > 0 and |y| <= x.
constexpr int32_t atanCordic(int32_t y, int32_t x, int32_t z)
{
    // atan(2^-k) 2^29 for k = 1..12.
    constexpr int32_t angles[12] = {248918915, 131521918, 66762579, 33510843, 16771758, 8387925,
                                    4194219,   2097141,   1048575,  524288,   262144,   131072};
    for (int k = 1; k <= 10; ++k) {
        const int32_t ys = y >> k;
        const int32_t xs = x >> k;
        if (y < 0) {
            y = add32(y, xs);
            x = sub32(x, ys);
            z = sub32(z, angles[k - 1]);
        } else {
            y = sub32(y, xs);
            x = add32(x, ys);
            z = add32(z, angles[k - 1]);
        }
    }
    if (y < 0) {
        z = sub32(z, angles[10]);
        y = add32(y, x >> 11);
    } else {
        z = add32(z, angles[10]);
        y = sub32(y, x >> 11);
    }
    return y < 0 ? sub32(z, angles[11]) : add32(z, angles[11]);
}

// atan2(y, x) from -pi to pi, reduced to the first octant for the CORDIC.
constexpr int32_t atan2Angle(int32_t x, int32_t y)
{
    auto neg = [](int32_t v) { return sub32(0, v); };
    if (y == 0) {
        return x < 0 ? OX_ANGLE_PI : 0;
    }
    if (x > 0) {
        if (y > 0) {
            return y >= x ? atanCordic(neg(x), y, OX_ANGLE_HALF_PI) : atanCordic(y, x, 0);
        }
        return x > neg(y) ? atanCordic(y, x, 0) : atanCordic(x, neg(y), neg(OX_ANGLE_HALF_PI));
    }
    if (y > 0) {
        return y >= neg(x) ? atanCordic(neg(x), y, OX_ANGLE_HALF_PI) : atanCordic(neg(y), neg(x), OX_ANGLE_PI);
    }
    return neg(x) <= neg(y) ? atanCordic(x, neg(y), neg(OX_ANGLE_HALF_PI))
                            : atanCordic(neg(y), neg(x), neg(OX_ANGLE_PI));
}

}  // namespace ox
