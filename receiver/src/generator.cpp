// Chunk positions and the turbo interleaver from the receiver's own
// generator (see generator.h).
#include "generator.h"

#include <utility>

#include "ox/coding.h"

namespace oxrx::detail {

void chunkPositions(uint32_t K, uint32_t chunkId, std::vector<uint32_t> *positions)
{
    positions->assign(OX_CHUNK_BITS, 0);
    if (K == 0) {
        return;
    }
    uint32_t P1 = 1;
    uint32_t P2 = 1;
    uint32_t P3 = 1;
    choosePruningP(K, 1, &P1, &P2, &P3);
    const uint32_t c1 = OX_CHUNK_OFFSET_SYSTEMATIC % K;
    const uint32_t c2 = OX_CHUNK_OFFSET_PARITY1 % K;
    const uint32_t c3 = OX_CHUNK_OFFSET_PARITY2 % K;
    const auto w = static_cast<uint32_t>(uint64_t{chunkId} * OX_CHUNK_WINDOW % K);
    Generator gen(chunkId);
    const auto randomPosition = [&gen, K] { return gen.upTo(static_cast<int32_t>(K) - 1); };
    std::vector<uint32_t> &p = *positions;
    int q = 0;
    uint32_t g = w;
    for (int i = 0; i < OX_CHUNK_WINDOW; ++i, g = g + 1 == K ? 0 : g + 1) {
        p[q++] = pruningSystematic(g, K, P1, c1);
    }
    for (int i = 0; i < OX_CHUNK_RANDOM_SYSTEMATIC; ++i) {
        p[q++] = randomPosition();
    }
    g = w;
    for (int i = 0; i < OX_CHUNK_WINDOW; ++i, g = g + 1 == K ? 0 : g + 1) {
        p[q++] = K + pruningParity1(g, K, P2, c2);
    }
    for (int i = 0; i < OX_CHUNK_RANDOM_PARITY; ++i) {
        p[q++] = K + randomPosition();
    }
    g = w;
    for (int i = 0; i < OX_CHUNK_WINDOW; ++i, g = g + 1 == K ? 0 : g + 1) {
        p[q++] = 2 * K + pruningParity2(g, K, P1, c3);
    }
    for (int i = 0; i < OX_CHUNK_RANDOM_PARITY; ++i) {
        p[q++] = 2 * K + randomPosition();
    }
    // The selected bits are then shuffled from a fresh seed.
    gen.seed(chunkId);
    for (uint32_t m = OX_CHUNK_BITS; m >= 2; --m) {
        const uint32_t r = gen.int31() % m;
        std::swap(p[m - 1], p[r]);
    }
}

bool buildInterleaver(uint32_t K, ivec *interleaver)
{
    if (interleaver == nullptr || K > uint32_t{INT32_MAX}) {
        return false;
    }
    ivec_set_length(interleaver, static_cast<int32_t>(K));
    if (ivec_length(interleaver) != static_cast<int32_t>(K)) {
        return false;
    }
    int32_t *p = interleaver->data;
    for (uint32_t i = 0; i < K; ++i) {
        p[i] = static_cast<int32_t>(i);
    }
    // Fisher-Yates, one draw per step.
    Generator gen(OX_INTERLEAVER_SEED);
    for (uint32_t n = K; n >= 2; --n) {
        const uint32_t r = gen.int31() % n;
        std::swap(p[n - 1], p[r]);
    }
    return true;
}

}  // namespace oxrx::detail
