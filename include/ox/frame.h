/* libox_tx frame generation: the next second of audio from the transmitter
 * state (chunk and header, carrier grid, modulation, window, optional
 * resampling, transmit filter); the same frame prepared as a carrier grid
 * and handed out one OFDM symbol at a time; their masked forms with music
 * mixed in; and the masked frame source over the music source.
 *
 * One thread at a time generates from a given OxTx (the record has no lock).
 * When memory runs out, the output is left empty (length 0), a line is
 * logged and the transmitter is left as it was: chunkId does not advance and
 * the window, interpolator, filter and music filter state do not change, so
 * the same call made again gives the frame a run without failures gives.
 */
#ifndef OX_FRAME_H
#define OX_FRAME_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/oxtx.h"
#include "ox/psycho.h"
#include "ox/support.h"

OX_BEGIN_DECLS

/* ---- Frames and symbols. */
/* Next frame: 44310 samples (or the interpolator's count); advances chunkId. */
OX_API void OxTx_getFrame_fxp(OxTx *tx, vec16 *out);
/* Fills grid (sized to 35 x 365) with the next frame's carriers; advances
 * chunkId. Without memory the grid is left empty. */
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

/* ---- Masked frame source. */
/* The next frame: masked (44310) while the music source is ready, else the
 * plain frame (its length). */
OX_API int getFrame(OxTx *tx, vec16 *out);
/* A masked frame from params' music (the plain frame without music); 44310,
 * or 0 when the frame could not be made (out empty). */
OX_API int getBlock(OxTx *tx, vec16 *out, PsychoParams *params, int volume, int16_t *filterState);

OX_END_DECLS

#endif
