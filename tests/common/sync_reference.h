// Double-precision body of the sync symbol, as the modulator approximates it:
// symbol 0 from syncVector, OX_PHASE_SEED, the phase tables and the weights.
#pragma once
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ox/modem.h"
#include "ox/protocol.h"

inline std::vector<double> syncSymbolBody()
{
    std::vector<double> re(OX_CARRIERS), im(OX_CARRIERS);
    uint32_t s = OX_PHASE_SEED;
    for (int c = 0; c < OX_CARRIERS; ++c) {
        s = s * OX_PHASE_MULTIPLIER + OX_PHASE_INCREMENT;
        const unsigned i = (s >> OX_PHASE_INDEX_SHIFT) & (OX_PHASE_FACTORS - 1u);
        double a = phaseReal_fxp[i] / 32768.0;
        double b = phaseImag_fxp[i] / 32768.0;
        if (s & (1u << OX_PHASE_REAL_SIGN_BIT)) a = -a;
        if (s & (1u << OX_PHASE_IMAG_SIGN_BIT)) b = -b;
        const double v = syncVector[c] != 0 ? -OX_ONE_BIT_AMPLITUDE : OX_ONE_BIT_AMPLITUDE;
        const double w = weightVector_fxp[c] / 65536.0;
        re[c] = v * a * w;
        im[c] = v * b * w;
    }
    std::vector<double> body(OX_FFT_SIZE);
    for (int n = 0; n < OX_FFT_SIZE; ++n) {
        double acc = 0;
        for (int c = 0; c < OX_CARRIERS; ++c) {
            const double ph = 2.0 * std::numbers::pi * ((OX_FIRST_BIN + c) * n % OX_FFT_SIZE) / OX_FFT_SIZE;
            acc += re[c] * std::cos(ph) + im[c] * std::sin(ph);  // Re of X e^{-j ph}
        }
        body[n] = acc / 4.0;
    }
    return body;
}
