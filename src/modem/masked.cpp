// Masked modulation and music mixing: the modulators whose carrier weights
// come from a mask instead of weightVector_fxp, the transform with a
// saturating final shift, the music filters and the mixer.
#include <cstdint>

#include "modem/ofdm_internal.h"
#include "modem/ofdm_kernels.h"
#include "ox/modem.h"
#include "support/fixed.h"
#include "support/log.h"

namespace ox {
namespace {

// Taps 0..14 of the six music filters as the masked mode lists them; every
// row is symmetric, tap 28 - j equals tap j.
constexpr int16_t kMusicFilterHalf[OX_MUSIC_FILTER_ROWS][15] = {
    {655, -216, -394, 865, 60, -1111, 487, 661, -1515, 216, 2564, -1888, -2901, 9675, 19111},
    {634, -178, -328, 921, 68, -1172, 387, 586, -1511, 304, 2688, -1799, -2912, 9552, 18940},
    {517, 30, 65, 1257, 105, -1519, -184, 143, -1511, 793, 3429, -1215, -2918, 8801, 17838},
    {185, -104, 917, 1857, -156, -1883, -794, -822, -1624, 1722, 4339, -306, -2193, 7805, 15541},
    {199, -111, 1066, 1824, -277, -1904, -1068, -1281, -1610, 2146, 4730, 268, -1655, 7276, 14216},
    {407, -407, 590, 1268, -478, -1618, -898, -1395, -1536, 2365, 4878, 724, -1083, 6933, 13154},
};

constexpr int16_t musicTap(int row, int j) { return kMusicFilterHalf[row][j <= 14 ? j : 28 - j]; }
constexpr int16_t tap0(int j) { return musicTap(0, j); }
constexpr int16_t tap1(int j) { return musicTap(1, j); }
constexpr int16_t tap2(int j) { return musicTap(2, j); }
constexpr int16_t tap3(int j) { return musicTap(3, j); }
constexpr int16_t tap4(int j) { return musicTap(4, j); }
constexpr int16_t tap5(int j) { return musicTap(5, j); }

#define OX_MUSIC_ROW(f) {OX_TABLE_16(f, 0), OX_TABLE_8(f, 16), OX_TABLE_4(f, 24), OX_TABLE_1(f, 28)}

constexpr int kMusicFilterShift = 16;
constexpr int32_t kVolumeStep = 6553;  // volume 10 gives 65530, almost 1.0 in Q16

// Q15 x 2^e, saturated to 16 bits, for 0 <= e <= 10 (the kernel halves at
// most ten times), so the 32-bit shift never loses a bit.
inline int16_t saturatingShiftLeft(int16_t x, int e) { return sat16(shl32(x, e)); }

// The masked transform on raw arrays.
void psychoIfft(const cplx16 *spectrum512, int16_t *out1024)
{
    const int e = ifftHalfSpectrumRaw(spectrum512, out1024) - 2;
    if (e >= 0) {
        for (int n = 0; n < kFftSize; ++n) {
            out1024[n] = saturatingShiftLeft(out1024[n], e);
        }
    } else {
        for (int n = 0; n < kFftSize; ++n) {
            out1024[n] = shr16(out1024[n], -e);
        }
    }
}

// One masked symbol: row `symbol` of the grid scrambled and weighted by
// mask row `maskRow`, transformed and laid out at out1266.
void modulateMaskedSymbol(cmat16 *grid, int symbol, uint32_t *phaseState, const mat16 *mask, int maskRow,
                          int16_t *out1266)
{
    cplx16 spectrum[kHalfSpectrum];
    int16_t body[kFftSize];
    scrambleAndWeightSymbol(grid, symbol, phaseState, mask->data + maskRow, mask->rows);
    placeCarriers(grid, symbol, spectrum);
    psychoIfft(spectrum, body);
    layoutSymbol(body, out1266);
}

bool gridOk(const cmat16 *grid)
{
    return grid->data != nullptr && grid->rows == kSymbols && grid->cols == kCarriers;
}

bool maskOk(const mat16 *mask, int rows)
{
    return mask != nullptr && mask->data != nullptr && mask->rows >= rows && mask->cols >= kCarriers;
}

}  // namespace
}  // namespace ox

extern "C" {

const int16_t musicFilterCoef[OX_MUSIC_FILTER_ROWS][OX_MUSIC_FILTER_TAPS] = {
    OX_MUSIC_ROW(ox::tap0), OX_MUSIC_ROW(ox::tap1), OX_MUSIC_ROW(ox::tap2),
    OX_MUSIC_ROW(ox::tap3), OX_MUSIC_ROW(ox::tap4), OX_MUSIC_ROW(ox::tap5)};

void Psycho_ifft_fxp(const cvec16 *spectrum, vec16 *out)
{
    if (spectrum == nullptr || out == nullptr) {
        return;
    }
    if (spectrum->data == nullptr || spectrum->length < ox::kHalfSpectrum || out->data == nullptr ||
        out->length < ox::kFftSize) {
        ox::debugLog("Psycho_ifft_fxp: %d bins into %d samples, needs %d into %d\n", spectrum->length, out->length,
                     ox::kHalfSpectrum, ox::kFftSize);
        return;
    }
    ox::psychoIfft(spectrum->data, out->data);
}

void modulateOfdmWithMask_fxp(cmat16 *grid, vec16 *out, const mat16 *mask)
{
    if (grid == nullptr || out == nullptr) {
        return;
    }
    if (!ox::gridOk(grid) || !ox::maskOk(mask, ox::kSymbols) || out->data == nullptr ||
        out->length < ox::kFrameLength) {
        ox::debugLog("modulateOfdmWithMask_fxp: needs a 35 x 365 grid and mask and 44310 samples\n");
        return;
    }
    uint32_t state = OX_PHASE_SEED;
    for (int i = 0; i < ox::kSymbols; ++i) {
        ox::modulateMaskedSymbol(grid, i, &state, mask, i, out->data + i * ox::kSymbolLength);
    }
}

void modulateSymbolOfdmWithMask_fxp(cmat16 *grid, int symbol, vec16 *out, const mat16 *mask)
{
    if (grid == nullptr || out == nullptr) {
        return;
    }
    if (!ox::gridOk(grid) || symbol < 0 || symbol >= ox::kSymbols || !ox::maskOk(mask, 1) ||
        out->data == nullptr || out->length < ox::kSymbolLength) {
        ox::debugLog("modulateSymbolOfdmWithMask_fxp: symbol %d refused\n", symbol);
        return;
    }
    // The caller computes the mask of this one symbol into row 0.
    uint32_t state = OX_PHASE_SEED;
    ox::modulateMaskedSymbol(grid, symbol, &state, mask, 0, out->data);
}

int modulateFrameWithMask_fxp(const bvec *chunk, const bvec *header, vec16 *out, const mat16 *mask, int flag)
{
    (void)flag;
    if (chunk == nullptr || header == nullptr || out == nullptr) {
        return 0;
    }
    if (chunk->data == nullptr || chunk->length < OX_CHUNK_BITS || header->data == nullptr ||
        header->length < OX_HEADER_BITS || out->data == nullptr || out->length < ox::kFrameLength ||
        !ox::maskOk(mask, ox::kSymbols)) {
        ox::debugLog("modulateFrameWithMask_fxp: needs 14207 chunk bits, 1280 header bits, a 35 x 365 mask "
                     "and 44310 samples\n");
        return 0;
    }
    // One symbol's cells at a time from the bit pool: no grid, no heap.
    ox::modulateRows(chunk->data, header->data, out->data,
                     [mask](cmat16 *row, uint32_t *state, int i, int16_t *symbol) {
                         ox::modulateMaskedSymbol(row, 0, state, mask, i, symbol);
                     });
    return 0;
}

void firWav_fxp(const int16_t *in, vec16 *out, int count, int taps, const int16_t *coef, int16_t *state)
{
    if (in == nullptr || out == nullptr || coef == nullptr || state == nullptr) {
        return;
    }
    // A view of the input samples; the filter only reads it.
    const vec16 view{const_cast<int16_t *>(in), count};
    firFloatVector_fxp(&view, out, count, taps, coef, state, ox::kMusicFilterShift);
}

void mixMusic(const MixJob *job)
{
    if (job == nullptr || job->signal == nullptr) {
        return;
    }
    const int32_t n = static_cast<int32_t>(job->sampleCount);
    // Without a delay line the music filter cannot run as it does from call
    // to call; rather than mix a differently filtered music, the signal stays
    // as it is.
    if (job->music == nullptr || job->level < 0 || job->level > 7 || n <= 0 || job->filterState == nullptr) {
        return;
    }
    vec16 *signal = job->signal;
    if (signal->data == nullptr || signal->length < n) {
        ox::debugLog("mixMusic: %d samples asked of a signal of %d\n", n, signal->length);
        return;
    }
    // The music is filtered a block at a time into a stack buffer (the
    // delay line carries it across blocks exactly as across calls), so the
    // mixer needs no heap and cannot fail half way.
    constexpr int32_t kBlock = 2048;
    int16_t filteredBlock[kBlock];
    vec16 filtered{filteredBlock, kBlock};
    const int row = job->level < 5 ? job->level : 5;
    const int32_t g = ox::mul32(job->volume, ox::kVolumeStep);  // Q16 gain
    int16_t *y = signal->data;
    for (int32_t start = 0; start < n; start += kBlock) {
        const int32_t count = n - start < kBlock ? n - start : kBlock;
        firWav_fxp(job->music + start, &filtered, count, OX_MUSIC_FILTER_TAPS, musicFilterCoef[row], job->filterState);
        for (int32_t k = 0; k < count; ++k) {
            // Q15 + (Q15 x Q16) >> 16, clipped.
            y[start + k] = ox::sat16(ox::add32(y[start + k], ox::shr32(ox::mul32(filteredBlock[k], g), 16)));
        }
    }
}

int genAudioBlock(const AudioBlockJob *job)
{
    if (job == nullptr) {
        return 0;
    }
    // Nothing to copy from or into: nothing is written.
    if (job->out == nullptr || (job->copyCount > 0 && (job->source == nullptr || *job->source == nullptr))) {
        return 0;
    }
    const int16_t *src = job->copyCount > 0 ? *job->source : nullptr;
    for (uint32_t i = 0; i < job->copyCount; ++i) {
        job->out[i] = job->raw != 0 ? src[i] : ox::sat16(ox::shl32(src[i], 1));
    }
    for (uint32_t i = job->copyCount; i < job->totalCount; ++i) {
        job->out[i] = 0;
    }
    return static_cast<int>(job->copyCount);
}

void interpolateMask_fxp(void) {}

}  // extern "C"
