// Bit access, packed/unpacked conversions, float helpers and the
// clear/fill/copy family.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ox/support.h"

namespace {

TEST(BitAccess, LoadsInBothOrders)
{
    const uint8_t msb[] = {0x80};
    EXPECT_EQ(loadBit(msb, 0), 1);
    EXPECT_EQ(loadBit(msb, 7), 0);
    const uint8_t lsb[] = {0x01};
    EXPECT_EQ(loadBitLsb(lsb, 0), 1);
    EXPECT_EQ(loadBitLsb(lsb, 7), 0);

    // Bit 10 lies in byte 1: bit 5 of it (MSB first), bit 2 (LSB first).
    const uint8_t two[] = {0x00, 0x24};
    EXPECT_EQ(loadBit(two, 10), 1);
    EXPECT_EQ(loadBitChar(two, 10), 1);
    EXPECT_EQ(loadBitLsb(two, 10), 1);
    EXPECT_EQ(loadBit(two, 13), 1);
    EXPECT_EQ(loadBitLsb(two, 13), 1);
    EXPECT_EQ(loadBit(two, 11), 0);
}

TEST(BitAccess, SaveTouchesOnlyItsBit)
{
    struct Case {
        void (*save)(uint8_t *, int, int);
        int (*load)(const uint8_t *, int);
        int k;
        uint8_t setByte1;  // byte 1 after setting bit k on a zero array
    };
    const Case cases[] = {
        {saveBit, loadBit, 9, 0x40},  {saveBitChar, loadBitChar, 9, 0x40}, {saveBitLsb, loadBitLsb, 9, 0x02},
        {saveBit, loadBit, 15, 0x01}, {saveBitLsb, loadBitLsb, 15, 0x80},
    };
    for (const Case &c : cases) {
        uint8_t a[3] = {0, 0, 0};
        c.save(a, c.k, 5);  // any non-zero value sets
        EXPECT_EQ(a[0], 0);
        EXPECT_EQ(a[1], c.setByte1) << "k=" << c.k;
        EXPECT_EQ(a[2], 0);
        EXPECT_EQ(c.load(a, c.k), 1);

        uint8_t b[3] = {0xFF, 0xFF, 0xFF};
        c.save(b, c.k, 0);
        EXPECT_EQ(b[0], 0xFF);
        EXPECT_EQ(b[1], static_cast<uint8_t>(~c.setByte1)) << "k=" << c.k;
        EXPECT_EQ(b[2], 0xFF);
        EXPECT_EQ(c.load(b, c.k), 0);
    }
}

TEST(BitConversion, Char2BvecReversesOrder)
{
    const uint8_t byte[] = {0xA0};
    uint8_t elements[8];
    bvec v{elements, 8};
    char2bvec(byte, &v, 8);
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(elements, elements + 8), expected);
}

TEST(BitConversion, Byte2BitReversesOrder)
{
    const uint8_t byte[] = {0x80};
    int16_t out[8];
    byte2bit(byte, out, 8);
    const std::vector<int16_t> expected = {1, 1, 1, 1, 1, 1, 1, -1};
    EXPECT_EQ(std::vector<int16_t>(out, out + 8), expected);
}

// Element count-1-k against loadBit, and the inverse conversions restore
// the bits while leaving those beyond count untouched.
TEST(BitConversion, RoundTripsWithPartialLastByte)
{
    std::mt19937 rng(7);
    for (int count : {1, 8, 13, 64, 203}) {
        const int bytes = (count + 7) / 8;
        std::vector<uint8_t> packed(bytes);
        for (auto &b : packed) {
            b = static_cast<uint8_t>(rng());
        }

        std::vector<uint8_t> elements(count, 0xEE);
        bvec v{elements.data(), count};
        char2bvec(packed.data(), &v, count);
        std::vector<int16_t> soft(count);
        byte2bit(packed.data(), soft.data(), count);
        for (int k = 0; k < count; ++k) {
            ASSERT_EQ(elements[count - 1 - k], loadBit(packed.data(), k)) << count << " " << k;
            ASSERT_EQ(soft[count - 1 - k], loadBit(packed.data(), k) ? -1 : 1);
        }

        // Outputs prefilled with the complement: bits below count must be
        // restored, the rest must keep the complement.
        std::vector<uint8_t> back(bytes);
        for (int i = 0; i < bytes; ++i) {
            back[i] = static_cast<uint8_t>(~packed[i]);
        }
        std::vector<uint8_t> back16 = back;
        bvec2char(&v, back.data(), count);
        bit2byte(soft.data(), back16.data(), count);
        for (int k = 0; k < bytes * 8; ++k) {
            const int want = k < count ? loadBit(packed.data(), k) : 1 - loadBit(packed.data(), k);
            ASSERT_EQ(loadBit(back.data(), k), want) << count << " " << k;
            ASSERT_EQ(loadBit(back16.data(), k), want) << count << " " << k;
        }
    }
}

TEST(BitConversion, InverseThresholds)
{
    // bvec2char: any non-zero element is a 1. bit2byte: values <= 0 are 1.
    uint8_t elements[4] = {0, 7, 1, 0};  // bits 3, 2, 1, 0
    bvec v{elements, 4};
    uint8_t out[1] = {0};
    bvec2char(&v, out, 4);
    EXPECT_EQ(out[0], 0x60);

    const int16_t soft[4] = {0, -5, 3, 1};  // bits 3, 2, 1, 0
    uint8_t out16[1] = {0};
    bit2byte(soft, out16, 4);
    EXPECT_EQ(out16[0], 0x30);
}

TEST(ReflectByte, ReversesEveryByte)
{
    std::vector<uint8_t> in(256), out(256);
    for (int i = 0; i < 256; ++i) {
        in[i] = static_cast<uint8_t>(i);
    }
    reflect_byte(in.data(), out.data(), 256);
    EXPECT_EQ(out[0x01], 0x80);
    EXPECT_EQ(out[0xB4], 0x2D);
    for (int i = 0; i < 256; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            ASSERT_EQ((out[i] >> (7 - bit)) & 1, (i >> bit) & 1) << i;
        }
    }
}

TEST(FloatHelpers, Clip)
{
    EXPECT_EQ(clip(5.0f, 3.0f), 3.0f);
    EXPECT_EQ(clip(-5.0f, 3.0f), -3.0f);
    EXPECT_EQ(clip(2.0f, 3.0f), 2.0f);
    EXPECT_EQ(clip(-3.0f, 3.0f), -3.0f);
    float x[] = {4.5f, -0.5f, -9.0f, 1.0f};
    clipVector(x, 1.0f, 3);
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(x[1], -0.5f);
    EXPECT_EQ(x[2], -1.0f);
    EXPECT_EQ(x[3], 1.0f);  // beyond count
}

TEST(FloatHelpers, ExtremaKeepTheFirstIndex)
{
    struct Case {
        std::vector<float> x;
        int maxIndex;
        float maxValue;
        int minIndex;
        float minValue;
    };
    const Case cases[] = {
        {{1, 7, 7, 2}, 1, 7, 0, 1}, {{3, 1, 4, 1, 5}, 4, 5, 1, 1}, {{-2, -8, -8, -1}, 3, -1, 1, -8},
        {{6}, 0, 6, 0, 6},          {{2, 2, 2}, 0, 2, 0, 2},
    };
    for (const Case &c : cases) {
        float value = 0;
        EXPECT_EQ(findMax(c.x.data(), &value, static_cast<int>(c.x.size())), c.maxIndex);
        EXPECT_EQ(value, c.maxValue);
        EXPECT_EQ(findMin(c.x.data(), &value, static_cast<int>(c.x.size())), c.minIndex);
        EXPECT_EQ(value, c.minValue);
    }
}

TEST(FloatHelpers, ExtremaOfNothingReadNothing)
{
    for (int count : {0, -3}) {
        float value = 42.0f;
        EXPECT_EQ(findMax(nullptr, &value, count), 0);
        EXPECT_EQ(value, 42.0f);
        EXPECT_EQ(findMin(nullptr, &value, count), 0);
        EXPECT_EQ(value, 42.0f);
    }
}

// ---- clear / fill / copy, one typed suite over the seven element types.
template <typename T>
struct ArrayOps;
#define OX_ARRAY_OPS(Name, T)                                                                                          \
    template <>                                                                                                        \
    struct ArrayOps<T> {                                                                                               \
        static void clear(T *x, int n) { clear##Name##Vector(x, n); }                                                  \
        static void fill(T *x, T v, int n) { fill##Name##Vector(x, v, n); }                                            \
        static void copy(const T *s, T *d, int n) { copy##Name##Vector(s, d, n); }                                     \
    };
OX_ARRAY_OPS(Float, float)
OX_ARRAY_OPS(Word8, int8_t)
OX_ARRAY_OPS(UWord8, uint8_t)
OX_ARRAY_OPS(Word16, int16_t)
OX_ARRAY_OPS(UWord16, uint16_t)
OX_ARRAY_OPS(Word32, int32_t)
OX_ARRAY_OPS(UWord32, uint32_t)
#undef OX_ARRAY_OPS

template <typename T>
class PlainArrays : public ::testing::Test {
};
using ElementTypes = ::testing::Types<float, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t>;
TYPED_TEST_SUITE(PlainArrays, ElementTypes);

TYPED_TEST(PlainArrays, ClearAndFillStopAtCount)
{
    using T = TypeParam;
    using Ops = ArrayOps<T>;
    const T sentinel = static_cast<T>(9);
    const T value = static_cast<T>(-3);  // wraps for the unsigned types
    std::vector<T> x(6, sentinel);
    Ops::fill(x.data(), value, 4);
    EXPECT_EQ(x, (std::vector<T>{value, value, value, value, sentinel, sentinel}));
    Ops::clear(x.data() + 1, 2);
    EXPECT_EQ(x, (std::vector<T>{value, 0, 0, value, sentinel, sentinel}));
    const std::vector<T> before = x;
    Ops::fill(x.data(), sentinel, 0);
    Ops::clear(x.data(), -1);
    Ops::copy(before.data() + 4, x.data(), -2);
    EXPECT_EQ(x, before);
}

TYPED_TEST(PlainArrays, CopyRunsForwardOneElementAtATime)
{
    using T = TypeParam;
    using Ops = ArrayOps<T>;
    std::vector<T> x = {1, 2, 3, 4, 5, 6};
    std::vector<T> y(6, 0);
    Ops::copy(x.data(), y.data(), 5);
    EXPECT_EQ(y, (std::vector<T>{1, 2, 3, 4, 5, 0}));

    // Overlapping copy to the next element: each element read was just
    // written, so the first one propagates.
    Ops::copy(x.data(), x.data() + 1, 5);
    EXPECT_EQ(x, (std::vector<T>{1, 1, 1, 1, 1, 1}));

    // Overlapping copy to the previous element shifts down.
    std::vector<T> z = {1, 2, 3, 4, 5, 6};
    Ops::copy(z.data() + 1, z.data(), 5);
    EXPECT_EQ(z, (std::vector<T>{2, 3, 4, 5, 6, 6}));
}

}  // namespace
