// The carrier mask of a frame: for each OFDM symbol, the music under its
// body is analysed, run through the psychoacoustic model, and each carrier
// gets the masking threshold at its line plus a share of the music's own
// amplitude there.
#include <cstdint>
#include <numbers>

#include "ox/modem.h"
#include "ox/psycho.h"
#include "psycho/dbmath.h"
#include "psycho/model.h"
#include "support/constmath.h"
#include "support/fixed.h"
#include "support/log.h"
#include "support/table.h"

namespace ox::psycho {
namespace {

constexpr int kLines = OX_PSYCHO_LINES;
constexpr int kSymbols = OX_SYMBOLS_PER_FRAME;
constexpr int kCarriers = OX_CARRIERS;
constexpr int kFirstBin = OX_FIRST_BIN;
constexpr int kBlock = OX_FFT_SIZE;
constexpr int kSymbolLength = OX_SYMBOL_LENGTH;
// The analysis starts 32 samples into the symbol's body (after its prefix).
constexpr int kAnalysisStart = OX_PREFIX_LENGTH + 32;
constexpr int kShareRows = 6;

// min(32767, round(32768 0.5 (1 - cos(2 pi n / 1023)))), the Hann window.
// A test checks it with <cmath>.
constexpr int16_t windowEntry(int n)
{
    const double v = 32768.0 * 0.5 * (1.0 - constmath::cos(2.0 * std::numbers::pi * n / 1023.0));
    const auto r = static_cast<int32_t>(v + 0.5);
    return static_cast<int16_t>(r > 32767 ? 32767 : r);
}

// The music share rows, Q20, rising from 0 to 820555 (0.7825). Each row is
// the straight line (rounded down) through its knots: 0 up to the line
// before its first positive line, the listed values at lines 144, 200, ...,
// 450, and 820555 from the line where it reaches it. Knots past that line
// are already 820555 and are left out.
constexpr int32_t kShareTop = 820555;
struct Knot {
    int line;
    int32_t value;
};
constexpr int kKnotLines[7] = {144, 200, 250, 300, 350, 400, 450};
constexpr int kFirstPositive[kShareRows] = {45, 37, 20, 8, 5, 1};
constexpr int kReachesTop[kShareRows] = {495, 491, 474, 453, 447, 424};
constexpr int32_t kKnotValues[kShareRows][7] = {
    {4952, 50656, 191840, 437083, 674660, 794626, 819535},
    {15917, 115596, 326684, 579782, 750008, 810872, 820245},
    {52276, 226089, 472767, 687672, 792867, 818337, 820529},
    {117971, 372675, 623019, 769488, 814256, 820313, 820554},
    {235004, 513651, 706466, 795028, 817740, 820455, 820555},
    {377947, 639668, 770595, 812960, 820053, 820546, 820555},
};

constexpr int32_t shareEntry(int row, int k)
{
    const int zeroLine = kFirstPositive[row] - 1;
    const int top = kReachesTop[row];
    if (k <= zeroLine) {
        return 0;
    }
    if (k >= top) {
        return kShareTop;
    }
    Knot lo{zeroLine, 0};
    for (int i = 0; i < 7; ++i) {
        const Knot next{kKnotLines[i], kKnotValues[row][i]};
        if (next.line >= top) {
            break;
        }
        if (k <= next.line) {
            return static_cast<int32_t>(lo.value + int64_t{next.value - lo.value} * (k - lo.line) /
                                                       (next.line - lo.line));
        }
        lo = next;
    }
    return static_cast<int32_t>(lo.value + int64_t{kShareTop - lo.value} * (k - lo.line) / (top - lo.line));
}
constexpr int32_t share0(int k) { return shareEntry(0, k); }
constexpr int32_t share1(int k) { return shareEntry(1, k); }
constexpr int32_t share2(int k) { return shareEntry(2, k); }
constexpr int32_t share3(int k) { return shareEntry(3, k); }
constexpr int32_t share4(int k) { return shareEntry(4, k); }
constexpr int32_t share5(int k) { return shareEntry(5, k); }

constexpr int32_t kSilence = dbQ20(-200);       // the level of a line without power
constexpr int32_t kPeakStart = dbQ20(-300);     // below every line's level
constexpr int32_t kSilentBlock = dbQ20(-96);    // a block whose peak lies below counts as silence
constexpr int32_t kNormalisedPeak = dbQ20(15);  // the loudest line after normalisation
// The music's amplitude times its share is shifted down by this, less the
// transform's scale.
constexpr int kShareShift = 12;

// The lines' powers re^2 + im^2 in 32 bits (2^31 for two parts of -32768
// wraps) and their levels; returns the highest level.
int32_t linePowers(const cplx16 *spectrum, int32_t *power, int32_t *level)
{
    for (int k = 0; k < kLines; ++k) {
        power[k] = ox::add32(ox::mul16(spectrum[k].re, spectrum[k].re), ox::mul16(spectrum[k].im, spectrum[k].im));
    }
    return lineLevels(power, level, kSilence, kPeakStart);
}

// The working buffers of one call, reused for every symbol.
struct Work {
    alignas(32) int32_t power[kLines];
    alignas(32) int32_t level[kLines];
    alignas(32) int32_t maskValues[kLines];
    int32_t tonalLevels[kLines];
    int32_t noiseLevels[OX_PSYCHO_BANDS];
    uint8_t flags[kLines];
    int16_t block[kBlock];
    cplx16 spectrum[kLines];
};

}  // namespace
}  // namespace ox::psycho

extern "C" {

constexpr int16_t analysisWindow[OX_FFT_SIZE] = {OX_TABLE_1024(ox::psycho::windowEntry, 0)};

const int32_t musicShare[ox::psycho::kShareRows][OX_PSYCHO_LINES] = {
    {OX_TABLE_512(ox::psycho::share0, 0)}, {OX_TABLE_512(ox::psycho::share1, 0)},
    {OX_TABLE_512(ox::psycho::share2, 0)}, {OX_TABLE_512(ox::psycho::share3, 0)},
    {OX_TABLE_512(ox::psycho::share4, 0)}, {OX_TABLE_512(ox::psycho::share5, 0)}};

void calculateGlobalMask_fxp(PsychoParams *params)
{
    using namespace ox::psycho;
    if (params == nullptr || params->music == nullptr) {
        return;
    }
    mat16 *mask = params->mask;
    const int last = params->lastSymbol;
    const int level = params->level;
    if (mask == nullptr || mask->data == nullptr || mask->rows < last + 1 || mask->cols < kCarriers || last < 0 ||
        last >= kSymbols || level < 0 || level > OX_PSYCHO_MAX_LEVEL) {
        ox::debugLog("calculateGlobalMask_fxp: needs a mask of %d x %d rows, symbols 0..34 and level 0..7; "
                     "got symbol %d, level %d\n",
                     last + 1, kCarriers, last, level);
        return;
    }
    // The working buffers (about 14 KB) live on the stack, once per call:
    // the mask of a frame cannot fail for want of memory, so a masked frame
    // never goes out with a stale mask.
    Work workSpace;
    Work *work = &workSpace;
    const int32_t levelOffset = ox::mul32(3 * level - 15, kDb);  // the level step, (3 level - 15) dB
    const int32_t *quietTerms = levelQuietTerms(level);
    const int shareRow = level < kShareRows - 1 ? level : kShareRows - 1;
    for (int i = 0; i <= last; ++i) {
        for (int k = 0; k < kLines; ++k) {
            work->maskValues[k] = 0;
            work->tonalLevels[k] = 0;
            work->flags[k] = OX_BIN_FREE;
        }
        for (int32_t &v : work->noiseLevels) {
            v = 0;
        }
        const int16_t *music = params->music + kSymbolLength * i + kAnalysisStart;
        for (int n = 0; n < kBlock; ++n) {
            work->block[n] = ox::wrap16(ox::mulQ15(music[n], analysisWindow[n]));  // Q15 x Q15 -> Q15
        }
        vec16 block{work->block, kBlock};
        cvec16 spectrum{work->spectrum, kLines};
        int s = QuorFft_fft_fxp_new(&block, &spectrum);

        const int32_t peak = linePowers(work->spectrum, work->power, work->level);
        int sigma;
        if (peak < kSilentBlock) {
            for (int32_t &v : work->maskValues) {
                v = 1;
            }
            sigma = kShareShift;
            s = 0;
        } else {
            sigma = kShareShift - s;
        }
        const int32_t offset = kNormalisedPeak - peak;
        for (int32_t &x : work->level) {
            x = ox::add32(x, offset);
        }
        find_tonal_components(work->level, work->power, work->flags, kLines, work->tonalLevels, quietThreshold,
                              barkRate, offset);
        find_non_tonal_components(work->power, work->flags, kLines, work->noiseLevels, bandEdges,
                                  OX_PSYCHO_BANDS, quietThreshold, barkRate, offset);
        // global_masking_threshold with the level step's quiet terms from their table.
        maskingThreshold(work->maskValues, work->level, work->flags, kLines, work->tonalLevels, work->noiseLevels,
                         barkRate, peak, s < 0 ? 0 : (s > 10 ? 10 : s), levelOffset, quietTerms);

        const int32_t *share = musicShare[shareRow];
        for (int c = 0; c < kCarriers; ++c) {
            const int b = c + kFirstBin;
            // Q20 threshold -> Q10, plus the music's amplitude times its
            // share (Q20 -> Q9), undone from the transform's scale; halved.
            int32_t v = ox::add32(ox::shr32(work->maskValues[b], 10),
                                  ox::shr32(ox::mul32(integerRoot(work->power[b]), ox::shr32(share[b], 11)), sigma));
            v = ox::shr32(v, 1);
            mask->data[i + c * mask->rows] = v < 0 ? int16_t{0} : ox::sat16(v);
        }
    }
}

}  // extern "C"
