// A transmitter state with an encoded text message, as a host sets it up:
// zero-filled, opened, interpolator off, the message packed and encoded.
#pragma once

#include "ox/modem.h"

namespace ox::test {

// Returns K, the coded stream length, or -1 when packing or encoding failed.
// The caller closes the state with OxTx_close.
int openWithMessage(OxTx *tx, const char *text);

}  // namespace ox::test
