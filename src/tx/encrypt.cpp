// Container encryption under a given key: bytes 4 to L-1 of the container
// are enciphered in place, word by word, with the gamma stream under the
// container synchro; the four header bytes stay in clear for the receiver.

#include <array>
#include <cstdint>

#include "ox/coding.h"
#include "ox/crypto.h"
#include "ox/oxtx.h"
#include "ox/packing.h"
#include "ox/protocol.h"
#include "support/log.h"
#include "support/wipe.h"

namespace {

constexpr int kClearBytes = 4;

uint32_t load32le(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void store32le(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

// A length mismatch and a part that is not whole blocks are logged and the
// encryption goes on, as the receiver expects. What cannot go on is a
// container shorter than L (the words would run past its block), a missing
// key or state, or an L without a body: those are logged and nothing is
// touched (encrypted stays as it was).
int OxTx_encryptContainer(OxTx *tx, bvec *container, int capsuleLength, const uint8_t *key)
{
    if (tx == nullptr || container == nullptr || key == nullptr || container->data == nullptr ||
        capsuleLength <= kClearBytes || container->length < capsuleLength) {
        ox::debugLog("[OxTx_encryptContainer] no state, key or container of %i bytes: nothing encrypted\n",
                     capsuleLength);
        return 0;
    }
    const int expected = calculateContainerLength(capsuleLength);
    if (container->length != expected) {
        ox::debugLog("Incorrect container parameters! (%i / %i)\n", expected, container->length);
    }
    if ((capsuleLength - kClearBytes) % 8 != 0) {
        ox::debugLog("Incorrect container length! (%i)\n", capsuleLength);
    }
    tx->encrypted = 1;
    tx->keyHash = static_cast<uint8_t>(calculateHash(key, OX_KEY_BYTES));

    GostContext ctx{};
    std::array<uint32_t, 8> words{};
    ox::WipeOnExit wipeCtx(ctx);
    ox::WipeOnExit wipeWords(words);
    for (int i = 0; i < 8; ++i) {
        words[i] = load32le(key + 4 * i);
    }
    gost_set_key(words.data(), &ctx);
    std::array<uint32_t, 2> synchro = OX_CONTAINER_SYNCHRO;
    gost_ofb_start(&ctx, synchro.data());
    ox::secureWipe(synchro);

    uint8_t *bytes = container->data;
    for (int j = 1; j < capsuleLength / 4; ++j) {
        store32le(bytes + 4 * j, gost_ofb_encrypt(&ctx, load32le(bytes + 4 * j)));
    }
    gost_ofb_stop(&ctx);
    return 0;
}
