// Building blocks shared by the frame, symbol and masked modulators and by
// the frame and symbol windows. Internal to the library (namespace ox).
//
// Grid geometry: a cmat16 of 35 rows (symbols) by 365 columns (carriers),
// column-major, so carrier c of symbol s is data[s + c * rows].
#pragma once

#include <cstdint>

#include "ox/modem.h"
#include "ox/support.h"
#include "support/table.h"

namespace ox {

inline constexpr int kSymbols = OX_SYMBOLS_PER_FRAME;     // 35
inline constexpr int kCarriers = OX_CARRIERS;             // 365
inline constexpr int kFirstBin = OX_FIRST_BIN;            // 144
inline constexpr int kFftSize = OX_FFT_SIZE;              // 1024
inline constexpr int kHalfSpectrum = OX_HALF_SPECTRUM;    // 512
inline constexpr int kPrefix = OX_PREFIX_LENGTH;          // 121
inline constexpr int kSymbolLength = OX_SYMBOL_LENGTH;    // 1266
inline constexpr int kFrameLength = OX_FRAME_LENGTH;      // 44310
inline constexpr int kFade = OX_WINDOW_LENGTH;            // 13

// ---- Transform (fft.cpp).

// QuorFft_ifft_fxp on raw arrays: 512 complex bins in, 1024 samples out.
void ifftHalfSpectrum(const cplx16 *spectrum512, int16_t *out1024);

// The same kernel run and unscrambled, leaving the 1024 raw kernel outputs
// (the B array, before the final e = s - 2 scaling) in b1024; returns s.
// For callers whose final scaling differs (the masked modulator saturates).
int ifftHalfSpectrumRaw(const cplx16 *spectrum512, int16_t *b1024);

// ---- Modulation steps (ofdm.cpp).

// Scrambling and weighting of one symbol: scrambles carrier c = 0..364 of row `symbol`
// with the next phase factor and scales it by weights[c * weightStride]
// (a weight w scales by w / 65536), writing the Q15 result back into the
// grid. Advances *phaseState 365 times. The frame and symbol paths pass
// weightVector_fxp with stride 1; the masked path passes a mask row (stride =
// the mask's row count), whose weights scale by w / 65536 as well.
void scrambleAndWeightSymbol(cmat16 *grid, int symbol, uint32_t *phaseState,
                             const int16_t *weights, int weightStride);

// Carrier placement: zeroes the 512 bins and puts carrier c of row `symbol` on bin
// 144 + c.
void placeCarriers(const cmat16 *grid, int symbol, cplx16 *spectrum512);

// Symbol layout: lays the 1024-sample body out as 121 prefix + body + 121 suffix.
void layoutSymbol(const int16_t *body1024, int16_t *out1266);

// The whole modulation of one symbol with weightVector_fxp: scrambles and
// weights row `symbol` of the grid (35 x 365, not checked here), transforms
// it and writes 1266 samples to out1266. The caller owns the phase state:
// the frame path carries it through the frame, the symbol path restarts it
// from OX_PHASE_SEED for every symbol.
void modulateSymbolInto(cmat16 *grid, int symbol, uint32_t *phaseState, int16_t *out1266);

// ---- Window cross-fades (window.cpp). Samples and weights are Q15; each
// weighted value is a Q30 product of sample and weight, a cross-fade adds two
// and shifts once, back to Q15 (truncating).

// (a * wa + b * wb) >> 15, stored as 16 bits.
int16_t crossFade(int16_t a, int16_t wa, int16_t b, int16_t wb);

// Fades in the first 13 samples of a symbol against the continuation of the
// one before: x[k] = (x[k] w2[k] + cont[k] w1[k]) >> 15.
void fadeInStart(int16_t *x13, const int16_t *continuation13);

// The faded-out end of a symbol: tail[k] = (x[k] w2[12 - k]) >> 15, for the
// last 13 samples x13 of an output.
void fadeOutTail(const int16_t *x13, int16_t *tail13);

}  // namespace ox
