// Fixed-point radix-2 inverse transform with data-dependent halving, the
// shared sine table, and the half-spectrum wrapper of the modulator.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "modem/ofdm_internal.h"
#include "ox/modem.h"
#include "support/bitops.h"
#include "support/fixed.h"
#include "support/log.h"

namespace ox {
namespace {

constexpr int kSineLength = 6144;  // three quarters of a period
constexpr int kQuarter = 2048;     // cos(x) = Sinewave[i + 2048]
constexpr int kMaxLog2 = 13;       // the table's resolution, 8192 per period

// round(32768 sin(2 pi i / 8192)), half away from zero, clamped to 16 bits.
// GCC folds std::sin in constant evaluation; a test checks every entry
// against the run-time <cmath> value.
constexpr int16_t sineEntry(int i)
{
    const double v = 32768.0 * std::sin(2.0 * std::numbers::pi * i / 8192.0);
    const double a = v < 0 ? -v : v;
    auto r = static_cast<int32_t>(a);  // exact truncation, |v| <= 32768
    if (a - r >= 0.5) {
        ++r;
    }
    return sat16(v < 0 ? -r : r);
}

// Bit reversal of i over m bits (m <= 16), a byte at a time.
constexpr uint8_t reverseByte(int b) { return reverseBits(static_cast<uint8_t>(b)); }

constexpr uint8_t kReversedBytes[256] = {OX_TABLE_256(reverseByte, 0)};

inline int bitReverse(int i, int m)
{
    const int r16 = (kReversedBytes[i & 255] << 8) | kReversedBytes[(i >> 8) & 255];
    return r16 >> (16 - m);
}

// True when some value has a magnitude above 16383, so that the coming
// stage must halve. Scans everything without stopping early, which gives the same
// answer and lets the compiler vectorise the scan.
bool needsHalving(const int16_t *fr, const int16_t *fi, int n)
{
    int any = 0;
    for (int i = 0; i < n; ++i) {
        any |= static_cast<uint16_t>(fr[i] + 16383) > 32766 ? 1 : 0;
        any |= static_cast<uint16_t>(fi[i] + 16383) > 32766 ? 1 : 0;
    }
    return any != 0;
}

// Twiddles of every stage, read from the sine table once at compile time:
// the stage of half span l (1, 2, 4, ...) finds its l cosines and sines,
// Sinewave[q 2^k + 2048] and Sinewave[q 2^k] with l 2^k = 4096, at entries
// l - 1 .. 2l - 2 of these tables.
constexpr int stageTableIndex(int j, bool cosine)
{
    int l = 1;
    int k = kMaxLog2 - 1;
    while (2 * l - 1 <= j) {
        l <<= 1;
        --k;
    }
    const int t = (j - (l - 1)) << (k < 0 ? 0 : k);
    return cosine ? t + kQuarter : t;
}
constexpr int16_t stageCos(int j) { return sineEntry(stageTableIndex(j, true)); }
constexpr int16_t stageSin(int j) { return sineEntry(stageTableIndex(j, false)); }

constexpr int kStageTableLength = (1 << (kMaxLog2 - 1)) * 2 - 1;  // 8191
constexpr int16_t kStageCos[8192] = {OX_TABLE_2048(stageCos, 0), OX_TABLE_2048(stageCos, 2048),
                                     OX_TABLE_2048(stageCos, 4096), OX_TABLE_2048(stageCos, 6144)};
constexpr int16_t kStageSin[8192] = {OX_TABLE_2048(stageSin, 0), OX_TABLE_2048(stageSin, 2048),
                                     OX_TABLE_2048(stageSin, 4096), OX_TABLE_2048(stageSin, 6144)};
static_assert(kStageTableLength < 8192);
static_assert(stageTableIndex(kStageTableLength - 1, true) < kSineLength);

// One butterfly: the pair (x, y) with the twiddle (wr, wi), already halved
// when h = 1; all values Q15. Each product of two 16-bit values fits 32 bits,
// and so do the sum and the difference of two (|cos| + |sin| <= sqrt 2, and
// the table never holds -32768 in both parts), so the 32-bit sums are exact
// here; the stores keep the low 16 bits. The twiddles travel as 32-bit
// values: as 16-bit ones GCC vectorises the short stages differently.
inline void butterfly(int16_t &xr, int16_t &xi, int16_t &yr, int16_t &yi, int32_t wr, int32_t wi, int h)
{
    // t = w y: Q15 x Q15 -> Q30 products, their sum truncated to Q15.
    const int32_t tr = shr32(sub32(mul32(wr, yr), mul32(wi, yi)), 15);
    const int32_t ti = shr32(add32(mul32(wr, yi), mul32(wi, yr)), 15);
    // x / 2^h, Q15.
    const int32_t qr = shr32(xr, h);
    const int32_t qi = shr32(xi, h);
    yr = wrap16(sub32(qr, tr));
    yi = wrap16(sub32(qi, ti));
    xr = wrap16(add32(qr, tr));
    xi = wrap16(add32(qi, ti));
}

// The l butterflies of one block: pairs (q, q + l) with twiddle q.
void butterflies(int16_t *__restrict fr, int16_t *__restrict fi, const int16_t *__restrict twr,
                 const int16_t *__restrict twi, int l, int h)
{
    int16_t *__restrict pr = fr + l;
    int16_t *__restrict pi = fi + l;
    for (int q = 0; q < l; ++q) {
        butterfly(fr[q], fi[q], pr[q], pi[q], shr32(twr[q], h), shr32(twi[q], h), h);
    }
}

// Stages with short blocks (half span L = 1, 2, 4): the block loop outside,
// the L offsets unrolled inside.
template <int L>
void shortBlocks(int16_t *__restrict fr, int16_t *__restrict fi, int n, int h)
{
    int32_t wr[L];
    int32_t wi[L];
    for (int q = 0; q < L; ++q) {
        wr[q] = shr32(kStageCos[L - 1 + q], h);
        wi[q] = shr32(kStageSin[L - 1 + q], h);
    }
    for (int base = 0; base < n; base += 2 * L) {
        for (int q = 0; q < L; ++q) {
            butterfly(fr[base + q], fi[base + q], fr[base + L + q], fi[base + L + q], wr[q], wi[q], h);
        }
    }
}

}  // namespace
}  // namespace ox

extern "C" {

constexpr int16_t Sinewave[6144] = {OX_TABLE_2048(ox::sineEntry, 0), OX_TABLE_2048(ox::sineEntry, 2048),
                                    OX_TABLE_2048(ox::sineEntry, 4096)};

}  // extern "C"

namespace ox {
namespace {

// The butterfly stages of the kernel, on data already in bit-reversed order;
// returns s, the number of stages that halved.
int runStages(int16_t *fr, int16_t *fi, int m)
{
    const int n = 1 << m;
    // The butterflies of one stage touch disjoint pairs, so they may run in
    // any order: block by block, with the offsets q contiguous, so that the
    // inner loop runs over adjacent samples and stage twiddles.
    int s = 0;
    for (int l = 1; l < n; l <<= 1) {
        const int h = needsHalving(fr, fi, n) ? 1 : 0;
        s += h;
        if (l == 1) {
            shortBlocks<1>(fr, fi, n, h);
        } else if (l == 2) {
            shortBlocks<2>(fr, fi, n, h);
        } else if (l == 4) {
            shortBlocks<4>(fr, fi, n, h);
        } else {
            for (int base = 0; base < n; base += 2 * l) {
                butterflies(fr + base, fi + base, kStageCos + l - 1, kStageSin + l - 1, l, h);
            }
        }
    }
    return s;
}

}  // namespace
}  // namespace ox

extern "C" {

int fix_ifft(int16_t *fr, int16_t *fi, int m)
{
    if (fr == nullptr || fi == nullptr || m < 1 || m > ox::kMaxLog2) {
        return 0;
    }
    const int n = 1 << m;

    // Bit reversal: swap every i with its m-bit reverse.
    for (int i = 1; i < n; ++i) {
        const int r = ox::bitReverse(i, m);
        if (r > i) {
            const int16_t tr = fr[i];
            fr[i] = fr[r];
            fr[r] = tr;
            const int16_t ti = fi[i];
            fi[i] = fi[r];
            fi[r] = ti;
        }
    }
    return ox::runStages(fr, fi, m);
}

int QuorFft_ifft_fxp(const cvec16 *spectrum, vec16 *out)
{
    if (spectrum == nullptr || out == nullptr) {
        return 0;
    }
    if (spectrum->data == nullptr || spectrum->length < ox::kHalfSpectrum) {
        ox::debugLog("QuorFft_ifft_fxp: spectrum holds %d values, needs %d\n", spectrum->length, ox::kHalfSpectrum);
        return 0;
    }
    if (out->data == nullptr || out->length < ox::kFftSize) {
        ox::debugLog("QuorFft_ifft_fxp: output holds %d samples, needs %d\n", out->length, ox::kFftSize);
        return 0;
    }
    ox::ifftHalfSpectrum(spectrum->data, out->data);
    return 0;
}

}  // extern "C"

namespace ox {

int ifftHalfSpectrumRaw(const cplx16 *spectrum512, int16_t *b1024)
{
    // The exchange of real and imaginary parts turns the kernel's positive
    // exponent into a negative one for the real part that is kept. The
    // inputs are loaded in bit-reversed order, which is fix_ifft's first
    // step, so only its stages remain.
    constexpr int m = 10;
    int16_t a[kFftSize];
    for (int k = 0; k < kHalfSpectrum; ++k) {
        const int r = bitReverse(k, m);
        a[r] = spectrum512[k].im;
        b1024[r] = spectrum512[k].re;
    }
    for (int k = kHalfSpectrum; k < kFftSize; ++k) {
        const int r = bitReverse(k, m);
        a[r] = 0;
        b1024[r] = 0;
    }
    return runStages(a, b1024, m);
}

void ifftHalfSpectrum(const cplx16 *spectrum512, int16_t *out1024)
{
    // The kernel left the sum divided by 2^s; scaling by 2^(s - 2) gives the
    // sum / 4 (Q15), wrapping when it does not fit 16 bits.
    const int e = ifftHalfSpectrumRaw(spectrum512, out1024) - 2;
    if (e >= 0) {
        for (int n = 0; n < kFftSize; ++n) {
            out1024[n] = wrap16(shl32(out1024[n], e));
        }
    } else {
        for (int n = 0; n < kFftSize; ++n) {
            out1024[n] = shr16(out1024[n], -e);
        }
    }
}

}  // namespace ox
