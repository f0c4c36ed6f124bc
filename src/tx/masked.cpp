// Masked frames and symbols: the frame and symbol pipelines with the carrier
// weights taken from the music's mask and the filtered music mixed in.
#include <cstdint>

#include "ox/frame.h"
#include "ox/modem.h"
#include "ox/oxtx.h"
#include "support/log.h"
#include "tx/pipeline.h"

namespace {

// Checks the arguments of the masked calls, then hands them to makeFrame or makeSymbol as a
// variant whose non-null mask selects the masked branches there. A refused mask, symbol or grid
// leaves out empty and the transmitter state untouched. A frame draws its own chunk, while a
// symbol needs a grid prepared beforehand.
constexpr ox::tx::FrameLines kMaskedFrameLines{"getChunk: %i ms\n", "getHeader: %i ms\n", "modulateFrame: %i ms\n",
                                               "Interpolator: %i ms\n", "FIR: %i ms\n"};
constexpr ox::tx::SymbolLines kMaskedSymbolLines{"modulateFrame: %i ms\n", "Interpolator: %i ms\n"};

// Larger masks pass, but a null one must not: masked() would be false and the pipeline would take
// the plain path.
bool maskReady(const mat16 *mask, int rows)
{
    return mask != nullptr && mask->data != nullptr && mask->rows >= rows && mask->cols >= OX_CARRIERS;
}

}  // namespace

extern "C" {

OX_API void OxTx_getFrameWithMask_fxp(OxTx *tx, vec16 *out, const mat16 *mask, int flag, const int16_t *music,
                                      int level, int volume, int16_t *filterState)
{
    (void)flag;
    if (tx == nullptr || out == nullptr) {
        return;
    }
    if (!maskReady(mask, OX_SYMBOLS_PER_FRAME)) {
        ox::debugLog("OxTx_getFrameWithMask_fxp: needs a 35 x 365 mask\n");
        // getBlock reads the zero length as no frame and returns 0, so the music does not advance.
        vec16_set_length(out, 0);
        return;
    }
    ox::tx::makeFrame(tx, out,
                      ox::tx::FrameVariant{"OxTx_getFrameWithMask_fxp", kMaskedFrameLines, mask,
                                           ox::tx::Music{music, level, volume, filterState}});
}

OX_API void OxTx_getSymbolWithMask_fxp(OxTx *tx, int symbol, vec16 *out, const mat16 *mask, int unused,
                                       const int16_t *music, int level, int volume, int16_t *filterState)
{
    (void)unused;
    if (tx == nullptr || out == nullptr) {
        return;
    }
    // One mask row is enough here, because the weights sit in row 0 whichever symbol is asked for,
    // even symbol 34.
    if (symbol < 0 || symbol >= OX_SYMBOLS_PER_FRAME || !ox::tx::gridPrepared(tx) || !maskReady(mask, 1)) {
        ox::debugLog("OxTx_getSymbolWithMask_fxp: symbol %d needs 0..34 of a prepared grid and a mask\n", symbol);
        vec16_set_length(out, 0);
        return;
    }
    ox::tx::makeSymbol(tx, symbol, out,
                       ox::tx::SymbolVariant{"OxTx_getSymbolWithMask_fxp", kMaskedSymbolLines, mask,
                                             ox::tx::Music{music, level, volume, filterState}});
}

}  // extern "C"
