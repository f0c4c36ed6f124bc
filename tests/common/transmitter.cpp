/*
 * Packs a text into a container, encodes it into a zero-filled and opened transmitter state, and
 * reads that state's chunk and header bits into bit vectors that live as long as their holder.
 */
#include "transmitter.h"

#include <cstring>

#include "ox/coding.h"
#include "ox/packing.h"

namespace ox::test {

int openWithMessage(OxTx *tx, const char *text)
{
    std::memset(tx, 0, sizeof *tx);
    OxTx_open(tx);
    tx->interpolator.ratio = OX_RATIO_ONE;
    bvec container;
    bvec_init(&container);
    const int capsule = packMessage(reinterpret_cast<const uint8_t *>(text), static_cast<uint32_t>(std::strlen(text)),
                                    OX_OBJECT_MESSAGE, &container, OX_PACK_PLAIN);
    // A capsule length of zero or less skips encoding; the container is freed either way.
    const int bits = capsule > 0 ? OxTx_encodeContainer(tx, &container, capsule) : -1;
    bvec_free(&container);
    return bits;
}

FrameBits::FrameBits(const OxTx &tx)
{
    bvec_init(&chunk);
    bvec_init(&header);
    OxTx_getChunk(&tx, &chunk);
    OxTx_getHeader(&tx, &header);
}

FrameBits::~FrameBits()
{
    bvec_free(&chunk);
    bvec_free(&header);
}

}  // namespace ox::test
