// The process-wide pseudo-random generator: a 32-bit linear congruential
// generator with a seed-mixing step (the names are historical). All
// arithmetic is modulo 2^32 on uint32_t. Users seed it right before their
// run of draws; it takes no lock (see the support header).
#include <cstdint>

#include "support/random.h"

#include "ox/protocol.h"
#include "ox/support.h"

namespace {

struct GeneratorState {
    // Before the first init_genrand the state is 0; every user seeds first.
    uint32_t state = 0;
};

GeneratorState g_generator;

constexpr uint32_t kA = OX_GENRAND_MULTIPLIER;
constexpr uint32_t kC = OX_GENRAND_INCREMENT;
// Four draws in one step: s -> kA4 s + kC4 (mod 2^32).
constexpr uint32_t kA4 = kA * kA * kA * kA;
constexpr uint32_t kC4 = kC * (kA * kA * kA + kA * kA + kA + 1u);

constexpr uint32_t step(uint32_t s) { return s * kA + kC; }
static_assert(kA4 * 7u + kC4 == step(step(step(step(7u)))));

}  // namespace

void ox::genrandDraws31(uint32_t *out, int n)
{
    uint32_t s = g_generator.state;
    int i = 0;
    if (n >= 4) {
        uint32_t s0 = step(s);
        uint32_t s1 = step(s0);
        uint32_t s2 = step(s1);
        uint32_t s3 = step(s2);
        for (;;) {
            out[i] = s0 >> OX_GENRAND_SHIFT;
            out[i + 1] = s1 >> OX_GENRAND_SHIFT;
            out[i + 2] = s2 >> OX_GENRAND_SHIFT;
            out[i + 3] = s3 >> OX_GENRAND_SHIFT;
            i += 4;
            if (i + 4 > n) {
                break;
            }
            s0 = s0 * kA4 + kC4;
            s1 = s1 * kA4 + kC4;
            s2 = s2 * kA4 + kC4;
            s3 = s3 * kA4 + kC4;
        }
        s = s3;
    }
    for (; i < n; ++i) {
        s = step(s);
        out[i] = s >> OX_GENRAND_SHIFT;
    }
    g_generator.state = s;
}

extern "C" {

void init_genrand(uint32_t seed)
{
    g_generator.state = (seed ^ OX_GENRAND_SEED_XOR) * OX_GENRAND_SEED_MULTIPLIER - OX_GENRAND_SEED_DECREMENT;
}

int32_t genrand_int31(void)
{
    g_generator.state = g_generator.state * OX_GENRAND_MULTIPLIER + OX_GENRAND_INCREMENT;
    return static_cast<int32_t>(g_generator.state >> OX_GENRAND_SHIFT);
}

int32_t randi0(int32_t n)
{
    const uint32_t draw = static_cast<uint32_t>(genrand_int31());
    // n + 1 in unsigned, so n = INT32_MAX gives 2^31 instead of overflowing.
    // A negative n has no range to draw from: the draw is still consumed
    // (the sequence stays aligned) and 0 is returned.
    if (n < 0) {
        return 0;
    }
    return static_cast<int32_t>(draw % (static_cast<uint32_t>(n) + 1u));
}

}  // extern "C"
