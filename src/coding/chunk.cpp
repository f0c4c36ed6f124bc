// Chunk selection: every frame carries 14207 of the 3K turbo-coded bits, a
// window of 4493 positions from each stream taken through a puncturing
// permutation, plus random extra positions, shuffled under a seed equal to
// the chunk number.
#include <cstdint>

#include "ox/coding.h"
#include "ox/protocol.h"
#include "support/log.h"

namespace {

constexpr int32_t kChunkBits = OX_CHUNK_BITS;
constexpr uint32_t kWindow = OX_CHUNK_WINDOW;  // positions per stream, and the window step
constexpr int kRandomSystematic = OX_CHUNK_RANDOM_SYSTEMATIC;
constexpr int kRandomParity = OX_CHUNK_RANDOM_PARITY;
constexpr uint32_t kOffsetSystematic = OX_CHUNK_OFFSET_SYSTEMATIC;
constexpr uint32_t kOffsetParity1 = OX_CHUNK_OFFSET_PARITY1;
constexpr uint32_t kOffsetParity2 = OX_CHUNK_OFFSET_PARITY2;
constexpr uint32_t kChunkIdMax = OX_CHUNK_ID_PERIOD - 1;  // 14-bit counter

static_assert(3 * kWindow + kRandomSystematic + 2 * kRandomParity == kChunkBits);

constexpr int kPrimeCount = OX_PRIME_COUNT;
constexpr uint32_t kFirstMultiplierFloor = OX_PRUNING_FLOOR;
constexpr int kSearchTries = OX_PRUNING_TRIES;

// Per j mod 4: the index shift s and the additive term t of the maps.
struct PruningPattern {
    uint32_t s[4];
    uint32_t t[4];
};
constexpr PruningPattern kSystematicPattern = {OX_PRUNING_SHIFT, OX_PRUNING_TERM_SYSTEMATIC};
constexpr PruningPattern kParity2Pattern = {OX_PRUNING_SHIFT, OX_PRUNING_TERM_PARITY2};

// (P * (j + s) + t + c) mod K in unsigned 32-bit arithmetic.
inline uint32_t prune(const PruningPattern &pat, uint32_t j, uint32_t K, uint32_t P, uint32_t c)
{
    const uint32_t r = j & 3u;
    return (P * (j + pat.s[r]) + pat.t[r] + c) % K;
}

// From table index `start`: that entry if it does not divide K, else the
// next one if it does not, else the one after, untested. Sets *status to -1
// when the search reaches the last entry and that entry divides K.
int searchPrime(int start, uint32_t K, int *status)
{
    int idx = start < kPrimeCount ? start : kPrimeCount - 1;
    for (int step = 0;; ++step) {
        const bool divides = K % primes[idx] == 0;
        if (idx == kPrimeCount - 1) {
            if (divides) {
                *status = -1;
            }
            return idx;
        }
        if (step == kSearchTries - 1 || !divides) {
            return idx;
        }
        ++idx;
    }
}

// Fills `count` chunk bits from one coded stream through its permutation,
// the index running from w and wrapping at K.
void takeWindow(uint8_t *dst, const uint8_t *stream, const PruningPattern &pat, uint32_t w,
                uint32_t K, uint32_t P, uint32_t c)
{
    uint32_t g = w;
    for (uint32_t i = 0; i < kWindow; ++i) {
        dst[i] = stream[prune(pat, g, K, P, c)];
        g = g + 1 == K ? 0 : g + 1;
    }
}

void takeRandom(uint8_t *dst, const uint8_t *stream, int count, int32_t K)
{
    for (int i = 0; i < count; ++i) {
        dst[i] = stream[randi0(K - 1)];
    }
}

}  // namespace

extern "C" {

int choosePruningP(uint32_t K, int unused, uint32_t *P1, uint32_t *P2, uint32_t *P3)
{
    (void)unused;
    int status = 0;
    int start = 0;
    while (start < kPrimeCount && primes[start] < kFirstMultiplierFloor) {
        ++start;
    }
    const int i1 = searchPrime(start, K, &status);
    const int i2 = searchPrime(i1 + 1, K, &status);
    (void)searchPrime(i2 + 1, K, &status);  // only its status counts
    if (P1 != nullptr) {
        *P1 = primes[i1];
    }
    if (P2 != nullptr) {
        *P2 = primes[i2];
    }
    if (P3 != nullptr) {
        *P3 = primes[i1];
    }
    return status;
}

// K = 0 has no position to map to: 0 (the maps are only used with K > 0).
uint32_t pruningSystematic(uint32_t j, uint32_t K, uint32_t P, uint32_t c)
{
    return K == 0 ? 0 : prune(kSystematicPattern, j, K, P, c);
}

uint32_t pruningParity1(uint32_t j, uint32_t K, uint32_t P, uint32_t c)
{
    return K == 0 ? 0 : prune(kSystematicPattern, j, K, P, c);
}

uint32_t pruningParity2(uint32_t j, uint32_t K, uint32_t P, uint32_t c)
{
    return K == 0 ? 0 : prune(kParity2Pattern, j, K, P, c);
}

// Without an encoded container (containerBits 0, e.g. a frame asked for
// before OxTx_encodeContainer) there is nothing to take positions modulo:
// the chunk is logged and left all zero.
void OxTx_getChunk(const OxTx *tx, bvec *chunk)
{
    if (chunk == nullptr) {
        return;
    }
    // Without its block the chunk stays empty.
    bvec_set_length(chunk, kChunkBits);
    if (chunk->length != kChunkBits || chunk->data == nullptr) {
        ox::debugLog("[OxTx_getChunk] no memory for %i bits\n", kChunkBits);
        return;
    }
    uint8_t *out = chunk->data;
    const int32_t Ks = tx != nullptr ? tx->containerBits : 0;
    if (Ks <= 0 || tx->codedBits.data == nullptr || tx->codedBits.length / 3 < Ks) {
        ox::debugLog("[OxTx_getChunk] no encoded container (containerBits = %i): zero chunk\n", Ks);
        ox_zero_memory(out, kChunkBits);
        return;
    }
    const auto K = static_cast<uint32_t>(Ks);
    const uint32_t n = tx->chunkId;
    const auto w = static_cast<uint32_t>((static_cast<uint64_t>(n) * kWindow) % K);

    uint32_t P1 = 1;
    uint32_t P2 = 1;
    uint32_t P3 = 1;
    choosePruningP(K, 1, &P1, &P2, &P3);  // the status is of no use here
    const uint32_t c1 = kOffsetSystematic % K;
    const uint32_t c2 = kOffsetParity1 % K;
    const uint32_t c3 = kOffsetParity2 % K;

    const uint8_t *systematic = tx->codedBits.data;
    const uint8_t *parity1 = systematic + K;
    const uint8_t *parity2 = parity1 + K;

    init_genrand(n);
    uint8_t *p = out;
    takeWindow(p, systematic, kSystematicPattern, w, K, P1, c1);
    p += kWindow;
    takeRandom(p, systematic, kRandomSystematic, Ks);
    p += kRandomSystematic;
    takeWindow(p, parity1, kSystematicPattern, w, K, P2, c2);
    p += kWindow;
    takeRandom(p, parity1, kRandomParity, Ks);
    p += kRandomParity;
    takeWindow(p, parity2, kParity2Pattern, w, K, P1, c3);
    p += kWindow;
    takeRandom(p, parity2, kRandomParity, Ks);

    init_genrand(n);
    for (uint32_t m = kChunkBits; m >= 2; --m) {
        const uint32_t r = static_cast<uint32_t>(genrand_int31()) % m;
        const uint8_t t = out[m - 1];
        out[m - 1] = out[r];
        out[r] = t;
    }
}

uint32_t OxTx_updateChunkId(OxTx *tx)
{
    if (tx == nullptr) {
        return 0;
    }
    tx->chunkId = tx->chunkId < kChunkIdMax ? tx->chunkId + 1 : 0;
    return tx->chunkId;
}

}  // extern "C"
