// Division by a divisor that stays fixed over many dividends, without the
// divide instruction: x mod d and x / d from a double reciprocal and one
// correction step, exact for every 32-bit x.
//
// Why exact: inv = fl(1/d) and p = fl(x inv) carry a relative error below
// 2^-52 together, so |p - x/d| < (x/d) 2^-52 < 2^-20 / d for x < 2^32. When
// d does not divide x the fraction of x/d lies in [1/d, 1 - 1/d] and the
// truncation of p is the quotient; when it does, p may fall just below the
// quotient q and truncate to q - 1, leaving a remainder of d, which the
// correction takes back. No rounding mode or excess precision changes this.
#pragma once

#include <cstdint>

namespace ox {

// x mod d, given inv = 1.0 / d (d >= 1).
inline uint32_t remainderBy(uint32_t x, uint32_t d, double inv)
{
    const auto q = static_cast<uint32_t>(static_cast<double>(x) * inv);
    const uint32_t r = x - q * d;  // q <= x / d, so no wrap
    return r >= d ? r - d : r;
}

class Reciprocal {
public:
    // d must be at least 1.
    explicit Reciprocal(uint32_t d) : d_(d), inv_(1.0 / static_cast<double>(d)) {}

    uint32_t divisor() const { return d_; }

    uint32_t quotient(uint32_t x) const
    {
        const auto q = static_cast<uint32_t>(static_cast<double>(x) * inv_);
        return x - q * d_ >= d_ ? q + 1 : q;
    }

    uint32_t remainder(uint32_t x) const { return remainderBy(x, d_, inv_); }

private:
    uint32_t d_;
    double inv_;
};

}  // namespace ox
