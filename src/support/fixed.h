// Two's-complement helpers for fixed-point code. Signed overflow is undefined
// in C++, so every sum or product that is allowed to wrap goes through these:
// they compute on unsigned 32-bit values and convert back (a defined, modular
// conversion since C++20). Right shifts of negative values are arithmetic.
#pragma once

#include <cstdint>

namespace ox {

// Low 16 bits of v, as a signed value.
constexpr int16_t wrap16(int32_t v) { return static_cast<int16_t>(v); }
// Low 32 bits of v, as a signed value.
constexpr int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
constexpr int32_t add32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t sub32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t mul32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// a * b + c with 32-bit wrap-around.
constexpr int32_t mac32(int32_t c, int32_t a, int32_t b) { return add32(c, mul32(a, b)); }

}  // namespace ox
