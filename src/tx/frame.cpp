// Frame generation: one second of audio per call (chunk, header, grid,
// modulation, window, optional resampling, transmit filter), and the first
// half of the same sequence for the symbol path.
#include <cstdint>
#include <ctime>

#include "tx/timing.h"
#include "ox/coding.h"
#include "ox/oxtx.h"
#include "ox/modem.h"
#include "support/log.h"

namespace {

long elapsedMsLong(std::clock_t start, std::clock_t stop) { return ox::stepMilliseconds(start, stop); }

int elapsedMsInt(std::clock_t start, std::clock_t stop) { return ox::stepMillisecondsInt(start, stop); }

// The chunk and header bit vectors of one frame; false (nothing held) when
// either cannot be had.
bool makeFrameBits(bvec *chunk, bvec *header)
{
    bvec_init(chunk);
    bvec_init(header);
    bvec_set_length(chunk, OX_CHUNK_BITS);
    bvec_set_length(header, OX_HEADER_BITS);
    if (chunk->length != OX_CHUNK_BITS || header->length != OX_HEADER_BITS) {
        bvec_free(chunk);
        bvec_free(header);
        ox::debugLog("frame: no memory for the chunk and header bits\n");
        return false;
    }
    return true;
}

// A frame that cannot be made (no memory for one of its buffers) leaves the
// output empty (length 0) and the transmitter as it was: chunkId is not
// advanced and the window, interpolator and filter state are those before
// the call, so the next call makes the same frame.
void abandonFrame(const OxTx *tx, vec16 *out, bvec *chunk, bvec *header)
{
    bvec_free(chunk);
    bvec_free(header);
    vec16_set_length(out, 0);
    ox::debugLog("OxTx_getFrame_fxp: frame of chunk %u not made\n", static_cast<unsigned>(tx->chunkId));
}

}  // namespace

namespace ox {

void timedChunkAndHeader(const OxTx *tx, bvec *chunk, bvec *header)
{
    std::clock_t start = std::clock();
    OxTx_getChunk(tx, chunk);
    std::clock_t stop = std::clock();
    debugLog("getChunk: %i ms\n", stepMillisecondsInt(start, stop));

    start = std::clock();
    OxTx_getHeader(tx, header);
    stop = std::clock();
    debugLog("getHeader: %i ms\n", stepMillisecondsInt(start, stop));
}

}  // namespace ox

extern "C" {

OX_API void OxTx_getFrame_fxp(OxTx *tx, vec16 *out)
{
    if (tx == nullptr || out == nullptr) {
        return;
    }
    fillCryptoInfo(tx);

    bvec chunk;
    bvec header;
    if (!makeFrameBits(&chunk, &header)) {
        abandonFrame(tx, out, &chunk, &header);
        return;
    }
    vec16_set_length(out, OX_FRAME_LENGTH);
    if (out->length != OX_FRAME_LENGTH) {
        ox::debugLog("OxTx_getFrame_fxp: no memory for the frame\n");
        abandonFrame(tx, out, &chunk, &header);
        return;
    }

    std::clock_t start = std::clock();
    OxTx_getChunk(tx, &chunk);
    std::clock_t stop = std::clock();
    ox::debugLog("getChunk: %li ms\n", elapsedMsLong(start, stop));

    start = std::clock();
    OxTx_getHeader(tx, &header);
    stop = std::clock();
    ox::debugLog("getHeader: %li ms\n", elapsedMsLong(start, stop));

    start = std::clock();
    const int modulated = modulateFrame_fxp(&chunk, &header, out);
    stop = std::clock();
    if (modulated != 0) {
        abandonFrame(tx, out, &chunk, &header);
        return;
    }
    ox::debugLog("modulateFrame: %li ms\n", elapsedMsLong(start, stop));

    // The window needs exactly 44310 samples, so it runs before the
    // interpolator changes the length. Its state is kept aside until the
    // interpolator, the last step that can fail, has run.
    int16_t tail[OX_WINDOW_LENGTH];
    int16_t continuation[OX_WINDOW_LENGTH];
    ox_copy_memory(tail, tx->windowTail, static_cast<int>(sizeof tail));
    ox_copy_memory(continuation, tx->windowContinuation, static_cast<int>(sizeof continuation));
    applyWindow_fxp(tx, out);

    if (tx->interpolator.ratio != OX_RATIO_ONE) {
        start = std::clock();
        interpolate_fxp(&tx->interpolator, out);
        stop = std::clock();
        if (out->length == 0) {  // no memory; the interpolator state is unchanged
            ox_copy_memory(tx->windowTail, tail, static_cast<int>(sizeof tail));
            ox_copy_memory(tx->windowContinuation, continuation, static_cast<int>(sizeof continuation));
            abandonFrame(tx, out, &chunk, &header);
            return;
        }
        ox::debugLog("Interpolator: %li ms\n", elapsedMsLong(start, stop));
    }

    start = std::clock();
    firFloatVector_fxp(out, out, out->length, OX_FIR_TAPS, txFilterCoef_fxp, tx->firState, OX_FIR_SHIFT);
    stop = std::clock();
    ox::debugLog("FIR: %i ms\n", elapsedMsInt(start, stop));

    // Only now, so that the chunk and the header named the same chunkId.
    OxTx_updateChunkId(tx);
    bvec_free(&chunk);
    bvec_free(&header);
}

OX_API void OxTx_prepareFrame_fxp(OxTx *tx, cmat16 *grid)
{
    if (tx == nullptr || grid == nullptr) {
        return;
    }
    // A preparation that cannot get its buffers leaves the grid empty, so
    // that the symbol path refuses it rather than send a stale frame, and
    // the transmitter as it was (headerFlags and chunkId untouched).
    bvec chunk;
    bvec header;
    if (!makeFrameBits(&chunk, &header)) {
        cmat16_free(grid);
        return;
    }
    cmat16_set_size(grid, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
    if (grid->rows != OX_SYMBOLS_PER_FRAME || grid->cols != OX_CARRIERS || grid->data == nullptr) {
        ox::debugLog("OxTx_prepareFrame_fxp: no memory for the grid\n");
        cmat16_free(grid);
        bvec_free(&chunk);
        bvec_free(&header);
        return;
    }
    tx->headerFlags = OX_HEADER_FLAG_FRAME_KIND;  // the whole byte
    fillCryptoInfo(tx);

    ox::timedChunkAndHeader(tx, &chunk, &header);
    fillFrameBuffer_fxp(&chunk, &header, grid);

    OxTx_updateChunkId(tx);
    bvec_free(&chunk);
    bvec_free(&header);
}

}  // extern "C"
