// A transmitter state with an encoded text message, as a host sets it up:
// zero-filled, opened, interpolator off, the message packed and encoded.
#pragma once

#include "ox/modem.h"
#include "ox/support.h"

namespace ox::test {

// Returns K, the coded stream length, or -1 when packing or encoding failed.
// The caller closes the state with OxTx_close.
int openWithMessage(OxTx *tx, const char *text);

// The chunk and header bits that a state gives for its current chunkId.
struct FrameBits {
    bvec chunk;
    bvec header;
    explicit FrameBits(const OxTx &tx);
    ~FrameBits();
    FrameBits(const FrameBits &) = delete;
    FrameBits &operator=(const FrameBits &) = delete;
};

}  // namespace ox::test
