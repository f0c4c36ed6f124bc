// Symbol path: one OFDM symbol (1266 samples) of a prepared frame grid, and
// its window. Unlike the frame path, the phase scrambling restarts for every
// symbol, the window does not fade in the next symbol's pre-extension, and
// there is no transmit filter.
#include <cstdint>

#include "modem/ofdm_internal.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "support/log.h"

namespace {

bool gridShapeOk(const cmat16 *grid)
{
    return grid->rows == ox::kSymbols && grid->cols == ox::kCarriers && grid->data != nullptr;
}

bool symbolOk(int symbol) { return symbol >= 0 && symbol < ox::kSymbols; }

}  // namespace

extern "C" {

OX_API void modulateSymbolOfdm_fxp(cmat16 *grid, int symbol, vec16 *out)
{
    if (grid == nullptr || out == nullptr) {
        return;
    }
    if (!symbolOk(symbol) || !gridShapeOk(grid) || out->length < ox::kSymbolLength || out->data == nullptr) {
        ox::debugLog("modulateSymbolOfdm_fxp: symbol %d of a %d x %d grid into %d samples refused\n", symbol,
                     static_cast<int>(grid->rows), static_cast<int>(grid->cols), static_cast<int>(out->length));
        return;
    }
    // Every symbol starts from the seed: carrier c uses generator step c + 1.
    uint32_t phaseState = OX_PHASE_SEED;
    ox::modulateSymbolInto(grid, symbol, &phaseState, out->data);
}

OX_API void applySymbolWindow_fxp(OxTx *tx, vec16 *out)
{
    if (tx == nullptr || out == nullptr) {
        return;
    }
    if (out->length != ox::kSymbolLength || out->data == nullptr) {
        ox::debugLog("applySymbolWindow_fxp: %d samples, a symbol has %d\n", static_cast<int>(out->length),
                     ox::kSymbolLength);
        return;
    }
    constexpr int kFade = ox::kFade;
    constexpr int kLen = ox::kSymbolLength;
    int16_t *x = out->data;
    int16_t *tail = tx->windowTail;
    int16_t *cont = tx->windowContinuation;

    // Fade in against the continuation of the previous symbol.
    ox::fadeInStart(x, cont);
    // Fade out this symbol's end into the new tail.
    int16_t newTail[kFade];
    ox::fadeOutTail(x + kLen - kFade, newTail);
    // Continuation: the 13 samples that cyclically follow the suffix.
    for (int k = 0; k < kFade; ++k) {
        cont[k] = x[OX_WINDOW_CONTINUATION + k];
    }
    // Delay by 13: the old tail goes out first, as it stands.
    for (int k = kLen - 1; k >= kFade; --k) {
        x[k] = x[k - kFade];
    }
    for (int k = 0; k < kFade; ++k) {
        x[k] = tail[k];
        tail[k] = newTail[k];
    }
}

}  // extern "C"
