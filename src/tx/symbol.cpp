// Symbol-level generation: the prepared frame grid handed out one OFDM
// symbol (1266 samples) per call: modulation, the symbol window and, when a
// playback rate is set, resampling.
#include "ox/frame.h"

#include "ox/oxtx.h"
#include "support/log.h"
#include "tx/pipeline.h"

namespace {

// The plain symbol's modulation is not timed.
constexpr ox::tx::SymbolLines kSymbolLines{{}, "Interpolator: %li ms\n"};

}  // namespace

extern "C" {

OX_API void OxTx_getSymbol_fxp(OxTx *tx, int symbol, vec16 *out)
{
    if (tx == nullptr || out == nullptr) {
        return;
    }
    if (symbol < 0 || symbol >= OX_SYMBOLS_PER_FRAME || !ox::tx::gridPrepared(tx)) {
        ox::debugLog("OxTx_getSymbol_fxp: symbol %d of a %d x %d grid: needs 0..34 of a prepared 35 x 365 grid\n",
                     symbol, static_cast<int>(tx->frameGrid.rows), static_cast<int>(tx->frameGrid.cols));
        vec16_set_length(out, 0);
        return;
    }
    ox::tx::makeSymbol(tx, symbol, out, ox::tx::SymbolVariant{"OxTx_getSymbol_fxp", kSymbolLines, nullptr, {}});
}

}  // extern "C"
