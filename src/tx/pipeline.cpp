// The frame and symbol pipelines shared by the plain and the masked paths.
#include "tx/pipeline.h"

#include <cstdint>

#include "ox/coding.h"
#include "ox/modem.h"
#include "modem/resample_in_place.h"
#include "ox/oxtx.h"
#include "support/log.h"
#include "tx/signal_snapshot.h"
#include "tx/stage_timer.h"

namespace ox::tx {
namespace {

// The failure path of every frame (and below, of every symbol): the output
// is left empty and the line logged; the snapshot that goes out of scope
// with the return rolls the signal state back, and chunkId has not
// advanced, so the next call makes the same frame.
void abandonFrame(const OxTx *tx, vec16 *out, const FrameVariant &variant)
{
    vec16_set_length(out, 0);
    debugLog("%s: frame of chunk %u not made\n", variant.name, static_cast<unsigned>(tx->chunkId));
}

void abandonSymbol(int symbol, vec16 *out, const SymbolVariant &variant)
{
    vec16_set_length(out, 0);
    debugLog("%s: symbol %d not made\n", variant.name, symbol);
}

void transmitFilter(OxTx *tx, vec16 *out, const TimingLine &line)
{
    const StageTimer timer(line);
    firFloatVector_fxp(out, out, out->length, OX_FIR_TAPS, txFilterCoef_fxp, tx->firState, OX_FIR_SHIFT);
}

void mix(const Music &music, vec16 *out, uint32_t count)
{
    const MixJob job{out, count, music.samples, music.level, music.volume, music.filterState};
    mixMusic(&job);
}

// False when the interpolator had no memory (out is then empty and the
// interpolator state unchanged).
bool resample(OxTx *tx, vec16 *out, const TimingLine &line)
{
    StageTimer timer(line);
    interpolate_fxp(&tx->interpolator, out);
    if (out->length == 0) {
        timer.dismiss();
        return false;
    }
    return true;
}

}  // namespace

void chunkAndHeader(const OxTx *tx, FrameBits *bits, const TimingLine &getChunk, const TimingLine &getHeader)
{
    {
        const StageTimer timer(getChunk);
        OxTx_getChunk(tx, &bits->chunk);
    }
    const StageTimer timer(getHeader);
    OxTx_getHeader(tx, &bits->header);
}

bool gridPrepared(const OxTx *tx)
{
    const cmat16 &grid = tx->frameGrid;
    return grid.rows == OX_SYMBOLS_PER_FRAME && grid.cols == OX_CARRIERS && grid.data != nullptr;
}

void makeFrame(OxTx *tx, vec16 *out, const FrameVariant &variant)
{
    const FrameLines &lines = variant.lines;
    SignalSnapshot signal(tx, variant.music.filterState);
    FrameBits bits;
    const bool resampled = tx->interpolator.ratio != OX_RATIO_ONE;
    // Below one input per output the resampler works in the output's own
    // block: the frame is made in its first 44310 samples and the block is
    // sized for the outputs at once, so a vector that kept the last frame's
    // length (the count takes one of two values) needs no new block.
    const int64_t inPlace = resampled ? ox::modem::inPlaceCount(&tx->interpolator, OX_FRAME_LENGTH) : -1;
    const int32_t block = inPlace > OX_FRAME_LENGTH ? static_cast<int32_t>(inPlace) : OX_FRAME_LENGTH;
    vec16_set_length(out, block);
    if (out->length != block) {
        debugLog("%s: no memory for the frame\n", variant.name);
        return abandonFrame(tx, out, variant);
    }
    vec16 frame{out->data, OX_FRAME_LENGTH};

    if (variant.masked()) {
        tx->headerFlags = OX_HEADER_FLAG_FRAME_KIND;  // the whole byte
    }
    fillCryptoInfo(tx);
    chunkAndHeader(tx, &bits, lines.getChunk, lines.getHeader);

    {
        StageTimer timer(lines.modulateFrame);
        const int modulated = variant.masked()
                                  ? modulateFrameWithMask_fxp(&bits.chunk, &bits.header, &frame, variant.mask, 1)
                                  : modulateFrame_fxp(&bits.chunk, &bits.header, &frame);
        if (modulated != 0) {
            timer.dismiss();
            return abandonFrame(tx, out, variant);
        }
    }

    // The window needs exactly 44310 samples, so it runs before the
    // interpolator changes the length.
    applyWindow_fxp(tx, &frame);
    if (!resampled) {
        transmitFilter(tx, out, lines.fir);
        // The music is added after the transmit filter and does not pass it.
        if (variant.masked()) {
            mix(variant.music, out, OX_FRAME_LENGTH);
        }
    } else {
        // The music is resampled with the signal, and a resampled masked
        // frame has no transmit filter.
        if (variant.masked()) {
            mix(variant.music, &frame, OX_FRAME_LENGTH);
        }
        if (inPlace >= 0) {
            const StageTimer timer(lines.interpolator);
            ox::modem::resampleInPlace(&tx->interpolator, out->data, OX_FRAME_LENGTH, static_cast<int32_t>(inPlace));
            out->length = static_cast<int32_t>(inPlace);
        } else if (!resample(tx, out, lines.interpolator)) {
            return abandonFrame(tx, out, variant);
        }
        if (!variant.masked()) {
            transmitFilter(tx, out, lines.fir);
        }
    }

    signal.commit();
    // Only now, so that the chunk and the header named the same chunkId.
    OxTx_updateChunkId(tx);
}

void makeSymbol(OxTx *tx, int symbol, vec16 *out, const SymbolVariant &variant)
{
    SignalSnapshot signal(tx, variant.music.filterState);
    signal.keepGridRow(symbol);
    vec16_set_length(out, OX_SYMBOL_LENGTH);
    if (out->length != OX_SYMBOL_LENGTH) {
        debugLog("%s: no memory for the symbol\n", variant.name);
        return abandonSymbol(symbol, out, variant);
    }
    {
        const StageTimer timer(variant.lines.modulateFrame);
        if (variant.masked()) {
            modulateSymbolOfdmWithMask_fxp(&tx->frameGrid, symbol, out, variant.mask);
        } else {
            modulateSymbolOfdm_fxp(&tx->frameGrid, symbol, out);
        }
    }
    applySymbolWindow_fxp(tx, out);
    // No transmit filter on the symbol path; the music goes in before the
    // interpolator.
    if (variant.masked()) {
        mix(variant.music, out, OX_SYMBOL_LENGTH);
    }
    if (tx->interpolator.ratio != OX_RATIO_ONE && !resample(tx, out, variant.lines.interpolator)) {
        return abandonSymbol(symbol, out, variant);
    }
    signal.commit();
}

}  // namespace ox::tx
