// Named fixed-point steps. Every shift, product and narrowing of a signal
// value goes through one of these, so that each line states its formats.
//
// Formats: Qn means that an integer v stands for v / 2^n (Q15: v / 32768,
// Q30: v / 2^30); Q0 is a plain integer. A step that changes the format says
// so in its comment. Signed overflow is undefined in C++, so every sum or
// product that is allowed to wrap is computed on unsigned 32-bit values and
// converted back (a defined, modular conversion since C++20). Right shifts of
// negative values are arithmetic (defined since C++20).
#pragma once

#include <cstdint>

namespace ox {

// ---- Narrowing.

// int32 -> int16, any Qn: the low 16 bits, two's complement (wraps, no saturation).
constexpr int16_t wrap16(int32_t v) { return static_cast<int16_t>(v); }
// int64 -> int32, any Qn: the low 32 bits, two's complement.
constexpr int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// int32 -> int16, any Qn: clamped to -32768..32767 (saturates).
constexpr int16_t sat16(int32_t v)
{
    return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v));
}

// ---- 32-bit sums and products with wrap-around (results modulo 2^32).

// Qn + Qn -> Qn.
constexpr int32_t add32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Qn - Qn -> Qn.
constexpr int32_t sub32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// Qm x Qn -> Q(m + n), the low 32 bits of the product.
constexpr int32_t mul32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Q(m + n) + Qm x Qn -> Q(m + n): c + a * b with wrap-around.
constexpr int32_t mac32(int32_t c, int32_t a, int32_t b) { return add32(c, mul32(a, b)); }

// ---- Shifts.

// Qn -> Q(n - s), s = 0..31: arithmetic shift right, rounds toward minus infinity.
constexpr int32_t shr32(int32_t a, int s) { return a >> s; }
// Qn -> Q(n - s), s = 0..31: arithmetic shift right, rounds to nearest, halves
// upward: (a + 2^(s - 1)) >> s, the sum wrapping.
constexpr int32_t shr32Round(int32_t a, int s) { return s == 0 ? a : shr32(add32(a, int32_t{1} << (s - 1)), s); }
// Qn -> Q(n + s), s = 0..31: shift left, the low 32 bits (wraps).
constexpr int32_t shl32(int32_t a, int s) { return static_cast<int32_t>(static_cast<uint32_t>(a) << s); }
// 16-bit Qn -> Q(n - s), s = 0..15: arithmetic shift right; always fits 16 bits.
constexpr int16_t shr16(int16_t a, int s) { return static_cast<int16_t>(a >> s); }

// ---- 16 x 16-bit products (exact in 32 bits: |a b| <= 2^30).

// Qm x Qn -> Q(m + n), 16 x 16 -> 32 bits, exact.
constexpr int32_t mul16(int16_t a, int16_t b) { return int32_t{a} * int32_t{b}; }
// Q15 x Q15 -> Q15, 16 x 16 -> 32 bits: (a b) >> 15, truncated toward minus
// infinity (-32768 x -32768 gives 32768, one more than int16 holds).
constexpr int32_t mulQ15(int16_t a, int16_t b) { return shr32(mul16(a, b), 15); }

}  // namespace ox
