// Division through a reciprocal against the divide operator: every divisor
// class the library uses (the chunk selection's container sizes and shuffle
// bounds), the dividends where truncation goes wrong first (multiples of d
// and their neighbours, the top of the 32-bit range) and random ones.
#include "support/divide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(Reciprocal, QuotientAndRemainderEqualTheDivideOperator)
{
    std::vector<uint32_t> divisors = {1u, 2u, 3u, 7u, 96u, 4493u, 14207u, 1560528u, 65537u, 0x7FFFFFFFu,
                                      0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int i = 0; i < 200; ++i) {
        divisors.push_back(next() >> (next() % 32));
    }
    for (uint32_t d : divisors) {
        if (d == 0) {
            continue;
        }
        const ox::Reciprocal r(d);
        std::vector<uint32_t> xs = {0u, 1u, d - 1, d, d + 1, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 0x7FFFFFFFu};
        const uint32_t top = 0xFFFFFFFFu / d;
        for (uint32_t q : {1u, 2u, top / 2, top - 1, top}) {
            const uint64_t m = static_cast<uint64_t>(q) * d;
            for (int64_t delta = -2; delta <= 2; ++delta) {
                const int64_t x = static_cast<int64_t>(m) + delta;
                if (x >= 0 && x <= 0xFFFFFFFFll) {
                    xs.push_back(static_cast<uint32_t>(x));
                }
            }
        }
        for (int i = 0; i < 2000; ++i) {
            xs.push_back(next());
        }
        for (uint32_t x : xs) {
            ASSERT_EQ(r.remainder(x), x % d) << x << " mod " << d;
            ASSERT_EQ(r.quotient(x), x / d) << x << " / " << d;
        }
    }
}

// The shuffle's case exhaustively in the divisor: every bound 2..14207 over
// the multiples of it near the top of the generator's 30-bit draws.
TEST(Reciprocal, EveryShuffleBoundNearTheTopOfTheDraws)
{
    for (uint32_t d = 2; d <= 14207; ++d) {
        const double inv = 1.0 / static_cast<double>(d);
        const uint32_t top = ((1u << 30) - 1) / d * d;
        for (uint32_t x = top - 2 * d - 1; x < (1u << 30); x += d / 2 + 1) {
            ASSERT_EQ(ox::remainderBy(x, d, inv), x % d) << x << " mod " << d;
        }
    }
}

}  // namespace
