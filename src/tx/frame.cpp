// Frame generation: one second of audio per call (chunk, header, grid,
// modulation, window, optional resampling, transmit filter), and the first
// half of the same sequence for the symbol path.
#include "ox/frame.h"

#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/oxtx.h"
#include "support/log.h"
#include "tx/pipeline.h"

namespace {

constexpr ox::tx::FrameLines kFrameLines{"getChunk: %li ms\n", "getHeader: %li ms\n", "modulateFrame: %li ms\n",
                                         "Interpolator: %li ms\n", "FIR: %i ms\n"};
constexpr ox::tx::TimingLine kPrepareChunk{"getChunk: %i ms\n"};
constexpr ox::tx::TimingLine kPrepareHeader{"getHeader: %i ms\n"};

}  // namespace

extern "C" {

OX_API void OxTx_getFrame_fxp(OxTx *tx, vec16 *out)
{
    if (tx == nullptr || out == nullptr) {
        return;
    }
    // The plain frame: the fixed carrier weights, headerFlags as it is, no music.
    ox::tx::makeFrame(tx, out, ox::tx::FrameVariant{"OxTx_getFrame_fxp", kFrameLines, nullptr, {}});
}

OX_API void OxTx_prepareFrame_fxp(OxTx *tx, cmat16 *grid)
{
    if (tx == nullptr || grid == nullptr) {
        return;
    }
    // A preparation that cannot get its grid leaves it empty, so that the
    // symbol path refuses it rather than send a stale frame, and the
    // transmitter as it was (headerFlags and chunkId untouched).
    ox::tx::FrameBits bits;
    cmat16_set_size(grid, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
    if (grid->rows != OX_SYMBOLS_PER_FRAME || grid->cols != OX_CARRIERS || grid->data == nullptr) {
        ox::debugLog("OxTx_prepareFrame_fxp: no memory for the grid\n");
        cmat16_free(grid);
        return;
    }
    tx->headerFlags = OX_HEADER_FLAG_FRAME_KIND;  // the whole byte
    fillCryptoInfo(tx);

    ox::tx::chunkAndHeader(tx, &bits, kPrepareChunk, kPrepareHeader);
    fillFrameBuffer_fxp(&bits.chunk, &bits.header, grid);
    OxTx_updateChunkId(tx);
}

}  // extern "C"
