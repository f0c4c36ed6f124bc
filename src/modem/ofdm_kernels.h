// Vectorised kernels of the modulation steps (ofdm.cpp and layout.cpp hold
// the portable reference and the dispatch). Internal.
#pragma once

#include <cstdint>

#include "ox/protocol.h"
#include "ox/support.h"

namespace ox {

// The grid fill as a plan: entry s + 35 c tells where cell (s, c) finds its
// bit in a pool of the chunk bits, the header bits, pnPilot and syncVector
// (in that order); with kGridPlanTwoBits, the cell is a two-bit cell of the
// pool's entries p and p + 1, otherwise a one-bit cell of entry p.
inline constexpr int kGridCells = OX_SYMBOLS_PER_FRAME * OX_CARRIERS;
inline constexpr int kGridPoolChunk = 0;
inline constexpr int kGridPoolHeader = OX_CHUNK_BITS;
inline constexpr int kGridPoolPilot = kGridPoolHeader + OX_HEADER_BITS;
inline constexpr int kGridPoolSync = kGridPoolPilot + OX_PILOT_LENGTH;
inline constexpr int kGridPoolSize = kGridPoolSync + OX_CARRIERS;
inline constexpr uint16_t kGridPlanTwoBits = 0x8000;
inline constexpr uint16_t kGridPlanIndex = 0x3fff;
static_assert(kGridPoolSize <= kGridPlanIndex);
extern const uint16_t *const kGridPlan;

// The same plan row by row: entry 365 s + c is that of cell (s, c), for the
// modulators that fill one symbol at a time instead of a whole grid.
extern const uint16_t *const kGridRowPlan;

// The pool itself, with four zero bytes after its end (the vector fill reads
// four bytes at an entry).
inline constexpr int kGridPoolBytes = kGridPoolSize + 4;
void fillGridPool(const uint8_t *chunkBits, const uint8_t *headerBits, uint8_t *pool);

// Cells (s, 0..364) of the grid fillFrameBuffer_fxp makes, from the pool,
// into row365.
void fillGridRow(const uint8_t *pool, int symbol, cplx16 *row365);

// A frame's symbols one row at a time, with no grid: the cells of each symbol
// filled from the bit pool into a one-row view, handed to
// modulate(row, &phaseState, symbol, out1266) with the phase state running on.
template <class ModulateRow>
void modulateRows(const uint8_t *chunkBits, const uint8_t *headerBits, int16_t *frame, ModulateRow modulate)
{
    alignas(32) uint8_t pool[kGridPoolBytes];
    fillGridPool(chunkBits, headerBits, pool);
    uint32_t state = OX_PHASE_SEED;
    for (int i = 0; i < OX_SYMBOLS_PER_FRAME; ++i) {
        cplx16 cells[OX_CARRIERS];
        fillGridRow(pool, i, cells);
        cmat16 row{cells, 1, OX_CARRIERS, OX_CARRIERS};
        modulate(&row, &state, i, frame + i * OX_SYMBOL_LENGTH);
    }
}

#if defined(OX_KERNELS_AVX2)
namespace avx2 {

// scrambleAndWeightSymbol (ofdm_internal.h) for carriers 0 .. count - 1,
// count a multiple of 8, advancing *phaseState count times; when spectrum512
// is not null, each result also goes to bin 144 + c (placeCarriers for those
// carriers; the other bins are the caller's).
void scrambleAndWeight(cmat16 *grid, int symbol, int count, uint32_t *phaseState, const int16_t *weights,
                       int weightStride, cplx16 *spectrum512);

// fillFrameBuffer_fxp on checked arguments: chunk and header bits (each
// nonzero byte a 1) into the 35 x 365 grid.
void fillGrid(const uint8_t *chunkBits, const uint8_t *headerBits, cplx16 *grid);

// Cells of the plan entries plan[0 .. count - 1] from the pool (see
// fillGridPool) into out.
void fillCells(const uint8_t *pool, const uint16_t *plan, int count, cplx16 *out);

}  // namespace avx2
#endif

#if defined(OX_KERNELS_NEON)
namespace neon {

// As avx2::scrambleAndWeight, with count a multiple of 4.
void scrambleAndWeight(cmat16 *grid, int symbol, int count, uint32_t *phaseState, const int16_t *weights,
                       int weightStride, cplx16 *spectrum512);

// As avx2::fillGrid.
void fillGrid(const uint8_t *chunkBits, const uint8_t *headerBits, cplx16 *grid);

// As avx2::fillCells.
void fillCells(const uint8_t *pool, const uint16_t *plan, int count, cplx16 *out);

}  // namespace neon
#endif

}  // namespace ox
