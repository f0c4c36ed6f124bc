/* libox_tx transmitter record: the state that channel coding and the modem
 * share from one frame to the next, and its lifecycle. A leaf: every stage
 * may include it. Frame and symbol generation, which tie the stages
 * together, are declared in ox/frame.h.
 */
#ifndef OX_OXTX_H
#define OX_OXTX_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/protocol.h"
#include "ox/support.h"

OX_BEGIN_DECLS

/* Q30 ratio 1.0 (2^30): the frame paths skip the interpolator. The resampler
 * itself measures time against one input sample = 2^30 - 1 (its reset
 * phase), one less, so it is switched off at this ratio rather than run. */
#define OX_RATIO_ONE 0x40000000

/* State of the cubic Farrow resampler. */
typedef struct InterpolatorState {
    int32_t ratio;      /* Q30 output spacing in input samples; 1.0 switches it off */
    int32_t phase;      /* Q30 time from the last input to the next output (one input = 2^30 - 1) */
    int32_t history[3]; /* last three inputs, newest first */
    int32_t coef[4][4]; /* Q15, [power of mu][tap, newest first] */
} InterpolatorState;

/* The transmitter state kept from one frame to the next. */
typedef struct OxTx {
    int32_t containerBits;      /* K = 8 * container bytes */
    uint32_t chunkBits;         /* 14207 */
    bvec codedBits;             /* 3K turbo-coded bits: systematic, parity 1, parity 2 */
    uint32_t interleaverSeed;   /* seed of the turbo interleaver */
    uint32_t chunkId;           /* frame counter 0..16383 */
    uint8_t containerHash;      /* masked 8-bit container hash */
    uint8_t headerFlags;        /* flag byte of the frame header */
    InterpolatorState interpolator;
    int32_t encrypted;          /* 1 once the container is encrypted */
    uint8_t keyHash;            /* 8-bit hash of the cipher key */
    int16_t firState[OX_FIR_TAPS];              /* transmit filter delay line, oldest first */
    int16_t windowTail[OX_WINDOW_LENGTH];       /* faded-out end of the previous output */
    int16_t windowContinuation[OX_WINDOW_LENGTH]; /* cyclic continuation of the previous symbol */
    cmat16 frameGrid;           /* 35 x 365 grid of the symbol path */
} OxTx;

/* ---- Lifecycle. */
/* Makes the owned buffers empty and resets; always 0. */
OX_API int OxTx_open(OxTx *tx);
/* Back to the start of a transmission; keeps the ratio and the frame grid. */
OX_API void OxTx_reset(OxTx *tx);
/* Frees the owned buffers; always 0. */
OX_API int OxTx_close(OxTx *tx);
/* Playback rate in Hz, 43800..44400: sets the resampling ratio and returns 1;
 * any other rate switches the interpolator off and returns 0. */
OX_API int OxTx_setFrequency(OxTx *tx, float frequency);

OX_END_DECLS

#endif
