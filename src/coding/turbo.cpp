// Turbo encoder: a systematic stream plus the parity of two identical
// 4-state RSC (7, 5) encoders, the second fed through a pseudo-random
// interleaver drawn from the process-wide generator. Also the prime table
// from which the puncturing multipliers are taken.
//
// The container can be 1.5 million bits long, so the hot loops work on the
// raw element arrays once the vectors are sized.
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>

#include "ox/coding.h"
#include "ox/protocol.h"
#include "support/table.h"
#include "support/log.h"

namespace {

// Both constituent encoders restart from state 0 at every block.
constexpr int32_t kTurboBlockBits = OX_TURBO_BLOCK_BITS;

constexpr bool isPrime(uint32_t v)
{
    if (v < 2) {
        return false;
    }
    for (uint32_t d = 2; d * d <= v; ++d) {
        if (v % d == 0) {
            return false;
        }
    }
    return true;
}

// Entry k < 93 is the prime with 0-based index 3k + 1 in 2, 3, 5, 7, ...;
// the last two entries are 1801 and 1811.
constexpr std::array<uint32_t, OX_PRIME_COUNT> makePrimes()
{
    std::array<uint32_t, OX_PRIME_COUNT> t{};
    int index = -1;
    int k = 0;
    for (uint32_t v = 2; k < OX_PRIME_COUNT - 2; ++v) {
        if (isPrime(v)) {
            ++index;
            if (index == 3 * k + 1) {
                t[k++] = v;
            }
        }
    }
    t[OX_PRIME_COUNT - 2] = 1801;
    t[OX_PRIME_COUNT - 1] = 1811;
    return t;
}

constexpr std::array<uint32_t, OX_PRIME_COUNT> kPrimes = makePrimes();
constexpr uint32_t primeAt(int i) { return kPrimes[i]; }
static_assert(kPrimes[0] == 3 && kPrimes[10] == 131 && kPrimes[92] == 1789);

// Parity of the (7, 5) RSC from state 0 over n bits; a non-zero element is
// a 1. With w = u ^ r1 ^ r2 the parity is w ^ r2 = u ^ r1 and the register
// shifts to (r1, r2) = (w, r1). Reads in[i] before writing out[i], so in
// and out may be the same array.
void rscParity(const uint8_t *in, uint8_t *out, int32_t n)
{
    unsigned r1 = 0;
    unsigned r2 = 0;
    for (int32_t i = 0; i < n; ++i) {
        const unsigned u = in[i] != 0 ? 1u : 0u;
        const unsigned w = u ^ r1 ^ r2;
        out[i] = static_cast<uint8_t>(u ^ r1);
        r2 = r1;
        r1 = w;
    }
}

uint32_t isqrt64(uint64_t x)
{
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(x)));
    while (r * r > x) {
        --r;
    }
    while ((r + 1) * (r + 1) <= x) {
        ++r;
    }
    return static_cast<uint32_t>(r);
}

}  // namespace

extern "C" {

// Spelled out from the compile-time table so it is constant-initialised.
const uint32_t primes[OX_PRIME_COUNT] = {OX_TABLE_64(primeAt, 0), OX_TABLE_16(primeAt, 64), OX_TABLE_8(primeAt, 80),
                             OX_TABLE_4(primeAt, 88),  OX_TABLE_2(primeAt, 92),  OX_TABLE_1(primeAt, 94)};

int createInterleaver(int K, ivec *interleaver)
{
    if (interleaver == nullptr || K < 0) {
        return -1;
    }
    ivec_set_length(interleaver, K);
    if (interleaver->length != K) {
        ox::debugLog("createInterleaver: cannot allocate %d entries\n", K);
        return -1;
    }
    int32_t *p = interleaver->data;
    for (int32_t i = 0; i < K; ++i) {
        p[i] = i;
    }
    // Fisher-Yates: one draw per step, K - 1 draws in all.
    for (uint32_t n = static_cast<uint32_t>(K); n >= 2; --n) {
        const uint32_t r = static_cast<uint32_t>(genrand_int31()) % n;
        const int32_t t = p[n - 1];
        p[n - 1] = p[r];
        p[r] = t;
    }
    return 0;
}

void bitInterleave(const bvec *in, bvec *out, const ivec *interleaver)
{
    if (in == nullptr || out == nullptr || interleaver == nullptr) {
        return;
    }
    const int32_t n = in->length > 0 ? in->length : 0;
    if (interleaver->length < n) {
        ox::debugLog("bitInterleave: interleaver has %d entries for %d bits\n",
                     interleaver->length, n);
        bvec_set_length(out, 0);
        return;
    }
    // In place (in == out) the gather needs a second array.
    bvec scratch;
    bvec_init(&scratch);
    bvec *dst = in == out ? &scratch : out;
    bvec_set_length(dst, n);
    if (dst->length != n) {
        ox::debugLog("bitInterleave: no memory for %d bits\n", n);
        bvec_set_length(out, 0);
        return;
    }
    const uint8_t *src = in->data;
    const int32_t *pi = interleaver->data;
    uint8_t *d = dst->data;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t j = static_cast<uint32_t>(pi[i]);
        if (j >= static_cast<uint32_t>(n)) {
            ox::debugLog("bitInterleave: entry %d = %d is out of range (0, %d)\n", i, pi[i], n);
            bvec_free(&scratch);
            bvec_set_length(out, 0);
            return;
        }
        d[i] = src[j];
    }
    if (dst == &scratch) {
        bvec_free(out);
        *out = scratch;
    }
}

void encodeRsc4State(const bvec *in, bvec *out)
{
    if (in == nullptr || out == nullptr) {
        return;
    }
    const int32_t n = in->length > 0 ? in->length : 0;
    // At the same length (in particular in == out) the block is kept and
    // rscParity works in place.
    bvec_set_length(out, n);
    if (out->length != n) {
        ox::debugLog("encodeRsc4State: no memory for %d bits\n", n);
        return;
    }
    rscParity(in->data, out->data, n);
}

int encodeBlock(const bvec *in, bvec *out, const ivec *interleaver)
{
    if (in == nullptr || out == nullptr || interleaver == nullptr || in->length < 0) {
        return -1;
    }
    const int32_t K = in->length;
    if (K == 0) {
        bvec_set_length(out, 0);
        return 0;
    }
    if (K > INT32_MAX / 3) {
        ox::debugLog("encodeBlock: %d bits is too long\n", K);
        bvec_set_length(out, 0);
        return -1;
    }

    bvec interleaved;
    bvec_init(&interleaved);
    bitInterleave(in, &interleaved, interleaver);
    if (interleaved.length != K) {  // logged by bitInterleave
        bvec_free(&interleaved);
        bvec_set_length(out, 0);
        return -1;
    }

    // Built aside and moved into out at the end, so in may be out.
    bvec coded;
    bvec_init(&coded);
    bvec_set_length(&coded, 3 * K);
    if (coded.length != 3 * K) {
        ox::debugLog("encodeBlock: cannot allocate %d coded bits\n", 3 * K);
        bvec_free(&interleaved);
        bvec_set_length(out, 0);
        return -1;
    }
    const uint8_t *u = in->data;
    const uint8_t *v = interleaved.data;
    uint8_t *c = coded.data;
    ox_copy_memory(c, u, K);
    for (int32_t start = 0; start < K; start += kTurboBlockBits) {
        const int32_t len = K - start < kTurboBlockBits ? K - start : kTurboBlockBits;
        rscParity(u + start, c + K + start, len);
        rscParity(v + start, c + 2 * K + start, len);
    }
    bvec_free(&interleaved);
    bvec_free(out);
    *out = coded;
    return 0;
}

uint32_t chooseInterleaverP(uint32_t K)
{
    constexpr int kCount = static_cast<int>(kPrimes.size());
    const uint32_t r = isqrt64(2ull * K);
    int j = 0;
    while (j < kCount && kPrimes[j] <= r) {
        ++j;
    }
    if (j == kCount) {
        return 0;
    }
    const int i = j > 0 ? j - 1 : 0;
    if (K % kPrimes[i] != 0) {
        return kPrimes[i];
    }
    if (K % kPrimes[i + 1] != 0) {
        return kPrimes[i + 1];
    }
    return i + 2 < kCount ? kPrimes[i + 2] : 0;
}

}  // extern "C"
