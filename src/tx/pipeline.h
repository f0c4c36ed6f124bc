// The frame room's two pipelines, each the same for the plain and the
// masked path: the frame (chunk and header, modulation, window, then
// resampling, transmit filter and music in the order the path fixes) and
// the symbol of a prepared grid. What differs between the paths is the
// variant: its carrier weights (the fixed weights, or a mask), its music,
// its timing lines and its name in the failure lines.
#pragma once

#include <cstdint>

#include "ox/modem.h"
#include "ox/oxtx.h"
#include "ox/support.h"
#include "tx/stage_timer.h"

namespace ox::tx {

// The music a masked path mixes in (see mixMusic): none on the plain path.
struct Music {
    const int16_t *samples = nullptr;  // the music under this output
    int level = 0;                     // psycho level 0..7
    int volume = 0;                    // 0..10
    int16_t *filterState = nullptr;    // the music filter's delay line, OX_MUSIC_FILTER_TAPS samples
};

struct FrameLines {
    TimingLine getChunk;
    TimingLine getHeader;
    TimingLine modulateFrame;
    TimingLine interpolator;
    TimingLine fir;
};

struct FrameVariant {
    const char *name;          // the exported call, in its failure lines
    const FrameLines &lines;
    const mat16 *mask;         // 35 x 365 carrier weights; null on the plain path
    Music music;

    bool masked() const { return mask != nullptr; }
};

struct SymbolLines {
    TimingLine modulateFrame;  // none on the plain path
    TimingLine interpolator;
};

struct SymbolVariant {
    const char *name;
    const SymbolLines &lines;
    const mat16 *mask;         // row 0 holds the symbol's weights; null on the plain path
    Music music;

    bool masked() const { return mask != nullptr; }
};

// The chunk and header bit vectors of one frame, over blocks of its own: a
// frame takes them from the stack (15.5 KB), not the heap. The vectors are
// views, never freed or resized (getChunk and getHeader keep a vector of
// the right length as it is).
class FrameBits {
public:
    FrameBits() : chunk{chunkBits_, OX_CHUNK_BITS}, header{headerBits_, OX_HEADER_BITS} {}
    FrameBits(const FrameBits &) = delete;
    FrameBits &operator=(const FrameBits &) = delete;

    bvec chunk;
    bvec header;

private:
    uint8_t chunkBits_[OX_CHUNK_BITS];
    uint8_t headerBits_[OX_HEADER_BITS];
};

// Selects the frame's chunk and builds its header into bits, each step
// timed with its line.
void chunkAndHeader(const OxTx *tx, FrameBits *bits, const TimingLine &getChunk, const TimingLine &getHeader);

// The next frame into out, then chunkId advances. Without memory: out
// empty, a line logged, the transmitter as it was.
void makeFrame(OxTx *tx, vec16 *out, const FrameVariant &variant);

// Symbol 0..34 of the state's prepared frame grid into out (the caller has
// checked the symbol, the grid and the mask). Without memory: out empty, a
// line logged, the transmitter (and the grid row) as it was.
void makeSymbol(OxTx *tx, int symbol, vec16 *out, const SymbolVariant &variant);

// True when the state's frame grid is a prepared 35 x 365 grid.
bool gridPrepared(const OxTx *tx);

}  // namespace ox::tx
