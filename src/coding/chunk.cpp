// Chunk selection: every frame carries 14207 of the 3K turbo-coded bits, a
// window of 4493 positions from each stream taken through a puncturing
// permutation, plus random extra positions, shuffled under a seed equal to
// the chunk number.
#include <cstdint>

#include "ox/coding.h"
#include "ox/protocol.h"
#include "support/divide.h"
#include "support/log.h"
#include "support/random.h"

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

// Fills kWindow chunk bits from one coded stream through its permutation,
// the index g running from w and wrapping at K: prune() with the remainder
// taken through the reciprocal of K.
void takeWindowByReciprocal(uint8_t *dst, const uint8_t *stream, const PruningPattern &pat, uint32_t w,
                            const ox::Reciprocal &K, uint32_t P, uint32_t c)
{
    const uint32_t k = K.divisor();
    uint32_t g = w;
    for (uint32_t i = 0; i < kWindow; ++i) {
        const uint32_t r = g & 3u;
        dst[i] = stream[K.remainder(P * (g + pat.s[r]) + pat.t[r] + c)];
        g = g + 1 == k ? 0 : g + 1;
    }
}

// The same without any division per bit, when P (g + s) + t + c stays below
// 2^32 for every g < K (so prune() never wraps), K is a multiple of 4 and
// below 2^30. Then the position is (P g mod K + A_r) mod K with
// A_r = (P s_r + t_r + c) mod K, and along each of the four runs
// g = w + l, w + l + 4, ... (l = 0..3, so r fixed) P g mod K steps by 4P mod
// K; a run crossing K goes on as g - K, which has the same r and the same
// P g mod K. Four independent runs, no carried division.
bool takeWindowStepping(uint8_t *dst, const uint8_t *stream, const PruningPattern &pat, uint32_t w, uint32_t K,
                        uint32_t P, uint32_t c)
{
    uint32_t sMax = 0;
    uint32_t tMax = 0;
    for (int r = 0; r < 4; ++r) {
        sMax = pat.s[r] > sMax ? pat.s[r] : sMax;
        tMax = pat.t[r] > tMax ? pat.t[r] : tMax;
    }
    const uint64_t largest = static_cast<uint64_t>(P) * (static_cast<uint64_t>(K) - 1 + sMax) + tMax + c;
    if (K % 4 != 0 || K >= (1u << 30) || largest >= (uint64_t{1} << 32)) {
        return false;
    }
    uint32_t pos[4];  // P g mod K of each run's next g
    uint32_t add[4];  // A_r of each run
    for (uint32_t l = 0; l < 4; ++l) {
        const uint32_t g = (w + l) % K;
        const uint32_t r = g & 3u;
        pos[l] = static_cast<uint32_t>(static_cast<uint64_t>(P) * g % K);
        add[l] = static_cast<uint32_t>((static_cast<uint64_t>(P) * pat.s[r] + pat.t[r] + c) % K);
    }
    const auto step = static_cast<uint32_t>(4 * static_cast<uint64_t>(P) % K);
    static_assert(kWindow % 4 == 1, "the last group holds one bit");
    uint32_t i = 0;
    for (; i + 4 <= kWindow; i += 4) {
        for (uint32_t l = 0; l < 4; ++l) {
            uint32_t at = pos[l] + add[l];  // both below K < 2^30
            at = at >= K ? at - K : at;
            dst[i + l] = stream[at];
            const uint32_t next = pos[l] + step;
            pos[l] = next >= K ? next - K : next;
        }
    }
    const uint32_t at = pos[0] + add[0];
    dst[i] = stream[at >= K ? at - K : at];
    return true;
}

void takeWindow(uint8_t *dst, const uint8_t *stream, const PruningPattern &pat, uint32_t w, const ox::Reciprocal &K,
                uint32_t P, uint32_t c)
{
    if (!takeWindowStepping(dst, stream, pat, w, K.divisor(), P, c)) {
        takeWindowByReciprocal(dst, stream, pat, w, K, P, c);
    }
}

// randi0(K - 1) per bit: a draw mod K.
void takeRandom(uint8_t *dst, const uint8_t *stream, int count, const ox::Reciprocal &K)
{
    constexpr int kMaxRandom = kRandomSystematic > kRandomParity ? kRandomSystematic : kRandomParity;
    uint32_t draws[kMaxRandom];
    ox::genrandDraws31(draws, count);
    for (int i = 0; i < count; ++i) {
        dst[i] = stream[K.remainder(draws[i])];
    }
}

// The Fisher-Yates shuffle under the generator as seeded: for m = 14207
// down to 2, swap entry m - 1 with entry genrand_int31() mod m. The draws
// are formed a batch at a time, ahead of the swaps. (The divide stays: a
// reciprocal per bound costs more than the division it saves, and the swaps
// are what limit the loop.)
void shuffle(uint8_t *out)
{
    constexpr int kBatch = 256;
    uint32_t draws[kBatch];
    uint32_t m = kChunkBits;
    while (m >= 2) {
        const int n = m - 1 < kBatch ? static_cast<int>(m - 1) : kBatch;
        ox::genrandDraws31(draws, n);
        for (int i = 0; i < n; ++i, --m) {
            const uint32_t r = draws[i] % m;
            const uint8_t t = out[m - 1];
            out[m - 1] = out[r];
            out[r] = t;
        }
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
    const ox::Reciprocal byK(K);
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
    takeWindow(p, systematic, kSystematicPattern, w, byK, P1, c1);
    p += kWindow;
    takeRandom(p, systematic, kRandomSystematic, byK);
    p += kRandomSystematic;
    takeWindow(p, parity1, kSystematicPattern, w, byK, P2, c2);
    p += kWindow;
    takeRandom(p, parity1, kRandomParity, byK);
    p += kRandomParity;
    takeWindow(p, parity2, kParity2Pattern, w, byK, P1, c3);
    p += kWindow;
    takeRandom(p, parity2, kRandomParity, byK);

    init_genrand(n);
    shuffle(out);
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
