// The process-wide pseudo-random generator: a 32-bit linear congruential
// generator with a seed-mixing step (the names are historical). All
// arithmetic is modulo 2^32 on uint32_t. Users seed it right before their
// run of draws; it takes no lock (see the support header).
#include <cstdint>

#include "ox/protocol.h"
#include "ox/support.h"

namespace {

struct GeneratorState {
    // Before the first init_genrand the state is 0; every user seeds first.
    uint32_t state = 0;
};

GeneratorState g_generator;

}  // namespace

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
