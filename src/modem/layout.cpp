// The frame grid: which of the 35 x 365 cells carries the sync symbol, a
// pilot, a header bit or chunk bits, and the values they take.
#include <cstdint>

#include "modem/ofdm_internal.h"
#include "modem/ofdm_kernels.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "support/cpu.h"
#include "support/fixed.h"
#include "support/log.h"

extern "C" {

// Sync symbol, bit c on carrier c of symbol 0 (the frame layout's table).
const uint8_t syncVector[OX_CARRIERS] = {
    1, 0, 0, 1, 0, 1, 1, 0, 1, 1,  0, 0, 1, 1, 0, 1, 1, 0, 1, 1,
    1, 0, 1, 0, 1, 0, 0, 0, 1, 0,  1, 1, 0, 0, 1, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 0,  0, 1, 0, 0, 1, 1, 1, 1, 0, 0,
    1, 0, 1, 0, 0, 0, 0, 0, 1, 1,  1, 1, 1, 0, 1, 1, 1, 0, 1, 0,
    1, 1, 1, 0, 0, 1, 1, 0, 1, 1,  0, 0, 0, 0, 0, 0, 1, 1, 1, 0,
    0, 1, 1, 0, 1, 1, 0, 1, 1, 0,  1, 1, 1, 0, 1, 0, 1, 0, 0, 0,
    1, 1, 1, 1, 1, 0, 0, 1, 0, 1,  0, 1, 1, 0, 0, 0, 1, 1, 1, 0,
    1, 0, 1, 1, 0, 0, 1, 1, 0, 1,  1, 1, 0, 1, 1, 0, 1, 0, 0, 1,
    1, 1, 1, 1, 1, 1, 0, 1, 0, 0,  1, 0, 1, 1, 0, 1, 0, 0, 1, 0,
    1, 1, 0, 1, 1, 1, 1, 0, 0, 0,  1, 0, 1, 1, 1, 0, 0, 1, 0, 0,
    1, 0, 1, 0, 0, 1, 0, 1, 0, 1,  1, 1, 0, 1, 1, 1, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 1, 0, 1, 0,  1, 1, 0, 1, 0, 0, 1, 1, 0, 0,
    0, 0, 1, 1, 1, 1, 0, 0, 1, 1,  1, 1, 0, 0, 1, 1, 1, 1, 0, 0,
    1, 0, 1, 0, 0, 0, 0, 0, 1, 0,  1, 0, 0, 0, 0, 1, 1, 1, 1, 0,
    0, 0, 0, 0, 0, 1, 0, 1, 0, 0,  0, 1, 0, 1, 0, 0, 0, 1, 1, 0,
    0, 1, 1, 0, 0, 0, 0, 1, 1, 0,  0, 1, 1, 1, 0, 1, 0, 0, 0, 1,
    1, 0, 0, 1, 1, 1, 1, 1, 1, 0,  0, 0, 0, 0, 0, 1, 0, 0, 1, 0,
    1, 0, 1, 1, 0, 1, 0, 1, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
    0, 0, 0, 1, 1,
};

// Pilot sequence; symbol s starts at index s and runs cyclically.
const uint8_t pnPilot[OX_PILOT_LENGTH] = {
    1, 0, 0, 0, 0, 1, 0, 1, 0, 0,  1, 0, 0, 1, 1, 1, 0, 1, 0, 0,
    1, 1, 0, 0, 1, 0, 1, 1, 1, 0,  1, 1, 0, 0, 0, 1, 0, 1, 0, 1,
    1, 0, 0, 1, 1, 0, 0, 1, 1, 0,  0, 1, 1, 1, 0, 1, 0, 0, 1, 1,
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0,  1, 0, 0, 0, 1, 0, 1, 0, 1, 0,
    0, 1, 0, 1, 0, 1, 1, 1, 1, 0,  1, 0, 1, 0, 0, 1, 0, 0, 1, 0,
    0, 1, 0, 1, 0, 0, 1, 1, 0, 0,  1, 0, 0, 1, 0, 1, 1, 1, 0, 0,
    1, 1,
};

// Header carriers of symbol s (1..32): set (s - 1) mod 8, ascending. Sets of
// odd symbols hold multiples of 4, those of even symbols carriers = 2 mod 4,
// so no header carrier meets a pilot.
constexpr int16_t headerCarrierTable[OX_HEADER_CARRIER_SETS][OX_HEADER_CARRIERS] = {
    {16, 20, 48, 64, 68, 84, 88, 92, 96, 100, 112, 120, 128, 132, 136, 144, 152, 160, 164, 184, 188, 192, 204, 208, 212, 220, 224, 228, 240, 244, 248, 252, 256, 260, 280, 300, 308, 340, 352, 364},
    {10, 18, 22, 26, 34, 38, 42, 54, 62, 66, 94, 98, 106, 114, 118, 126, 130, 134, 142, 146, 154, 162, 170, 190, 206, 210, 226, 230, 242, 262, 294, 298, 302, 318, 322, 326, 334, 342, 346, 358},
    {4, 12, 24, 32, 40, 44, 48, 56, 60, 64, 84, 108, 116, 124, 128, 136, 148, 152, 172, 176, 180, 184, 196, 200, 204, 208, 220, 224, 228, 232, 244, 252, 276, 284, 304, 308, 312, 316, 344, 352},
    {2, 10, 14, 18, 22, 34, 50, 62, 90, 98, 102, 106, 130, 134, 138, 150, 154, 162, 166, 170, 182, 186, 202, 210, 218, 222, 234, 238, 242, 250, 254, 262, 266, 282, 294, 310, 338, 342, 354, 358},
    {0, 8, 12, 20, 24, 36, 44, 48, 72, 80, 84, 88, 92, 100, 104, 108, 112, 120, 148, 156, 160, 168, 192, 196, 200, 208, 216, 232, 236, 240, 252, 268, 276, 284, 288, 320, 324, 332, 340, 364},
    {10, 14, 18, 58, 62, 70, 74, 82, 86, 98, 106, 118, 126, 150, 154, 162, 178, 186, 194, 198, 210, 222, 226, 230, 250, 258, 262, 270, 274, 282, 286, 298, 302, 306, 310, 326, 334, 342, 350, 358},
    {4, 12, 24, 36, 72, 76, 80, 84, 108, 112, 116, 120, 124, 132, 140, 144, 148, 168, 176, 184, 192, 200, 216, 224, 228, 240, 244, 252, 256, 268, 280, 288, 296, 300, 316, 328, 344, 348, 352, 364},
    {6, 10, 38, 42, 46, 50, 62, 70, 74, 78, 98, 114, 118, 122, 126, 130, 134, 138, 142, 146, 154, 162, 182, 186, 194, 218, 226, 234, 242, 246, 258, 266, 282, 290, 302, 306, 318, 338, 346, 354},
};

}  // extern "C"

namespace ox {
namespace {

constexpr int kChunkBits = OX_CHUNK_BITS;
constexpr int kHeaderBits = OX_HEADER_BITS;
constexpr int kHeaderSymbols = OX_HEADER_SYMBOLS;
constexpr int kPilotLength = OX_PILOT_LENGTH;
constexpr int kHeaderSets = OX_HEADER_CARRIER_SETS;
constexpr int kHeaderCarriers = OX_HEADER_CARRIERS;

// Cell amplitudes, Q15: one-bit cells +-0.5; each half of a two-bit cell
// +-0.5 / sqrt(2), so both kinds have magnitude 0.5.
constexpr int16_t kOneBit = OX_ONE_BIT_AMPLITUDE;
constexpr int16_t kTwoBit = OX_TWO_BIT_AMPLITUDE;

// A bit of 0 gives the positive real amplitude and any nonzero byte the negative one; the
// imaginary half stays 0. Negation promotes to int, so wrap16 brings the value back to 16 bits.
constexpr cplx16 oneBitCell(uint8_t bit)
{
    return cplx16{bit != 0 ? wrap16(-kOneBit) : kOneBit, 0};
}

constexpr int16_t twoBitHalf(uint8_t bit) { return bit != 0 ? wrap16(-kTwoBit) : kTwoBit; }

// The source of every cell, in the grid's memory order (carrier-major), as
// the fill below visits them: for the vector fill, which reads the bits from
// one pool laid out as gridPool says.
struct GridPlan {
    // Indexed symbol + carrier * 35, the stride of cmat16 data: symbol 1, carrier 2 is entry 71.
    // An entry holds a pool index, plus the kGridPlanTwoBits flag where the cell takes the byte at
    // that index and the next one.
    uint16_t cell[kGridCells];
    constexpr GridPlan() : cell{}
    {
        constexpr int rows = kSymbols;
        for (int c = 0; c < kCarriers; ++c) {
            cell[c * rows] = static_cast<uint16_t>(kGridPoolSync + c);
        }
        // Storage is carrier-major, but bits are handed out symbol by symbol with carriers
        // ascending, so the loops below run in that order. i and h carry on from symbol to symbol
        // and end at 14207 and 1280, the full chunk and header.
        int i = 0;
        int h = 0;
        for (int s = 1; s < kSymbols; ++s) {
            // The pilot cursor restarts at s for each symbol and advances only on pilot cells.
            // Symbol 34 has 92 pilots, so with the 122 entries of pnPilot it reads 34..121 and
            // then 0..3.
            int k = s;
            const bool hasHeader = s <= kHeaderSymbols;
            const int16_t *set = headerCarrierTable[(s - 1) % kHeaderSets];
            int next = 0;
            for (int c = 0; c < kCarriers; ++c) {
                uint16_t &p = cell[s + c * rows];
                // The same rule as isPilotPos for s >= 1, written out because that function is not
                // constexpr and this constructor runs in a constant expression. The two must stay
                // in agreement, or the vector and portable fills would differ.
                const bool pilot = (s & 1) != 0 ? (c & 3) == 2 : (c & 3) == 0;
                // In symbol 1, carrier 0 takes chunk bit 0, carrier 1 bits 1 and 2, carrier 2
                // pilot 1, carrier 3 bits 3 and 4, and carrier 4 bit 5. Carrier 16 is the first in
                // the header set and takes header bit 0, leaving chunk bit 20 for carrier 17.
                if ((c & 1) != 0) {
                    p = static_cast<uint16_t>(kGridPlanTwoBits | (kGridPoolChunk + i));
                    i += 2;
                } else if (pilot) {
                    p = static_cast<uint16_t>(kGridPoolPilot + k);
                    k = k == kPilotLength - 1 ? 0 : k + 1;
                } else if (hasHeader && next < kHeaderCarriers && set[next] == c) {
                    p = static_cast<uint16_t>(kGridPoolHeader + h);
                    ++h;
                    ++next;
                } else {
                    p = static_cast<uint16_t>(kGridPoolChunk + i);
                    ++i;
                }
            }
        }
    }
};
// fillGridPool copies four blocks to these offsets, so they must follow one another without
// overlap: header after the chunk bits, then pilots, then sync. A changed length that is not
// carried into the pool constants stops the build here.
static_assert(kGridPoolHeader == kChunkBits && kGridPoolPilot == kGridPoolHeader + kHeaderBits);
static_assert(kGridPoolSync == kGridPoolPilot + kPilotLength && kGridPoolSize == kGridPoolSync + kCarriers);

// The plan transposed: symbol by symbol.
struct GridRowPlan {
    // Indexed symbol * 365 + carrier, so one symbol's entries are contiguous and fillGridRow can
    // hand them to a kernel as a plain array. Symbol 1, carrier 2 moves from entry 71 of the grid
    // plan to entry 367 here.
    uint16_t cell[kGridCells];
    constexpr explicit GridRowPlan(const GridPlan &plan) : cell{}
    {
        for (int s = 0; s < kSymbols; ++s) {
            for (int c = 0; c < kCarriers; ++c) {
                cell[s * kCarriers + c] = plan.cell[s + c * kSymbols];
            }
        }
    }
};

// The scalar counterpart of fillCells for one entry: the flag selects the cell kind, and masking
// it off leaves the pool index. In a two-bit cell the first bit sets the real half and the second
// the imaginary half.
constexpr cplx16 planCell(const uint8_t *pool, uint16_t p)
{
    const uint8_t bit = pool[p & kGridPlanIndex];
    if ((p & kGridPlanTwoBits) != 0) {
        return cplx16{twoBitHalf(bit), twoBitHalf(pool[(p & kGridPlanIndex) + 1])};
    }
    return oneBitCell(bit);
}

}  // namespace

// Both plans are built at compile time, so the pointers to them are valid before any dynamic
// initialisation runs. The row plan is derived from the grid plan, which keeps the two orders
// consistent.
constexpr GridPlan kPlan{};
const uint16_t *const kGridPlan = kPlan.cell;
constexpr GridRowPlan kRowPlan{kPlan};
const uint16_t *const kGridRowPlan = kRowPlan.cell;

// Bits are stored one per byte. The caller guarantees 14207 readable chunk bytes, 1280 header
// bytes and kGridPoolBytes of room in pool, as nothing is checked here. Once filled, the pool
// serves all 35 symbols.
void fillGridPool(const uint8_t *chunkBits, const uint8_t *headerBits, uint8_t *pool)
{
    ox_copy_memory(pool + kGridPoolChunk, chunkBits, OX_CHUNK_BITS);
    ox_copy_memory(pool + kGridPoolHeader, headerBits, OX_HEADER_BITS);
    ox_copy_memory(pool + kGridPoolPilot, pnPilot, OX_PILOT_LENGTH);
    ox_copy_memory(pool + kGridPoolSync, syncVector, OX_CARRIERS);
    // The kernels read past the byte they want: the AVX2 gather loads four bytes per cell and the
    // NEON copy two. For the last sync bit that reaches beyond the contents, so the pool carries
    // zeroed padding there.
    ox_zero_memory(pool + kGridPoolSize, kGridPoolBytes - kGridPoolSize);
}

// Needs a pool prepared by fillGridPool and a symbol in 0..34, which is not checked. Writes 365
// contiguous cells, equal on every path; with eight cells per vector step, 360 go through the
// vector loop and the last 5 through the kernel's scalar tail.
void fillGridRow(const uint8_t *pool, int symbol, cplx16 *row365)
{
    const uint16_t *plan = kGridRowPlan + symbol * kCarriers;
#if defined(OX_KERNELS_AVX2)
    if (cpu::active() == cpu::Path::Avx2) {
        avx2::fillCells(pool, plan, kCarriers, row365);
        return;
    }
#endif
#if defined(OX_KERNELS_NEON)
    if (cpu::active() == cpu::Path::Neon) {
        neon::fillCells(pool, plan, kCarriers, row365);
        return;
    }
#endif
    for (int c = 0; c < kCarriers; ++c) {
        row365[c] = planCell(pool, plan[c]);
    }
}

}  // namespace ox

extern "C" {

int isPilotPos(int symbol, int carrier)
{
    // The whole sync symbol counts as pilot, whatever the carrier, since it holds known values and
    // no chunk or header bits.
    if (symbol == 0) {
        return 1;
    }
    // Mathematical parity and residue (also for negative arguments).
    const int residue = carrier & 3;
    return (symbol & 1) != 0 ? (residue == 2 ? 1 : 0) : (residue == 0 ? 1 : 0);
}

// Searches the symbol's 40 carriers for a match, so a carrier outside the grid simply gives 0.
int isHeaderPos(int symbol, int carrier)
{
    // The unsigned subtraction folds both range checks into one: symbol 0 wraps to 4294967295 and
    // symbol 33 gives 32, both refused, while symbol 32 gives 31 and uses set 7.
    const unsigned index = static_cast<unsigned>(symbol) - 1u;
    if (index >= static_cast<unsigned>(ox::kHeaderSymbols)) {
        return 0;
    }
    const int16_t *set = headerCarrierTable[index % static_cast<unsigned>(ox::kHeaderSets)];
    for (int j = 0; j < ox::kHeaderCarriers; ++j) {
        if (set[j] == carrier) {
            return 1;
        }
    }
    return 0;
}

// Fills the whole grid from one bit per byte. The result is 0 on every path, so it does not tell a
// filled grid from a refused one; a refused call leaves the cells untouched. Bits beyond the
// required lengths are ignored.
int fillFrameBuffer_fxp(const bvec *chunk, const bvec *header, cmat16 *grid)
{
    if (chunk == nullptr || header == nullptr || grid == nullptr) {
        return 0;
    }
    // The dimensions must match exactly, not merely be large enough: the plan used by the vector
    // fills has the stride of 35 built in, and count must cover all 12775 cells written.
    if (grid->data == nullptr || grid->rows != ox::kSymbols || grid->cols != ox::kCarriers ||
        grid->count < ox::kSymbols * ox::kCarriers) {
        ox::debugLog("fillFrameBuffer_fxp: grid is %dx%d, needs %dx%d\n", grid->rows, grid->cols, ox::kSymbols,
                     ox::kCarriers);
        return 0;
    }
    if (chunk->data == nullptr || chunk->length < ox::kChunkBits) {
        ox::debugLog("fillFrameBuffer_fxp: chunk holds %d bits, needs %d\n", chunk->length, ox::kChunkBits);
        return 0;
    }
    if (header->data == nullptr || header->length < ox::kHeaderBits) {
        ox::debugLog("fillFrameBuffer_fxp: header holds %d bits, needs %d\n", header->length, ox::kHeaderBits);
        return 0;
    }

#if defined(OX_KERNELS_AVX2)
    // The kernels take raw pointers and check nothing, so this dispatch has to stay below the
    // checks above.
    if (ox::cpu::active() == ox::cpu::Path::Avx2) {
        ox::avx2::fillGrid(chunk->data, header->data, grid->data);
        return 0;
    }
#endif
#if defined(OX_KERNELS_NEON)
    if (ox::cpu::active() == ox::cpu::Path::Neon) {
        ox::neon::fillGrid(chunk->data, header->data, grid->data);
        return 0;
    }
#endif
    const int rows = grid->rows;
    cplx16 *cells = grid->data;
    const uint8_t *bits = chunk->data;
    const uint8_t *hbits = header->data;

    // Symbol 0 is row 0, so its cells lie one full column of 35 apart.
    for (int c = 0; c < ox::kCarriers; ++c) {
        cells[c * rows] = ox::oneBitCell(syncVector[c]);
    }

    // This walk must assign bits in the same order as the GridPlan constructor. Symbol 1 uses 364
    // chunk bits on its 182 odd carriers and 52 on even ones, 416 in all; symbol 33, without a
    // header, uses 456.
    int i = 0;
    int h = 0;
    for (int s = 1; s < ox::kSymbols; ++s) {
        int k = s;
        // The set is ascending and carriers are visited in order, so a cursor
        // finds the same cells as isHeaderPos without searching.
        const bool hasHeader = s <= ox::kHeaderSymbols;
        // For symbols 33 and 34 the remainder still picks a valid set, but hasHeader keeps it from
        // being used, and those carriers take chunk bits instead.
        const int16_t *set = headerCarrierTable[(s - 1) % ox::kHeaderSets];
        int next = 0;
        for (int c = 0; c < ox::kCarriers; ++c) {
            cplx16 &cell = cells[s + c * rows];
            // Odd carriers come first because neither pilots nor header sets contain any, so the
            // remaining tests see even carriers alone.
            if ((c & 1) != 0) {
                cell = cplx16{ox::twoBitHalf(bits[i]), ox::twoBitHalf(bits[i + 1])};
                i += 2;
            } else if (isPilotPos(s, c) != 0) {
                cell = ox::oneBitCell(pnPilot[k]);
                k = k == ox::kPilotLength - 1 ? 0 : k + 1;
            } else if (hasHeader && next < ox::kHeaderCarriers && set[next] == c) {
                cell = ox::oneBitCell(hbits[h]);
                ++h;
                ++next;
            } else {
                cell = ox::oneBitCell(bits[i]);
                ++i;
            }
        }
    }
    return 0;
}

}  // extern "C"
