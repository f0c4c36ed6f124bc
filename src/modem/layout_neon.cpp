// NEON grid fill, bit for bit fillFrameBuffer_fxp: the bits gathered into
// one pool, then every cell in the grid's memory order (or one symbol's
// cells) from the plan of layout.cpp, eight at a time: each cell's two pool
// bytes are read as one 16-bit word, and the values follow from lane masks.
#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "modem/ofdm_kernels.h"
#include "ox/modem.h"
#include "ox/protocol.h"

namespace ox::neon {

void fillCells(const uint8_t *pool, const uint16_t *plan, int count, cplx16 *out)
{
    const int16x8_t oneBit = vdupq_n_s16(OX_ONE_BIT_AMPLITUDE);
    const int16x8_t twoBit = vdupq_n_s16(OX_TWO_BIT_AMPLITUDE);
    int j = 0;
    for (; j + 8 <= count; j += 8) {
        const uint16x8_t entry = vld1q_u16(plan + j);
        // Bytes p (low half) and p + 1 (high half) of each cell's entry p
        // (the pool has zero bytes after its end).
        uint16_t pair[8];
        for (int l = 0; l < 8; ++l) {
            std::memcpy(pair + l, pool + (plan[j + l] & kGridPlanIndex), 2);
        }
        const uint16x8_t bits = vld1q_u16(pair);
        const int16x8_t two = vreinterpretq_s16_u16(vtstq_u16(entry, vdupq_n_u16(kGridPlanTwoBits)));
        // All ones where the bit is 1 (a nonzero byte).
        const int16x8_t set0 = vreinterpretq_s16_u16(vtstq_u16(bits, vdupq_n_u16(0x00ff)));
        const int16x8_t set1 = vreinterpretq_s16_u16(vtstq_u16(bits, vdupq_n_u16(0xff00)));
        // The real half: +-amplitude, negative for a 1; the imaginary half
        // of a two-bit cell likewise, zero for a one-bit cell.
        const int16x8_t amplitude = vbslq_s16(vreinterpretq_u16_s16(two), twoBit, oneBit);
        int16x8x2_t cell;
        cell.val[0] = vsubq_s16(veorq_s16(amplitude, set0), set0);
        cell.val[1] = vandq_s16(vsubq_s16(veorq_s16(twoBit, set1), set1), two);
        vst2q_s16(reinterpret_cast<int16_t *>(out + j), cell);
    }
    for (; j < count; ++j) {
        const uint16_t p = plan[j];
        const bool b0 = pool[p & kGridPlanIndex] != 0;
        if ((p & kGridPlanTwoBits) != 0) {
            const bool b1 = pool[(p & kGridPlanIndex) + 1] != 0;
            out[j] = cplx16{static_cast<int16_t>(b0 ? -OX_TWO_BIT_AMPLITUDE : OX_TWO_BIT_AMPLITUDE),
                            static_cast<int16_t>(b1 ? -OX_TWO_BIT_AMPLITUDE : OX_TWO_BIT_AMPLITUDE)};
        } else {
            out[j] = cplx16{static_cast<int16_t>(b0 ? -OX_ONE_BIT_AMPLITUDE : OX_ONE_BIT_AMPLITUDE), 0};
        }
    }
}

void fillGrid(const uint8_t *chunkBits, const uint8_t *headerBits, cplx16 *grid)
{
    alignas(16) uint8_t pool[kGridPoolBytes];
    fillGridPool(chunkBits, headerBits, pool);
    fillCells(pool, kGridPlan, kGridCells, grid);
}

}  // namespace ox::neon
