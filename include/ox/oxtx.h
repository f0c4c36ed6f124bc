/**
 * @file ox/oxtx.h
 * @brief The transmitter record OxTx and its lifecycle.
 * @ingroup engine
 */
#ifndef OX_OXTX_H
#define OX_OXTX_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/protocol.h"
#include "ox/support.h"

OX_BEGIN_DECLS

/**
 * @defgroup engine Transmitter record and frames (ox/oxtx.h, ox/frame.h)
 * @brief The OxTx record, its lifecycle, and frame and symbol generation.
 *
 * The transmitter record holds the state that channel coding and the modem
 * share from one frame to the next. The header is a leaf: every stage may
 * include it. Frame and symbol generation, which tie the stages together,
 * are declared in ox/frame.h; the order of the calls is on the page
 * @ref calls.
 *
 * Threads: an OxTx record holds no lock; one thread at a time uses it, and
 * its state is its own. What is process-wide: the generator
 * (init_genrand()) that OxTx_encodeContainer() and every frame (through
 * OxTx_getChunk()) seed and draw from, so across all records, and beside a
 * running transmitter session's worker, one thread at a time encodes or
 * makes frames; and the music source that getFrame() reads (ox/psycho.h).
 * @{
 */

/** Q30 ratio 1.0 (2^30): the frame paths skip the interpolator. The resampler
 * itself measures time against one input sample = 2^30 - 1 (its reset
 * phase), one less, so it is switched off at this ratio rather than run. */
#define OX_RATIO_ONE 0x40000000

/** State of the cubic Farrow resampler. */
typedef struct InterpolatorState {
    int32_t ratio;      /**< Q30 output spacing in input samples; OX_RATIO_ONE switches it off */
    int32_t phase;      /**< Q30 time from the last input to the next output (one input = 2^30 - 1) */
    int32_t history[3]; /**< last three inputs, newest first */
    int32_t coef[4][4]; /**< Q15, [power of mu][tap, newest first] */
} InterpolatorState;

/** The transmitter state kept from one frame to the next.
 * Zero-fill it (`OxTx tx = {0};`) before OxTx_open(), which initialises the
 * owned buffers without freeing them. */
typedef struct OxTx {
    int32_t containerBits;      /**< K = 8 * container bytes */
    uint32_t chunkBits;         /**< 14207 */
    bvec codedBits;             /**< 3K turbo-coded bits: systematic, parity 1, parity 2 */
    uint32_t interleaverSeed;   /**< seed of the turbo interleaver */
    uint32_t chunkId;           /**< frame counter 0..16383 */
    uint8_t containerHash;      /**< masked 8-bit container hash */
    uint8_t headerFlags;        /**< flag byte of the frame header */
    InterpolatorState interpolator; /**< the resampler; its ratio is set by OxTx_setFrequency() or directly */
    int32_t encrypted;          /**< 1 once the container is encrypted */
    uint8_t keyHash;            /**< 8-bit hash of the cipher key */
    int16_t firState[OX_FIR_TAPS];              /**< transmit filter delay line, oldest first */
    int16_t windowTail[OX_WINDOW_LENGTH];       /**< faded-out end of the previous output */
    int16_t windowContinuation[OX_WINDOW_LENGTH]; /**< cyclic continuation of the previous symbol */
    cmat16 frameGrid;           /**< 35 x 365 grid of the symbol path */
} OxTx;

/** @name Lifecycle
 * @{ */
/** Makes the owned buffers empty (without freeing them) and resets.
 * The resampling ratio is not set: set it next with OxTx_setFrequency() or
 * interpolator.ratio = OX_RATIO_ONE (a zero ratio is logged on every frame
 * and no resampling is done).
 * @param tx a zero-filled record
 * @return 0; -1 for NULL */
OX_API int OxTx_open(OxTx *tx);
/** Back to the start of a transmission: chunkId 0, no container, the
 * filter, window and interpolator history cleared; keeps the ratio, the
 * frame grid and the coded bits' block (zeroed).
 * @param tx the record; NULL does nothing */
OX_API void OxTx_reset(OxTx *tx);
/** Frees the owned buffers (coded bits, frame grid).
 * @param tx the record
 * @return 0; -1 for NULL */
OX_API int OxTx_close(OxTx *tx);
/** Sets the resampling ratio for a playback device's rate.
 * @param tx the record; NULL gives 0
 * @param frequency playback rate in Hz, 43800..44400
 * @return 1 with the ratio set; 0 for any other rate (NaN included), which
 *         switches the interpolator off (OX_RATIO_ONE) */
OX_API int OxTx_setFrequency(OxTx *tx, float frequency);
/** @} */

/** @} */

OX_END_DECLS

#endif
