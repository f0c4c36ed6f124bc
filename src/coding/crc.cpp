// Plain (non-reflected, most significant bit first) CRCs of width 8, 16 and
// 32, with the final XOR mask as an argument, and the check of the capsule
// CRC-32 inside a container.
//
// The shift-register rule is applied a byte at a time through a 256-entry
// table built at compile time from the bitwise rule itself, which gives
// results identical to the bit-by-bit register.
#include <cstdint>

#include "ox/coding.h"

namespace ox {
namespace {

template <int Width>
constexpr uint32_t widthMask()
{
    return static_cast<uint32_t>((uint64_t{1} << Width) - 1u);
}

// One byte through the register, bit by bit: XOR it into the top eight bits,
// then eight times shift left, XORing the polynomial when the top bit was set.
template <int Width, uint32_t Poly>
constexpr uint32_t stepBitwise(uint32_t reg, uint8_t byte)
{
    constexpr uint32_t top = 1u << (Width - 1);
    reg ^= static_cast<uint32_t>(byte) << (Width - 8);
    for (int i = 0; i < 8; ++i) {
        reg = (reg & top) != 0 ? (reg << 1) ^ Poly : reg << 1;
    }
    return reg & widthMask<Width>();
}

template <int Width, uint32_t Poly>
struct CrcTable {
    uint32_t v[256];
};

template <int Width, uint32_t Poly>
constexpr CrcTable<Width, Poly> makeTable()
{
    CrcTable<Width, Poly> t{};
    for (int i = 0; i < 256; ++i) {
        t.v[i] = stepBitwise<Width, Poly>(0, static_cast<uint8_t>(i));
    }
    return t;
}

template <int Width, uint32_t Poly, uint32_t Init>
struct Crc {
    static constexpr CrcTable<Width, Poly> table = makeTable<Width, Poly>();

    // A count <= 0 (or no data) processes nothing: the result is the initial
    // register XOR the mask.
    static constexpr int compute(const uint8_t *data, int count, int mask)
    {
        uint32_t reg = Init;
        if (data != nullptr) {
            for (int i = 0; i < count; ++i) {
                const uint32_t index = ((reg >> (Width - 8)) ^ data[i]) & 0xFFu;
                reg = ((reg << 8) ^ table.v[index]) & widthMask<Width>();
            }
        }
        return static_cast<int>(reg ^ static_cast<uint32_t>(mask));
    }
};

using Crc8 = Crc<8, 0x07u, 0x00u>;
using Crc16 = Crc<16, 0x1021u, 0xFFFFu>;
using Crc32 = Crc<32, 0x04C11DB7u, 0xFFFFFFFFu>;

// The table form must agree with the register rule on the catalogued checks.
constexpr uint8_t kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(static_cast<uint32_t>(Crc32::compute(kCheckInput, 9, -1)) == 0xFC891918u);
static_assert(Crc16::compute(kCheckInput, 9, 0) == 0x29B1);
static_assert(Crc8::compute(kCheckInput, 9, 0) == 0xF4);

}  // namespace
}  // namespace ox

extern "C" {

int QuorCrc_getCrc8(const uint8_t *data, int count, int mask) { return ox::Crc8::compute(data, count, mask); }
int QuorCrc_getCrc16(const uint8_t *data, int count, int mask) { return ox::Crc16::compute(data, count, mask); }
int QuorCrc_getCrc32(const uint8_t *data, int count, int mask) { return ox::Crc32::compute(data, count, mask); }

int calculateHash(const uint8_t *data, int count) { return QuorCrc_getCrc8(data, count, 0xFF); }

// The capsule header (bytes 0 to 3) must be present before its length is
// read; the four CRC bytes must lie inside the vector.
int checkCapsuleCrc(const bvec *container)
{
    if (container == nullptr || container->data == nullptr || container->length < 4) {
        return 0;
    }
    const uint8_t *c = container->data;
    const int32_t length = c[1] | (c[2] << 8) | (c[3] << 16);
    if (length <= 0 || length > container->length - 4) {
        return 0;
    }
    const auto crc = static_cast<uint32_t>(QuorCrc_getCrc32(c, length, static_cast<int>(0xFFFFFFFFu)));
    for (int i = 0; i < 4; ++i) {
        if (c[length + i] != static_cast<uint8_t>(crc >> (8 * i))) {
            return 0;
        }
    }
    return 1;
}

}  // extern "C"
