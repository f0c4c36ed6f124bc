// The process-wide generator, against the shared reference: the recurrence
// of ox/protocol.h evaluated in 64-bit arithmetic and reduced by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ox/coding.h"
#include "ox/protocol.h"
#include "reference.h"
#include "support/random.h"

namespace {

using RefLcg = ox::test::ref::Generator;

TEST(Generator, MatchesTheRecurrenceForSeveralSeeds)
{
    const uint32_t seeds[] = {0u, 1u, 12345u, OX_GENRAND_SEED_XOR, 0x80000000u, 0xFFFFFFFFu};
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

// Known answers worked out by hand from the documented recurrence, so that
// a changed constant in protocol.h shows even though the reference reads it.
TEST(Generator, KnownFirstDraws)
{
    const struct {
        uint32_t seed;
        uint32_t draws[3];
    } cases[] = {{0u, {284893444u, 478537309u, 453287645u}}, {1u, {482232876u, 27723978u, 1064954283u}}};
    for (const auto &c : cases) {
        init_genrand(c.seed);
        RefLcg ref(c.seed);
        for (uint32_t expected : c.draws) {
            EXPECT_EQ(static_cast<uint32_t>(genrand_int31()), expected) << "seed " << c.seed;
            EXPECT_EQ(ref.next(), expected) << "reference, seed " << c.seed;
        }
    }
}

// The batch of draws the chunk selection takes: the same draws as one call
// after another, for batch sizes around its four chains, and the generator
// left where those calls leave it.
TEST(Generator, BatchOfDrawsEqualsSingleDraws)
{
    for (int n : {0, 1, 3, 4, 5, 7, 8, 9, 242, 256, 14206}) {
        RefLcg ref(4321u + static_cast<uint32_t>(n));
        init_genrand(4321u + static_cast<uint32_t>(n));
        std::vector<uint32_t> batch(static_cast<size_t>(n) + 1, 0xFFFFFFFFu);
        ox::genrandDraws31(batch.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(batch[i], ref.next()) << "batch of " << n << ", draw " << i;
        }
        EXPECT_EQ(batch[n], 0xFFFFFFFFu) << "written past the batch of " << n;
        EXPECT_EQ(static_cast<uint32_t>(genrand_int31()), ref.next()) << "after a batch of " << n;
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
