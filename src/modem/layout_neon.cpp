// NEON grid fill, bit for bit fillFrameBuffer_fxp: the bits gathered into
// one pool, then every cell in the grid's memory order from the plan of
// layout.cpp, eight at a time: each cell's two pool bytes are read as one
// 16-bit word, and the values follow from lane masks.
#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "modem/ofdm_kernels.h"
#include "ox/modem.h"
#include "ox/protocol.h"

namespace ox::neon {

void fillGrid(const uint8_t *chunkBits, const uint8_t *headerBits, cplx16 *grid)
{
    // Two bytes are read at each entry: the pool has room after its end.
    uint8_t pool[kGridPoolSize + 2];
    std::memset(pool + kGridPoolSize, 0, 2);
    std::memcpy(pool + kGridPoolChunk, chunkBits, OX_CHUNK_BITS);
    std::memcpy(pool + kGridPoolHeader, headerBits, OX_HEADER_BITS);
    std::memcpy(pool + kGridPoolPilot, pnPilot, OX_PILOT_LENGTH);
    std::memcpy(pool + kGridPoolSync, syncVector, OX_CARRIERS);
    const int16x8_t oneBit = vdupq_n_s16(OX_ONE_BIT_AMPLITUDE);
    const int16x8_t twoBit = vdupq_n_s16(OX_TWO_BIT_AMPLITUDE);
    int j = 0;
    for (; j + 8 <= kGridCells; j += 8) {
        const uint16x8_t plan = vld1q_u16(kGridPlan + j);
        // Bytes p (low half) and p + 1 (high half) of each cell's entry p.
        uint16_t pair[8];
        for (int l = 0; l < 8; ++l) {
            std::memcpy(pair + l, pool + (kGridPlan[j + l] & kGridPlanIndex), 2);
        }
        const uint16x8_t bits = vld1q_u16(pair);
        const int16x8_t two = vreinterpretq_s16_u16(vtstq_u16(plan, vdupq_n_u16(kGridPlanTwoBits)));
        // All ones where the bit is 1 (a nonzero byte).
        const int16x8_t set0 = vreinterpretq_s16_u16(vtstq_u16(bits, vdupq_n_u16(0x00ff)));
        const int16x8_t set1 = vreinterpretq_s16_u16(vtstq_u16(bits, vdupq_n_u16(0xff00)));
        // The real half: +-amplitude, negative for a 1; the imaginary half
        // of a two-bit cell likewise, zero for a one-bit cell.
        const int16x8_t amplitude = vbslq_s16(vreinterpretq_u16_s16(two), twoBit, oneBit);
        int16x8x2_t cell;
        cell.val[0] = vsubq_s16(veorq_s16(amplitude, set0), set0);
        cell.val[1] = vandq_s16(vsubq_s16(veorq_s16(twoBit, set1), set1), two);
        vst2q_s16(reinterpret_cast<int16_t *>(grid + j), cell);
    }
    for (; j < kGridCells; ++j) {
        const uint16_t p = kGridPlan[j];
        const bool b0 = pool[p & kGridPlanIndex] != 0;
        if ((p & kGridPlanTwoBits) != 0) {
            const bool b1 = pool[(p & kGridPlanIndex) + 1] != 0;
            grid[j] = cplx16{static_cast<int16_t>(b0 ? -OX_TWO_BIT_AMPLITUDE : OX_TWO_BIT_AMPLITUDE),
                             static_cast<int16_t>(b1 ? -OX_TWO_BIT_AMPLITUDE : OX_TWO_BIT_AMPLITUDE)};
        } else {
            grid[j] = cplx16{static_cast<int16_t>(b0 ? -OX_ONE_BIT_AMPLITUDE : OX_ONE_BIT_AMPLITUDE), 0};
        }
    }
}

}  // namespace ox::neon
