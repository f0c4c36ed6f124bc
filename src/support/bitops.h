// Small bit helpers shared by the support library and the transforms.
#pragma once

#include <cstdint>

namespace ox {

// The byte with its bit order reversed (bit 7 <-> bit 0, 6 <-> 1, ...).
constexpr uint8_t reverseBits(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r = static_cast<uint8_t>(r | (((b >> i) & 1u) << (7 - i)));
    }
    return r;
}

}  // namespace ox
