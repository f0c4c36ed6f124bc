/* libox_tx: data-over-sound transmitter. The umbrella header declares every
 * exported record, constant and function; it compiles as C and as C++. */
#ifndef OX_OX_H
#define OX_OX_H

#include "ox/export.h"
#include "ox/support.h"
#include "ox/packing.h"
#include "ox/crypto.h"
#include "ox/protocol.h"
#include "ox/oxtx.h"
#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/bridge.h"

#endif
