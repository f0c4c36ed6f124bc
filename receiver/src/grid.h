// The frame's grid as the transmitter fills it: what every cell carries
// (sync, pilot, header or chunk bits) and the conjugated carrier phase
// factors of both scrambling paths. Shared by the demodulation, the channel
// estimate and the sync reference.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ox/modem.h"

#include "demod.h"

namespace oxrx::detail {

enum class Cell : uint8_t { Sync, Pilot, Header, One, Two };

// What every cell of the grid carries, in the order the transmitter fills it.
struct Layout {
    Cell kind[kSymbols][kCarriers];
    int16_t index[kSymbols][kCarriers];  // header or chunk bit index
    int8_t sign[kSymbols][kCarriers];    // known value of sync and pilot cells
    Layout()
    {
        int i = 0;
        int h = 0;
        for (int c = 0; c < kCarriers; ++c) {
            kind[0][c] = Cell::Sync;
            sign[0][c] = syncVector[c] != 0 ? -1 : 1;
            index[0][c] = 0;
        }
        for (int s = 1; s < kSymbols; ++s) {
            int k = s;
            for (int c = 0; c < kCarriers; ++c) {
                sign[s][c] = 0;
                if (c % 2 == 1) {
                    kind[s][c] = Cell::Two;
                    index[s][c] = static_cast<int16_t>(i);
                    i += 2;
                } else if (isPilotPos(s, c) != 0) {
                    kind[s][c] = Cell::Pilot;
                    sign[s][c] = pnPilot[k] != 0 ? -1 : 1;
                    index[s][c] = 0;
                    k = k == OX_PILOT_LENGTH - 1 ? 0 : k + 1;
                } else if (isHeaderPos(s, c) != 0) {
                    kind[s][c] = Cell::Header;
                    index[s][c] = static_cast<int16_t>(h++);
                } else {
                    kind[s][c] = Cell::One;
                    index[s][c] = static_cast<int16_t>(i++);
                }
            }
        }
    }
};

const Layout &layout();

// The conjugated phase factors of both paths: frame path step 365 s + c + 1,
// symbol path step c + 1 (the symbol path's row 0 serves every symbol).
struct PhaseTables {
    std::vector<Complex> frame;   // kSymbols x kCarriers
    std::vector<Complex> symbol;  // kCarriers
    PhaseTables() : frame(std::size_t{kSymbols} * kCarriers), symbol(kCarriers)
    {
        static constexpr int16_t re[OX_PHASE_FACTORS] = OX_PHASE_REAL;
        static constexpr int16_t im[OX_PHASE_FACTORS] = OX_PHASE_IMAG;
        uint32_t state = OX_PHASE_SEED;
        for (int n = 0; n < kSymbols * kCarriers; ++n) {
            state = state * OX_PHASE_MULTIPLIER + OX_PHASE_INCREMENT;
            const uint32_t i = (state >> OX_PHASE_INDEX_SHIFT) % OX_PHASE_FACTORS;
            const double a = ((state >> OX_PHASE_REAL_SIGN_BIT) & 1u) != 0 ? -re[i] : re[i];
            const double b = ((state >> OX_PHASE_IMAG_SIGN_BIT) & 1u) != 0 ? -im[i] : im[i];
            frame[static_cast<std::size_t>(n)] = std::conj(Complex(a, b)) / 32767.0;
        }
        std::copy(frame.begin(), frame.begin() + kCarriers, symbol.begin());
    }
};

const PhaseTables &phases();

}  // namespace oxrx::detail
