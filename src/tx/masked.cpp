// Masked frames and symbols: the frame and symbol paths with the carrier
// weights taken from the music's mask and the filtered music mixed in.
#include <cstdint>
#include <ctime>

#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/oxtx.h"
#include "support/log.h"
#include "tx/timing.h"

namespace {

int elapsedMs(std::clock_t start, std::clock_t stop) { return ox::stepMillisecondsInt(start, stop); }

bool maskReady(const mat16 *mask, int rows)
{
    return mask != nullptr && mask->data != nullptr && mask->rows >= rows && mask->cols >= OX_CARRIERS;
}

// The window state, kept aside until the last step that can fail has run.
struct WindowSnapshot {
    int16_t tail[OX_WINDOW_LENGTH];
    int16_t continuation[OX_WINDOW_LENGTH];

    explicit WindowSnapshot(const OxTx *tx)
    {
        ox_copy_memory(tail, tx->windowTail, static_cast<int>(sizeof tail));
        ox_copy_memory(continuation, tx->windowContinuation, static_cast<int>(sizeof continuation));
    }
    void restore(OxTx *tx) const
    {
        ox_copy_memory(tx->windowTail, tail, static_cast<int>(sizeof tail));
        ox_copy_memory(tx->windowContinuation, continuation, static_cast<int>(sizeof continuation));
    }
};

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
        vec16_set_length(out, 0);
        return;
    }
    const uint8_t flagsBefore = tx->headerFlags;
    bvec chunk;
    bvec header;
    bvec_init(&chunk);
    bvec_init(&header);
    bvec_set_length(&chunk, OX_CHUNK_BITS);
    bvec_set_length(&header, OX_HEADER_BITS);
    vec16_set_length(out, OX_FRAME_LENGTH);
    auto abandon = [&]() {
        bvec_free(&chunk);
        bvec_free(&header);
        vec16_set_length(out, 0);
        tx->headerFlags = flagsBefore;
        ox::debugLog("OxTx_getFrameWithMask_fxp: frame of chunk %u not made\n", static_cast<unsigned>(tx->chunkId));
    };
    if (chunk.length != OX_CHUNK_BITS || header.length != OX_HEADER_BITS || out->length != OX_FRAME_LENGTH) {
        ox::debugLog("OxTx_getFrameWithMask_fxp: no memory for the frame\n");
        abandon();
        return;
    }
    tx->headerFlags = OX_HEADER_FLAG_FRAME_KIND;  // the whole byte
    fillCryptoInfo(tx);

    ox::timedChunkAndHeader(tx, &chunk, &header);

    std::clock_t start = std::clock();
    const int modulated = modulateFrameWithMask_fxp(&chunk, &header, out, mask, 1);
    std::clock_t stop = std::clock();
    if (modulated != 0) {
        abandon();
        return;
    }
    ox::debugLog("modulateFrame: %i ms\n", elapsedMs(start, stop));

    const WindowSnapshot window(tx);
    applyWindow_fxp(tx, out);

    const MixJob job{out, OX_FRAME_LENGTH, music, level, volume, filterState};
    if (tx->interpolator.ratio == OX_RATIO_ONE) {
        // The music is added after the transmit filter and does not pass it.
        start = std::clock();
        firFloatVector_fxp(out, out, out->length, OX_FIR_TAPS, txFilterCoef_fxp, tx->firState, OX_FIR_SHIFT);
        stop = std::clock();
        ox::debugLog("FIR: %i ms\n", elapsedMs(start, stop));
        mixMusic(&job);
    } else {
        // The music is resampled with the signal; there is no transmit filter.
        // The interpolator can still fail, so the music filter's delay line
        // is kept aside too.
        int16_t musicState[OX_MUSIC_FILTER_TAPS] = {};
        if (filterState != nullptr) {
            ox_copy_memory(musicState, filterState, static_cast<int>(sizeof musicState));
        }
        mixMusic(&job);
        start = std::clock();
        interpolate_fxp(&tx->interpolator, out);
        stop = std::clock();
        if (out->length == 0) {
            window.restore(tx);
            if (filterState != nullptr) {
                ox_copy_memory(filterState, musicState, static_cast<int>(sizeof musicState));
            }
            abandon();
            return;
        }
        ox::debugLog("Interpolator: %i ms\n", elapsedMs(start, stop));
    }

    OxTx_updateChunkId(tx);
    bvec_free(&chunk);
    bvec_free(&header);
}

OX_API void OxTx_getSymbolWithMask_fxp(OxTx *tx, int symbol, vec16 *out, const mat16 *mask, int unused,
                                       const int16_t *music, int level, int volume, int16_t *filterState)
{
    (void)unused;
    if (tx == nullptr || out == nullptr) {
        return;
    }
    const bool gridReady = tx->frameGrid.rows == OX_SYMBOLS_PER_FRAME && tx->frameGrid.cols == OX_CARRIERS &&
                           tx->frameGrid.data != nullptr;
    if (symbol < 0 || symbol >= OX_SYMBOLS_PER_FRAME || !gridReady || !maskReady(mask, 1)) {
        ox::debugLog("OxTx_getSymbolWithMask_fxp: symbol %d needs 0..34 of a prepared grid and a mask\n", symbol);
        vec16_set_length(out, 0);
        return;
    }
    vec16_set_length(out, OX_SYMBOL_LENGTH);
    if (out->length != OX_SYMBOL_LENGTH) {
        ox::debugLog("OxTx_getSymbolWithMask_fxp: no memory for the symbol\n");
        return;
    }
    std::clock_t start = std::clock();
    modulateSymbolOfdmWithMask_fxp(&tx->frameGrid, symbol, out, mask);
    std::clock_t stop = std::clock();
    ox::debugLog("modulateFrame: %i ms\n", elapsedMs(start, stop));
    applySymbolWindow_fxp(tx, out);
    const MixJob job{out, OX_SYMBOL_LENGTH, music, level, volume, filterState};
    mixMusic(&job);
    if (tx->interpolator.ratio != OX_RATIO_ONE) {
        start = std::clock();
        interpolate_fxp(&tx->interpolator, out);
        stop = std::clock();
        ox::debugLog("Interpolator: %i ms\n", elapsedMs(start, stop));
    }
}

}  // extern "C"
