/* libox_tx transmitter record: the state that channel coding and the modem
 * share from one frame to the next, its lifecycle, and frame and symbol
 * generation, which tie the coding and modem stages together.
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

/* ---- Frame and symbol generation.
 * When memory runs out, the output is left empty (length 0), a line is
 * logged and the transmitter is left as it was: chunkId does not advance
 * and the window, interpolator and filter state do not change. */
/* Next frame: 44310 samples (or the interpolator's count); advances chunkId. */
OX_API void OxTx_getFrame_fxp(OxTx *tx, vec16 *out);
/* Fills grid (sized to 35 x 365) with the next frame's carriers; advances chunkId. */
OX_API void OxTx_prepareFrame_fxp(OxTx *tx, cmat16 *grid);
/* Symbol 0..34 of frameGrid: 1266 samples (or the interpolator's count). */
OX_API void OxTx_getSymbol_fxp(OxTx *tx, int symbol, vec16 *out);

/* ---- Masked frames and symbols: as above with the carrier weights taken
 * from mask (35 x 365; row 0 for a symbol) and the filtered music mixed in
 * (music volume 0..10, psycho level 0..7, filterState the music filter's 29
 * samples). Without resampling the music is added after the transmit
 * filter; with it, before the interpolator and there is no transmit filter.
 * A missing or short mask leaves the output empty and the state as it was. */
OX_API void OxTx_getFrameWithMask_fxp(OxTx *tx, vec16 *out, const mat16 *mask, int flag, const int16_t *music,
                                      int level, int volume, int16_t *filterState);
OX_API void OxTx_getSymbolWithMask_fxp(OxTx *tx, int symbol, vec16 *out, const mat16 *mask, int unused,
                                       const int16_t *music, int level, int volume, int16_t *filterState);

OX_END_DECLS

#endif
