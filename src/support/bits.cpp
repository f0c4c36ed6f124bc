// Bit access in packed byte arrays, conversions between packed bytes and
// one-bit-per-element arrays, float helpers, and clear/fill/copy of plain
// arrays. Stateless; nothing here allocates or logs.
#include "ox/support.h"
#include "support/bitops.h"

namespace ox {
namespace {

// Bit k, most significant first: bit 7 - (k % 8) of byte k / 8.
constexpr uint8_t msbMask(unsigned k) { return static_cast<uint8_t>(0x80u >> (k & 7u)); }
// Bit k, least significant first: bit k % 8 of byte k / 8.
constexpr uint8_t lsbMask(unsigned k) { return static_cast<uint8_t>(1u << (k & 7u)); }

inline void storeBit(uint8_t *array, unsigned k, uint8_t mask, int value)
{
    if (value != 0) {
        array[k >> 3] = static_cast<uint8_t>(array[k >> 3] | mask);
    } else {
        array[k >> 3] = static_cast<uint8_t>(array[k >> 3] & ~mask);
    }
}

inline int fetchBit(const uint8_t *array, unsigned k, uint8_t mask) { return (array[k >> 3] & mask) != 0 ? 1 : 0; }

struct ReflectTable {
    uint8_t v[256];
};

constexpr ReflectTable makeReflectTable()
{
    ReflectTable t{};
    for (int i = 0; i < 256; ++i) {
        t.v[i] = reverseBits(static_cast<uint8_t>(i));
    }
    return t;
}

constexpr ReflectTable kReflect = makeReflectTable();
static_assert(kReflect.v[0x01] == 0x80 && kReflect.v[0xB4] == 0x2D);

// Selects the first element for which better(candidate, best) holds against
// the best so far; ties keep the earliest index. With count <= 0 nothing is
// read (the array may be empty): the result is 0 and *value is left as is.
template <typename Better>
int findExtremum(const float *x, float *value, int count, Better better)
{
    if (count <= 0) {
        return 0;
    }
    int index = 0;
    float best = x[0];
    for (int i = 1; i < count; ++i) {
        if (better(x[i], best)) {
            best = x[i];
            index = i;
        }
    }
    *value = best;
    return index;
}

template <typename T>
void clearArray(T *x, int count)
{
    for (int i = 0; i < count; ++i) {
        x[i] = T{};
    }
}

template <typename T>
void fillArray(T *x, T value, int count)
{
    for (int i = 0; i < count; ++i) {
        x[i] = value;
    }
}

// Ascending, one element at a time: an overlapping copy to a higher address
// repeats the leading elements, as callers of this family expect.
template <typename T>
void copyArray(const T *src, T *dst, int count)
{
    for (int i = 0; i < count; ++i) {
        dst[i] = src[i];
    }
}

}  // namespace
}  // namespace ox

extern "C" {

void saveBit(uint8_t *array, int k, int value)
{
    ox::storeBit(array, static_cast<unsigned>(k), ox::msbMask(static_cast<unsigned>(k)), value);
}
int loadBit(const uint8_t *array, int k)
{
    return ox::fetchBit(array, static_cast<unsigned>(k), ox::msbMask(static_cast<unsigned>(k)));
}
void saveBitChar(uint8_t *array, int k, int value) { saveBit(array, k, value); }
int loadBitChar(const uint8_t *array, int k) { return loadBit(array, k); }
void saveBitLsb(uint8_t *array, int k, int value)
{
    ox::storeBit(array, static_cast<unsigned>(k), ox::lsbMask(static_cast<unsigned>(k)), value);
}
int loadBitLsb(const uint8_t *array, int k)
{
    return ox::fetchBit(array, static_cast<unsigned>(k), ox::lsbMask(static_cast<unsigned>(k)));
}

void char2bvec(const uint8_t *bytes, bvec *out, int count)
{
    for (int k = 0; k < count; ++k) {
        out->data[count - 1 - k] = static_cast<uint8_t>(loadBit(bytes, k));
    }
}

void bvec2char(const bvec *in, uint8_t *bytes, int count)
{
    for (int k = 0; k < count; ++k) {
        saveBit(bytes, k, in->data[count - 1 - k] != 0);
    }
}

void byte2bit(const uint8_t *bytes, int16_t *out, int count)
{
    for (int k = 0; k < count; ++k) {
        out[count - 1 - k] = loadBit(bytes, k) != 0 ? int16_t{-1} : int16_t{1};
    }
}

void bit2byte(const int16_t *in, uint8_t *bytes, int count)
{
    for (int k = 0; k < count; ++k) {
        saveBit(bytes, k, in[count - 1 - k] <= 0);
    }
}

// The result carries no information; it is always 0.
int reflect_byte(const uint8_t *in, uint8_t *out, int count)
{
    for (int i = 0; i < count; ++i) {
        out[i] = ox::kReflect.v[in[i]];
    }
    return 0;
}

float clip(float x, float b)
{
    if (x > b) {
        return b;
    }
    if (x < -b) {
        return -b;
    }
    return x;
}

void clipVector(float *x, float b, int count)
{
    for (int i = 0; i < count; ++i) {
        x[i] = clip(x[i], b);
    }
}

int findMax(const float *x, float *value, int count)
{
    return ox::findExtremum(x, value, count, [](float c, float best) { return c > best; });
}

int findMin(const float *x, float *value, int count)
{
    return ox::findExtremum(x, value, count, [](float c, float best) { return c < best; });
}

void clearFloatVector(float *x, int count) { ox::clearArray(x, count); }
void fillFloatVector(float *x, float value, int count) { ox::fillArray(x, value, count); }
void copyFloatVector(const float *src, float *dst, int count) { ox::copyArray(src, dst, count); }
void clearWord8Vector(int8_t *x, int count) { ox::clearArray(x, count); }
void fillWord8Vector(int8_t *x, int8_t value, int count) { ox::fillArray(x, value, count); }
void copyWord8Vector(const int8_t *src, int8_t *dst, int count) { ox::copyArray(src, dst, count); }
void clearUWord8Vector(uint8_t *x, int count) { ox::clearArray(x, count); }
void fillUWord8Vector(uint8_t *x, uint8_t value, int count) { ox::fillArray(x, value, count); }
void copyUWord8Vector(const uint8_t *src, uint8_t *dst, int count) { ox::copyArray(src, dst, count); }
void clearWord16Vector(int16_t *x, int count) { ox::clearArray(x, count); }
void fillWord16Vector(int16_t *x, int16_t value, int count) { ox::fillArray(x, value, count); }
void copyWord16Vector(const int16_t *src, int16_t *dst, int count) { ox::copyArray(src, dst, count); }
void clearUWord16Vector(uint16_t *x, int count) { ox::clearArray(x, count); }
void fillUWord16Vector(uint16_t *x, uint16_t value, int count) { ox::fillArray(x, value, count); }
void copyUWord16Vector(const uint16_t *src, uint16_t *dst, int count) { ox::copyArray(src, dst, count); }
void clearWord32Vector(int32_t *x, int count) { ox::clearArray(x, count); }
void fillWord32Vector(int32_t *x, int32_t value, int count) { ox::fillArray(x, value, count); }
void copyWord32Vector(const int32_t *src, int32_t *dst, int count) { ox::copyArray(src, dst, count); }
void clearUWord32Vector(uint32_t *x, int count) { ox::clearArray(x, count); }
void fillUWord32Vector(uint32_t *x, uint32_t value, int count) { ox::fillArray(x, value, count); }
void copyUWord32Vector(const uint32_t *src, uint32_t *dst, int count) { ox::copyArray(src, dst, count); }

}  // extern "C"
