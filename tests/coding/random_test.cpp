// The process-wide generator, against the LCG recurrence evaluated in
// 64-bit arithmetic and reduced modulo 2^32 by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ox/coding.h"

namespace {

constexpr uint64_t kMask32 = 0xFFFFFFFFull;

struct RefLcg {
    uint64_t state;
    explicit RefLcg(uint32_t seed)
        : state(((uint64_t{seed} ^ 0xC318C72Dull) * 201201733ull + (1ull << 32) - 1370721001ull) &
                kMask32)
    {
    }
    uint32_t next()
    {
        state = (state * 1103515245ull + 12345ull) & kMask32;
        return static_cast<uint32_t>(state >> 2);
    }
};

TEST(Generator, MatchesTheRecurrenceForSeveralSeeds)
{
    const uint32_t seeds[] = {0u, 1u, 12345u, 0xC318C72Du, 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t seed : seeds) {
        RefLcg ref(seed);
        init_genrand(seed);
        for (int i = 0; i < 64; ++i) {
            const int32_t v = genrand_int31();
            ASSERT_EQ(static_cast<uint32_t>(v), ref.next()) << "seed " << seed << " draw " << i;
            ASSERT_GE(v, 0);
            ASSERT_LT(v, 1 << 30);
        }
    }
}

TEST(Generator, ReseedingRestartsTheSequence)
{
    init_genrand(777);
    const int32_t a = genrand_int31();
    const int32_t b = genrand_int31();
    genrand_int31();
    init_genrand(777);
    EXPECT_EQ(genrand_int31(), a);
    EXPECT_EQ(genrand_int31(), b);
    init_genrand(778);
    EXPECT_NE(genrand_int31(), a);
}

TEST(Generator, OutputsStayBelow2To30)
{
    init_genrand(0xDEADBEEF);
    int32_t maxSeen = 0;
    for (int i = 0; i < 200000; ++i) {
        const int32_t v = genrand_int31();
        ASSERT_GE(v, 0);
        maxSeen = v > maxSeen ? v : maxSeen;
    }
    EXPECT_LT(maxSeen, 1 << 30);
    EXPECT_GT(maxSeen, (1 << 30) - (1 << 20));  // the full 30-bit range is used
}

TEST(Generator, Randi0IsTheDrawModuloNPlusOne)
{
    struct Case {
        int32_t n;
    };
    const Case cases[] = {{0}, {1}, {6}, {14206}, {1 << 29}, {(1 << 30) - 1}, {INT32_MAX}};
    for (const Case &c : cases) {
        RefLcg ref(99);
        init_genrand(99);
        for (int i = 0; i < 16; ++i) {
            const uint64_t expected = ref.next() % (uint64_t(c.n) + 1);
            ASSERT_EQ(static_cast<uint64_t>(randi0(c.n)), expected) << "n=" << c.n;
        }
    }
}

// No range to draw from: 0, and the draw is still consumed.
TEST(Generator, Randi0WithNegativeNReturnsZeroAndConsumesADraw)
{
    RefLcg ref(5);
    init_genrand(5);
    EXPECT_EQ(randi0(-1), 0);
    EXPECT_EQ(randi0(INT32_MIN), 0);
    ref.next();
    ref.next();
    EXPECT_EQ(static_cast<uint32_t>(genrand_int31()), ref.next());
}

}  // namespace
