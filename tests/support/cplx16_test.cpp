// cplx16 arithmetic against a 64-bit reference that wraps each result part
// to 16 bits.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "ox/support.h"

namespace {

int16_t low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFFu)); }
int64_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

struct Ref {
    int16_t re, im;
};

Ref refMul(cplx16 a, cplx16 b)
{
    return {low16(int64_t{a.re} * b.re - int64_t{a.im} * b.im), low16(int64_t{a.re} * b.im + int64_t{a.im} * b.re)};
}

// Numerators and divisor as the library sees them: numerators wrap to 32 bits,
// the divisor to 16; the quotient truncates toward zero, then wraps.
Ref refDiv(cplx16 a, cplx16 b)
{
    const int64_t d = low16(int64_t{b.re} * b.re + int64_t{b.im} * b.im);
    if (d == 0) {
        return {0, 0};
    }
    const int64_t re = low32(int64_t{a.re} * b.re + int64_t{a.im} * b.im);
    const int64_t im = low32(int64_t{a.im} * b.re - int64_t{a.re} * b.im);
    return {low16(re / d), low16(im / d)};
}

Ref refDivReal(cplx16 a, int r)
{
    const int64_t d = low16(r);
    if (d == 0) {
        return {0, 0};
    }
    return {low16(a.re / d), low16(a.im / d)};
}

void expectEq(cplx16 got, Ref want, const char *what)
{
    EXPECT_EQ(got.re, want.re) << what;
    EXPECT_EQ(got.im, want.im) << what;
}

TEST(Cplx16, LayoutIsRealThenImaginary)
{
    static_assert(sizeof(cplx16) == 4);
    static_assert(offsetof(cplx16, re) == 0 && offsetof(cplx16, im) == 2);
    const cplx16 z{0x1234, -2};
    uint32_t word;
    std::memcpy(&word, &z, sizeof word);
    EXPECT_EQ(word & 0xFFFFu, 0x1234u);  // little-endian host: real in the low half
    EXPECT_EQ(word >> 16, 0xFFFEu);
}

TEST(Cplx16, Constants)
{
    expectEq(cplx16_zero(), {0, 0}, "zero");
    expectEq(cplx16_one(), {1, 0}, "one");
    EXPECT_EQ(cplx16_get_real(cplx16{5, -6}), 5);
    EXPECT_EQ(cplx16_get_imag(cplx16{5, -6}), -6);
}

TEST(Cplx16, WrapsAtTheExtremes)
{
    expectEq(cplx16_mul(cplx16{300, 0}, cplx16{300, 0}), {24464, 0}, "mul 300*300");
    expectEq(cplx16_div(cplx16{4, 2}, cplx16{0, 0}), {0, 0}, "div by zero");
    expectEq(cplx16_conj(cplx16{7, INT16_MIN}), {7, INT16_MIN}, "conj of INT16_MIN");
    expectEq(cplx16_add(cplx16{INT16_MAX, INT16_MIN}, cplx16{1, -1}), {INT16_MIN, INT16_MAX}, "add");
    expectEq(cplx16_sub(cplx16{INT16_MIN, 0}, cplx16{1, 0}), {INT16_MAX, 0}, "sub");
    // Both products are 2^30: their difference and sum overflow 16 and 31 bits.
    expectEq(cplx16_mul(cplx16{INT16_MIN, INT16_MIN}, cplx16{INT16_MIN, INT16_MIN}), {0, 0}, "mul extremes");
    expectEq(cplx16_div_real(cplx16{INT16_MIN, 9}, -1), {INT16_MIN, -9}, "INT16_MIN / -1");
    expectEq(cplx16_div_real(cplx16{100, -7}, 0x10000), {0, 0}, "divisor wraps to 0");
    expectEq(cplx16_div_real(cplx16{100, -7}, 0x1FFFE), {-50, 3}, "divisor wraps to -2");
    // d = 2^31 wraps to 0 in 16 bits.
    expectEq(cplx16_div(cplx16{1, 1}, cplx16{INT16_MIN, INT16_MIN}), {0, 0}, "divisor 2^31");
    // d = 1 + 1 = 2; numerators truncate toward zero.
    expectEq(cplx16_div(cplx16{-3, 4}, cplx16{1, 1}), {0, 3}, "truncation");
    EXPECT_EQ(cplx16_square(cplx16{300, 4}), low16(300 * 300 + 16));
    EXPECT_EQ(cplx16_square(cplx16{INT16_MIN, INT16_MIN}), 0);
    expectEq(cplx16_mul_real(cplx16{1000, -1000}, 1000), {low16(1000000), low16(-1000000)}, "mul_real");
}

// Random operands, biased toward the extremes, against the 64-bit reference.
TEST(Cplx16, MatchesWideReference)
{
    std::mt19937 rng(1234);
    auto part = [&]() -> int16_t {
        switch (rng() % 4) {
        case 0:
            return static_cast<int16_t>(static_cast<int>(rng() % 7) - 3);
        case 1:
            return (rng() & 1) ? INT16_MIN : INT16_MAX;
        default:
            return static_cast<int16_t>(rng());
        }
    };
    for (int i = 0; i < 20000; ++i) {
        const cplx16 a{part(), part()};
        const cplx16 b{part(), part()};
        const int r = static_cast<int>(rng());
        const int rSmall = part();
        expectEq(cplx16_add(a, b), {low16(a.re + b.re), low16(a.im + b.im)}, "add");
        expectEq(cplx16_sub(a, b), {low16(a.re - b.re), low16(a.im - b.im)}, "sub");
        expectEq(cplx16_conj(a), {a.re, low16(-a.im)}, "conj");
        expectEq(cplx16_mul(a, b), refMul(a, b), "mul");
        expectEq(cplx16_mul_real(a, r), {low16(int64_t{a.re} * r), low16(int64_t{a.im} * r)}, "mul_real");
        expectEq(cplx16_div_real(a, r), refDivReal(a, r), "div_real");
        expectEq(cplx16_div_real(a, rSmall), refDivReal(a, rSmall), "div_real small");
        expectEq(cplx16_div(a, b), refDiv(a, b), "div");
        EXPECT_EQ(cplx16_square(a), low16(int64_t{a.re} * a.re + int64_t{a.im} * a.im));
        if (HasFailure()) {
            FAIL() << "a=(" << a.re << "," << a.im << ") b=(" << b.re << "," << b.im << ") r=" << r;
        }
    }
}

}  // namespace
