// Symbol-level generation: the prepared frame grid handed out one OFDM
// symbol (1266 samples) per call: modulation, the symbol window and, when a
// playback rate is set, resampling.
#include <cstdint>
#include <ctime>

#include "ox/modem.h"
#include "ox/oxtx.h"
#include "support/log.h"
#include "tx/timing.h"

extern "C" {

OX_API void OxTx_getSymbol_fxp(OxTx *tx, int symbol, vec16 *out)
{
    if (tx == nullptr || out == nullptr) {
        return;
    }
    const bool gridReady = tx->frameGrid.rows == OX_SYMBOLS_PER_FRAME && tx->frameGrid.cols == OX_CARRIERS &&
                           tx->frameGrid.data != nullptr;
    if (symbol < 0 || symbol >= OX_SYMBOLS_PER_FRAME || !gridReady) {
        ox::debugLog("OxTx_getSymbol_fxp: symbol %d of a %d x %d grid: needs 0..34 of a prepared 35 x 365 grid\n",
                     symbol, static_cast<int>(tx->frameGrid.rows), static_cast<int>(tx->frameGrid.cols));
        vec16_set_length(out, 0);
        return;
    }
    // A symbol that cannot be made (no memory) leaves out empty and the
    // transmitter as it was: the window state, the interpolator state and
    // the grid row, which modulation scrambles and weights in place.
    vec16_set_length(out, OX_SYMBOL_LENGTH);
    if (out->length != OX_SYMBOL_LENGTH) {
        ox::debugLog("OxTx_getSymbol_fxp: no memory for the symbol\n");
        return;
    }
    const bool resample = tx->interpolator.ratio != OX_RATIO_ONE;
    cmat16 *grid = &tx->frameGrid;
    cplx16 row[OX_CARRIERS];
    if (resample) {  // the resampler is the one step after modulation that can fail
        for (int c = 0; c < OX_CARRIERS; ++c) {
            row[c] = grid->data[symbol + c * grid->rows];
        }
    }
    modulateSymbolOfdm_fxp(grid, symbol, out);
    int16_t tail[OX_WINDOW_LENGTH];
    int16_t continuation[OX_WINDOW_LENGTH];
    ox_copy_memory(tail, tx->windowTail, static_cast<int>(sizeof tail));
    ox_copy_memory(continuation, tx->windowContinuation, static_cast<int>(sizeof continuation));
    applySymbolWindow_fxp(tx, out);
    if (resample) {
        const std::clock_t start = std::clock();
        interpolate_fxp(&tx->interpolator, out);
        const std::clock_t stop = std::clock();
        if (out->length == 0) {
            for (int c = 0; c < OX_CARRIERS; ++c) {
                grid->data[symbol + c * grid->rows] = row[c];
            }
            ox_copy_memory(tx->windowTail, tail, static_cast<int>(sizeof tail));
            ox_copy_memory(tx->windowContinuation, continuation, static_cast<int>(sizeof continuation));
            ox::debugLog("OxTx_getSymbol_fxp: symbol %d not made\n", symbol);
            return;
        }
        ox::debugLog("Interpolator: %li ms\n", ox::stepMilliseconds(start, stop));
    }
}

}  // extern "C"
