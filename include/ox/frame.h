/**
 * @file ox/frame.h
 * @brief Frame generation: frames, symbols, their masked forms and the
 *        masked frame source.
 * @ingroup engine
 *
 * The next second of audio from the transmitter state (chunk and header,
 * carrier grid, modulation, window, optional resampling, transmit filter);
 * the same frame prepared as a carrier grid and handed out one OFDM symbol
 * at a time; their masked forms with music mixed in; and the masked frame
 * source over the music source.
 *
 * One thread at a time generates from a given OxTx (the record has no lock).
 * When memory runs out, the output is left empty (length 0), a line is
 * logged (tag "ox_debug") and the transmitter is left as it was: chunkId
 * does not advance and the window, interpolator, filter and music filter
 * state do not change, so the same call made again gives the frame a run
 * without failures gives. A NULL tx or out does nothing.
 */
#ifndef OX_FRAME_H
#define OX_FRAME_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/oxtx.h"
#include "ox/psycho.h"
#include "ox/support.h"

OX_BEGIN_DECLS

/** @addtogroup engine
 * @{ */

/** @name Frames and symbols
 * @{ */
/** Makes the next frame of the encoded container and advances chunkId.
 * @param tx an open record with an encoded container (OxTx_encodeContainer())
 * @param out resized to 44310 samples (or the interpolator's count when a
 *        playback rate is set); empty when memory runs out */
OX_API void OxTx_getFrame_fxp(OxTx *tx, vec16 *out);
/** Prepares the next frame's carriers for the symbol path and advances
 * chunkId; sets the frame-kind header flag. Pass &tx->frameGrid, the grid
 * OxTx_getSymbol_fxp() reads.
 * @param tx an open record with an encoded container
 * @param grid resized to 35 x 365; without memory it is left empty (logged)
 *        and the record as it was */
OX_API void OxTx_prepareFrame_fxp(OxTx *tx, cmat16 *grid);
/** One OFDM symbol of the prepared frame (tx->frameGrid), with its window
 * and, when a rate is set, resampled; no transmit filter.
 * @param tx the record, its frameGrid prepared (35 x 365)
 * @param symbol 0..34; another, or an unprepared grid, is logged and gives
 *        an empty out
 * @param out resized to 1266 samples (or the interpolator's count) */
OX_API void OxTx_getSymbol_fxp(OxTx *tx, int symbol, vec16 *out);
/** @} */

/** @name Masked frames and symbols
 * As above with the carrier weights taken from mask (35 x 365; row 0 for a
 * symbol) and the filtered music mixed in. Without resampling the music is
 * added after the transmit filter; with it, before the interpolator and
 * there is no transmit filter. A missing or short mask is logged, leaves the
 * output empty and the state as it was. Masked frames set the frame-kind
 * header flag.
 * @{ */
/** The next frame, masked, with music.
 * @param tx an open record with an encoded container
 * @param out the frame, as OxTx_getFrame_fxp()
 * @param mask 35 x 365 carrier weights (row = symbol, w / 65536)
 * @param flag unused
 * @param music OX_FRAME_LENGTH music samples, or NULL (no music mixed in)
 * @param level psycho level 0..7 (the music filter row; above 7 no music)
 * @param volume music volume 0..10 (tenths)
 * @param filterState the music filter's OX_MUSIC_FILTER_TAPS samples; NULL: no music */
OX_API void OxTx_getFrameWithMask_fxp(OxTx *tx, vec16 *out, const mat16 *mask, int flag, const int16_t *music,
                                      int level, int volume, int16_t *filterState);
/** One symbol of the prepared frame, masked, with music.
 * @param tx the record, its frameGrid prepared
 * @param symbol 0..34 (else logged, out empty)
 * @param out the symbol, as OxTx_getSymbol_fxp()
 * @param mask at least one row of 365 weights; row 0 is used
 * @param unused unused
 * @param music OX_SYMBOL_LENGTH music samples, or NULL
 * @param level psycho level 0..7
 * @param volume music volume 0..10
 * @param filterState the music filter's OX_MUSIC_FILTER_TAPS samples */
OX_API void OxTx_getSymbolWithMask_fxp(OxTx *tx, int symbol, vec16 *out, const mat16 *mask, int unused,
                                       const int16_t *music, int level, int volume, int16_t *filterState);
/** @} */

/** @name Masked frame source
 * @{ */
/** The next frame: masked, from the process-wide music source (ox/psycho.h,
 * initPsycho()), while it is ready; else the plain frame. Consumes one
 * frame of music; the music source makes this call process-wide: one
 * thread calls it at a time.
 * @param tx an open record with an encoded container; NULL gives 0
 * @param out the frame; NULL gives 0
 * @return the number of samples of music consumed (44310) for a masked
 *         frame, the frame's length for a plain one, 0 when the frame could
 *         not be made (out empty; no music consumed) */
OX_API int getFrame(OxTx *tx, vec16 *out);
/** A masked frame from params' music (the mask computed first), or the
 * plain frame when params or its music is NULL.
 * @param tx an open record with an encoded container; NULL gives 0
 * @param out the frame; NULL gives 0
 * @param params the mask, the music and the level
 * @param volume music volume 0..10
 * @param filterState the music filter's OX_MUSIC_FILTER_TAPS samples
 * @return 44310 (the music consumed, also when resampled), or 0 when the
 *         frame could not be made (out empty) */
OX_API int getBlock(OxTx *tx, vec16 *out, PsychoParams *params, int volume, int16_t *filterState);
/** @} */

/** @} */

OX_END_DECLS

#endif
