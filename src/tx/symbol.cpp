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
    vec16_set_length(out, OX_SYMBOL_LENGTH);
    if (out->length != OX_SYMBOL_LENGTH) {
        ox::debugLog("OxTx_getSymbol_fxp: no memory for the symbol\n");
        return;
    }
    modulateSymbolOfdm_fxp(&tx->frameGrid, symbol, out);
    applySymbolWindow_fxp(tx, out);
    if (tx->interpolator.ratio != OX_RATIO_ONE) {
        const std::clock_t start = std::clock();
        interpolate_fxp(&tx->interpolator, out);
        const std::clock_t stop = std::clock();
        ox::debugLog("Interpolator: %li ms\n", ox::stepMilliseconds(start, stop));
    }
}

}  // extern "C"
