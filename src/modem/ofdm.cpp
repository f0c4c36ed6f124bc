// OFDM modulation: phase scrambling, the spectral tilt of the carrier
// weights, placement on bins 144..508 and the cyclic prefix and suffix.
#include <cstdint>

#include "modem/ofdm_internal.h"
#include "modem/ofdm_kernels.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "support/constmath.h"
#include "support/cpu.h"
#include "support/fixed.h"
#include "support/log.h"

namespace ox {
namespace {

// Weights of carriers 0..94, as the carrier plan lists them; w scales a
// carrier by w / 65536.
constexpr int16_t kLowWeights[95] = {
    29, 29, 29, 30, 30, 30, 30, 31, 31, 31, 31, 32, 32, 32, 32, 33, 33, 33, 34, 34,
    34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 40, 40, 40,
    41, 41, 41, 42, 42, 42, 43, 43, 43, 44, 44, 45, 45, 45, 46, 46, 47, 47, 47, 48,
    48, 49, 49, 49, 50, 50, 51, 51, 52, 52, 52, 53, 53, 54, 54, 55, 55, 56, 56, 57,
    57, 58, 58, 59, 59, 60, 60, 61, 61, 62, 62, 63, 63, 64, 64};

constexpr int kTopCarrier = 289;  // first carrier of the flat top
constexpr int16_t kTopWeight = 5120;

// Carriers 95..288 rise 38 dB over 194 carriers, straight in decibels:
// round(5120 10^(-38 (289 - c) / (194 * 20))), half away from zero; a test
// compares with <cmath>.
constexpr int16_t weightEntry(int c)
{
    if (c < 95) {
        return kLowWeights[c];
    }
    if (c >= kTopCarrier) {
        return kTopWeight;
    }
    const double v = 5120.0 * constmath::pow(10.0, -38.0 * (kTopCarrier - c) / (194.0 * 20.0));
    const auto r = static_cast<int32_t>(v);  // v > 0
    return wrap16(v - r >= 0.5 ? r + 1 : r);  // 29..5120, fits
}

constexpr uint32_t kPhaseMultiplier = OX_PHASE_MULTIPLIER;
constexpr uint32_t kPhaseIncrement = OX_PHASE_INCREMENT;

struct PhaseFactor {
    int32_t a;  // real part, Q15
    int32_t b;  // imaginary part, Q15
};

// One generator step and the first-quadrant factor it selects, with the
// signs of its parts taken from bits 16 and 17 of the new state.
inline PhaseFactor nextPhaseFactor(uint32_t *state)
{
    const uint32_t s = *state * kPhaseMultiplier + kPhaseIncrement;
    *state = s;
    const uint32_t i = (s >> OX_PHASE_INDEX_SHIFT) & (OX_PHASE_FACTORS - 1u);
    int32_t a = phaseReal_fxp[i];
    int32_t b = phaseImag_fxp[i];
    if ((s & (1u << OX_PHASE_REAL_SIGN_BIT)) != 0) {
        a = -a;
    }
    if ((s & (1u << OX_PHASE_IMAG_SIGN_BIT)) != 0) {
        b = -b;
    }
    return PhaseFactor{a, b};
}

// A scrambled carrier value (Q30: Q15 cell x Q15 factor) back to Q15, then
// scaled by the carrier weight w / 65536; each step keeps the low 16 bits.
inline int16_t applyWeight(int32_t v, int16_t w)
{
    const int16_t x = wrap16(shr32(v, 15));
    return wrap16(shr32(mul16(x, w), 16));
}

}  // namespace
}  // namespace ox

extern "C" {

constexpr int16_t weightVector_fxp[OX_CARRIERS] = {OX_TABLE_256(ox::weightEntry, 0), OX_TABLE_64(ox::weightEntry, 256),
                                           OX_TABLE_32(ox::weightEntry, 320), OX_TABLE_8(ox::weightEntry, 352),
                                           OX_TABLE_4(ox::weightEntry, 360), OX_TABLE_1(ox::weightEntry, 364)};

constexpr int16_t phaseReal_fxp[OX_PHASE_FACTORS] = OX_PHASE_REAL;
constexpr int16_t phaseImag_fxp[OX_PHASE_FACTORS] = OX_PHASE_IMAG;

cplx32 randomizePhase_fxp(int re, int im, int symbol, int carrier, uint32_t *state)
{
    (void)symbol;
    (void)carrier;
    if (state == nullptr) {
        return cplx32{0, 0};
    }
    const ox::PhaseFactor f = ox::nextPhaseFactor(state);
    return cplx32{ox::sub32(ox::mul32(re, f.a), ox::mul32(im, f.b)),
                  ox::add32(ox::mul32(im, f.a), ox::mul32(re, f.b))};
}

void derandomizePhase_fxp(int32_t *re, int32_t *im, int symbol, int carrier, uint32_t *state)
{
    (void)symbol;
    (void)carrier;
    if (re == nullptr || im == nullptr || state == nullptr) {
        return;
    }
    const ox::PhaseFactor f = ox::nextPhaseFactor(state);
    const int32_t r = *re;
    const int32_t i = *im;
    *re = ox::add32(ox::mul32(f.a, r), ox::mul32(f.b, i));
    *im = ox::sub32(ox::mul32(f.a, i), ox::mul32(f.b, r));
}

int modulateOfdm_fxp(cmat16 *grid, vec16 *out)
{
    if (grid == nullptr || out == nullptr) {
        return 0;
    }
    if (grid->data == nullptr || grid->rows != ox::kSymbols || grid->cols != ox::kCarriers ||
        grid->count < ox::kSymbols * ox::kCarriers) {
        ox::debugLog("modulateOfdm_fxp: grid is %dx%d, needs %dx%d\n", grid->rows, grid->cols, ox::kSymbols,
                     ox::kCarriers);
        return 0;
    }
    if (out->data == nullptr || out->length < ox::kFrameLength) {
        ox::debugLog("modulateOfdm_fxp: output holds %d samples, needs %d\n", out->length, ox::kFrameLength);
        return 0;
    }
    // The phase state runs on through the frame: carrier c of symbol i uses
    // generator step 365 i + c + 1 after the seed.
    uint32_t state = OX_PHASE_SEED;
    for (int i = 0; i < ox::kSymbols; ++i) {
        ox::modulateSymbolInto(grid, i, &state, out->data + i * ox::kSymbolLength);
    }
    return 0;
}

int modulateFrame_fxp(const bvec *chunk, const bvec *header, vec16 *out)
{
    if (chunk == nullptr || header == nullptr || out == nullptr) {
        return 0;
    }
    if (chunk->data == nullptr || chunk->length < OX_CHUNK_BITS) {
        ox::debugLog("modulateFrame_fxp: chunk holds %d bits, needs %d\n", chunk->length, OX_CHUNK_BITS);
        return 0;
    }
    if (header->data == nullptr || header->length < OX_HEADER_BITS) {
        ox::debugLog("modulateFrame_fxp: header holds %d bits, needs %d\n", header->length, OX_HEADER_BITS);
        return 0;
    }
    if (out->data == nullptr || out->length < ox::kFrameLength) {
        ox::debugLog("modulateFrame_fxp: output holds %d samples, needs %d\n", out->length, ox::kFrameLength);
        return 0;
    }
    // No grid: each symbol's cells are filled from the bit pool as it is
    // modulated, so the frame needs no heap and cannot fail.
    ox::modulateRows(chunk->data, header->data, out->data, [](cmat16 *row, uint32_t *state, int, int16_t *symbol) {
        ox::modulateSymbolInto(row, 0, state, symbol);
    });
    return 0;
}

}  // extern "C"

namespace ox {

namespace {

// Scrambling and weighting of carriers `from` .. 364 of a symbol, the results
// also on bins 144 + c of spectrum512 when Place is set.
template <bool Place>
void scrambleAndWeightFrom(cmat16 *grid, int symbol, int from, uint32_t *phaseState, const int16_t *weights,
                           int weightStride, cplx16 *spectrum512)
{
    const int rows = grid->rows;
    cplx16 *cell = grid->data + symbol + from * rows;
    for (int c = from; c < kCarriers; ++c, cell += rows) {
        const PhaseFactor f = nextPhaseFactor(phaseState);
        const int32_t re = cell->re;
        const int32_t im = cell->im;
        // Q15 x Q15 -> Q30. Grid values are 16-bit, so these products and
        // sums fit 32 bits; the wrapping helpers keep that true for any
        // factor table.
        const int32_t r = sub32(mul32(re, f.a), mul32(im, f.b));
        const int32_t i = add32(mul32(im, f.a), mul32(re, f.b));
        const int16_t w = weights[c * weightStride];
        const cplx16 v{applyWeight(r, w), applyWeight(i, w)};
        *cell = v;
        if constexpr (Place) {
            spectrum512[kFirstBin + c] = v;
        }
    }
}

// scrambleAndWeightSymbol, and with spectrum512 also placeCarriers.
void scrambleWeightAndPlace(cmat16 *grid, int symbol, uint32_t *phaseState, const int16_t *weights, int weightStride,
                            cplx16 *spectrum512)
{
    int from = 0;
#if defined(OX_KERNELS_AVX2)
    if (cpu::active() == cpu::Path::Avx2) {
        from = kCarriers / 8 * 8;
        avx2::scrambleAndWeight(grid, symbol, from, phaseState, weights, weightStride, spectrum512);
    }
#endif
#if defined(OX_KERNELS_NEON)
    if (cpu::active() == cpu::Path::Neon) {
        from = kCarriers / 4 * 4;
        neon::scrambleAndWeight(grid, symbol, from, phaseState, weights, weightStride, spectrum512);
    }
#endif
    if (spectrum512 != nullptr) {
        scrambleAndWeightFrom<true>(grid, symbol, from, phaseState, weights, weightStride, spectrum512);
    } else {
        scrambleAndWeightFrom<false>(grid, symbol, from, phaseState, weights, weightStride, nullptr);
    }
}

}  // namespace

void scrambleAndWeightSymbol(cmat16 *grid, int symbol, uint32_t *phaseState, const int16_t *weights,
                             int weightStride)
{
    scrambleWeightAndPlace(grid, symbol, phaseState, weights, weightStride, nullptr);
}

void placeCarriers(const cmat16 *grid, int symbol, cplx16 *spectrum512)
{
    for (int k = 0; k < kFirstBin; ++k) {
        spectrum512[k] = cplx16{0, 0};
    }
    const int rows = grid->rows;
    const cplx16 *cell = grid->data + symbol;
    for (int c = 0; c < kCarriers; ++c, cell += rows) {
        spectrum512[kFirstBin + c] = *cell;
    }
    for (int k = kFirstBin + kCarriers; k < kHalfSpectrum; ++k) {
        spectrum512[k] = cplx16{0, 0};
    }
}

void layoutSymbol(const int16_t *body1024, int16_t *out1266)
{
    for (int n = 0; n < kPrefix; ++n) {
        out1266[n] = body1024[kFftSize - kPrefix + n];
    }
    for (int n = 0; n < kFftSize; ++n) {
        out1266[kPrefix + n] = body1024[n];
    }
    for (int n = 0; n < kPrefix; ++n) {
        out1266[kPrefix + kFftSize + n] = body1024[n];
    }
}

void modulateSymbolInto(cmat16 *grid, int symbol, uint32_t *phaseState, int16_t *out1266)
{
    // The spectrum on the stack (2 KB), nothing allocated per symbol.
    cplx16 spectrum[kHalfSpectrum];
    // placeCarriers: the bins around the carriers are zero, the carriers
    // are written as they are scrambled.
    for (int k = 0; k < kFirstBin; ++k) {
        spectrum[k] = cplx16{0, 0};
    }
    for (int k = kFirstBin + kCarriers; k < kHalfSpectrum; ++k) {
        spectrum[k] = cplx16{0, 0};
    }
    scrambleWeightAndPlace(grid, symbol, phaseState, weightVector_fxp, 1, spectrum);
    // layoutSymbol with the body transformed in its place: the prefix is
    // the body's last 121 samples, the suffix its first 121.
    int16_t *body = out1266 + kPrefix;
    ifftHalfSpectrum(spectrum, body);
    for (int n = 0; n < kPrefix; ++n) {
        out1266[n] = body[kFftSize - kPrefix + n];
        out1266[kPrefix + kFftSize + n] = body[n];
    }
}

}  // namespace ox
