// Transmit FIR filter: a 65-tap linear-phase high-pass that halves the level
// in the carrier band, and the general 16-bit FIR routine it runs on.
//
// Every output is wrap16(shr32(acc, shift)), where acc is the add32 (32-bit
// wrap-around) sum of the mul16 products coef[j] x[...]: with Q15 samples
// and Q15 coefficients acc is Q30 and the output Q(30 - shift). The fast path
// below works block by block over a stack buffer holding the previous
// taps - 1 inputs followed by the block; it gives exactly the outputs and
// the final state of the plain delay-line loop (each 16 x 16 product fits
// 32 bits, and the sums are taken modulo 2^32 in add32 or packed form).
#include <cstdint>

#include "modem/fir_kernel.h"
#include "ox/modem.h"
#include "support/cpu.h"
#include "support/fixed.h"
#include "support/log.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

extern "C" {

// Q15 taps; the frame path runs them with shift 16, that is as coef / 65536,
// half the level of the Q15 filter. Listed table, coefficients 0..32; the
// rest mirror them (coef[64 - k] = coef[k]).
const int16_t txFilterCoef_fxp[OX_FIR_TAPS] = {
    -136, -302, -259, -22,  251,  362,   214,   -105,  -376,  -393,  -120, 272,  502,
    382,  -38,  -483, -621, -307, 287,   756,   724,   124,   -694,  -1151, -803, 296,
    1520, 1942, 854,  -1771, -5141, -7964, 23705, -7964, -5141, -1771, 854,  1942, 1520,
    296,  -803, -1151, -694, 124,  724,   756,   287,   -307,  -621,  -483,  -38,  382,
    502,  272,  -120, -393, -376, -105,  214,   362,   251,   -22,   -259,  -302, -136,
};

}  // extern "C"

namespace {

// Largest filter the block path takes (history and padded taps on the stack);
// longer filters run the plain delay line.
constexpr int kMaxBlockTaps = 256;
// Outputs per block.
constexpr int kBlock = 256;
// Taps are padded with zeros to a multiple of this (one packed load).
constexpr int kLane = 8;

constexpr int padTaps(int taps) { return (taps + kLane - 1) / kLane * kLane; }

// The plain delay-line form, one sample at a time.
void firDelayLine(const int16_t *in, int16_t *out, int count, int taps, const int16_t *coef, int16_t *state,
                  int shift)
{
    for (int i = 0; i < count; ++i) {
        const int16_t x = in[i];
        state[taps - 1] = x;
        int32_t acc = ox::mul16(x, coef[taps - 1]);
        for (int j = 0; j < taps - 1; ++j) {
            acc = ox::add32(acc, ox::mul16(coef[j], state[j]));
            state[j] = state[j + 1];
        }
        out[i] = ox::wrap16(ox::shr32(acc, shift));
    }
}

// out[k] = wrap16(shr32(add32-sum over j < tapsPadded of mul16(c[j], x[k + j]),
// shift)) for k < n, where c is zero past the real taps and x holds
// n + tapsPadded - 1 readable values.
#ifdef __SSE2__
// Lane i of the result (i = 0..3) is the add32 sum over l of
// add32(mul16(x[8l + 2i], c[8l + 2i]), mul16(x[8l + 2i + 1], c[8l + 2i + 1])):
// _mm_madd_epi16 forms the two exact mul16 products and their 32-bit
// wrap-around sum, _mm_add_epi32 is add32 per lane.
inline __m128i dotLanes(const int16_t *x, const __m128i *c, int lanes)
{
    __m128i acc = _mm_setzero_si128();
    for (int l = 0; l < lanes; ++l) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + l * kLane));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(v, c[l]));
    }
    return acc;
}

void firKernelPortable(const int16_t *x, const int16_t *c, int tapsPadded, int n, int16_t *out, int shift)
{
    const int lanes = tapsPadded / kLane;
    const auto *cv = reinterpret_cast<const __m128i *>(c);
    const __m128i sh = _mm_cvtsi32_si128(shift);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        // Four outputs at once; the lanes of a_i add up to the plain add32
        // sum of output k + i in any order, since add32 is modular.
        const __m128i a0 = dotLanes(x + k, cv, lanes);
        const __m128i a1 = dotLanes(x + k + 1, cv, lanes);
        const __m128i a2 = dotLanes(x + k + 2, cv, lanes);
        const __m128i a3 = dotLanes(x + k + 3, cv, lanes);
        // Transpose-and-add: lane i of s becomes the total of a_i.
        const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
        const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
        const __m128i s = _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
        // Lane i: shr32(s_i, shift).
        const __m128i y = _mm_sra_epi32(s, sh);
        // wrap16 of each lane: the low 16 bits (no saturation).
        alignas(16) int32_t lanesOut[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanesOut), y);
        out[k] = ox::wrap16(lanesOut[0]);
        out[k + 1] = ox::wrap16(lanesOut[1]);
        out[k + 2] = ox::wrap16(lanesOut[2]);
        out[k + 3] = ox::wrap16(lanesOut[3]);
    }
    for (; k < n; ++k) {
        const __m128i a = dotLanes(x + k, cv, lanes);
        const __m128i h = _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 3, 2)));
        const __m128i s = _mm_add_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1)));
        // Lane 0 of s holds the add32 total of the four lanes of a.
        out[k] = ox::wrap16(ox::shr32(_mm_cvtsi128_si32(s), shift));
    }
}
#else
// Portable form: tap-outer, output-inner, so the compiler can vectorise the
// inner loop (widening 16 x 16 multiplies, 32-bit wrap-around sums).
void firKernelPortable(const int16_t *x, const int16_t *c, int tapsPadded, int n, int16_t *out, int shift)
{
    int32_t acc[kBlock];
    for (int k = 0; k < n; ++k) {
        acc[k] = 0;
    }
    for (int j = 0; j < tapsPadded; ++j) {
        const int16_t cj = c[j];
        const int16_t *xj = x + j;
        for (int k = 0; k < n; ++k) {
            acc[k] = ox::add32(acc[k], ox::mul16(cj, xj[k]));
        }
    }
    for (int k = 0; k < n; ++k) {
        out[k] = ox::wrap16(ox::shr32(acc[k], shift));
    }
}
#endif

// The kernel of the active path; the portable one forms what a vectorised
// kernel leaves (the last outputs of a block).
void firKernel(const int16_t *x, const int16_t *c, int tapsPadded, int n, int16_t *out, int shift)
{
    int done = 0;
#if defined(OX_KERNELS_AVX2)
    if (ox::cpu::active() == ox::cpu::Path::Avx2) {
        done = ox::modem::firKernelAvx2(x, c, tapsPadded, n, out, shift);
    }
#endif
#if defined(OX_KERNELS_NEON)
    if (ox::cpu::active() == ox::cpu::Path::Neon) {
        done = ox::modem::firKernelNeon(x, c, tapsPadded, n, out, shift);
    }
#endif
    if (done < n) {
        firKernelPortable(x + done, c, tapsPadded, n - done, out + done, shift);
    }
}

// Block form over a stack buffer; in and out may be the same array. Leaves
// state[0 .. taps - 2] holding the last taps - 1 inputs; state[taps - 1] is
// the caller's business.
void firBlocks(const int16_t *in, int16_t *out, int count, int taps, const int16_t *coef, int16_t *state, int shift)
{
    const int hist = taps - 1;
    const int tapsPadded = padTaps(taps);
    alignas(16) int16_t c[kMaxBlockTaps + kLane];
    // The buffer holds hist previous inputs, then a block, then zeros that the
    // padded taps read (and multiply by zero).
    alignas(16) int16_t buf[kMaxBlockTaps + kBlock + kLane];
    for (int j = 0; j < tapsPadded; ++j) {
        c[j] = j < taps ? coef[j] : 0;
    }
    for (int j = 0; j < hist; ++j) {
        buf[j] = state[j];
    }
    for (int j = hist; j < hist + kBlock + kLane; ++j) {
        buf[j] = 0;
    }
    for (int i0 = 0; i0 < count; i0 += kBlock) {
        const int n = count - i0 < kBlock ? count - i0 : kBlock;
        // Read the block before writing it: out may be in.
        for (int k = 0; k < n; ++k) {
            buf[hist + k] = in[i0 + k];
        }
        firKernel(buf, c, tapsPadded, n, out + i0, shift);
        for (int j = 0; j < hist; ++j) {
            buf[j] = buf[n + j];
        }
    }
    for (int j = 0; j < hist; ++j) {
        state[j] = buf[j];
    }
}

// Checks shared by both entry points; logs and returns false on bad input.
bool firArgsOk(const char *name, const vec16 *in, const vec16 *out, int count, int taps, const int16_t *coef,
               const int16_t *state, int shift)
{
    if (in == nullptr || out == nullptr) {
        return false;
    }
    if (coef == nullptr || state == nullptr || taps < 1 || count < 0 || count > in->length || count > out->length ||
        shift < 0 || shift > 31 || (count > 0 && (in->data == nullptr || out->data == nullptr))) {
        ox::debugLog("%s: bad arguments (count %d, taps %d, shift %d, lengths %d/%d)\n", name, count, taps, shift,
                     static_cast<int>(in->length), static_cast<int>(out->length));
        return false;
    }
    return true;
}

// Last state entry after the block form: its delay-line start stores inputs
// 0 .. taps - 2 there in turn, so it ends with input taps - 2 (one tap: no
// delay-line outputs, the entry stays).
int16_t blockFormLastState(const int16_t *in, int taps, const int16_t *state)
{
    return taps >= 2 ? in[taps - 2] : state[taps - 1];
}

}  // namespace

extern "C" {

// The shift must lie in 0..31 (a larger shift of a 32-bit sum has no
// meaning); other shifts are refused like the other bad arguments.
OX_API void firFloatVector_fxp(const vec16 *in, vec16 *out, int count, int taps, const int16_t *coef, int16_t *state,
                               int16_t shift)
{
    if (!firArgsOk("firFloatVector_fxp", in, out, count, taps, coef, state, shift) || count == 0) {
        return;
    }
    // In place or short: the delay-line form, whose last state entry ends
    // with the newest input. Otherwise the block form, which runs the delay
    // line only for its first taps - 1 outputs.
    const bool delayLine = in->data == out->data || count <= taps;
    const int16_t last = delayLine ? in->data[count - 1] : blockFormLastState(in->data, taps, state);
    if (taps > kMaxBlockTaps) {
        firDelayLine(in->data, out->data, count, taps, coef, state, shift);
    } else {
        firBlocks(in->data, out->data, count, taps, coef, state, shift);
    }
    state[taps - 1] = last;
}

// Always the block form with shift 15; needs count > taps. In place, the
// outputs are formed in a temporary vector first. Only the count filtered
// samples are copied back: samples past count keep their values.
OX_API void firFloatVector2X_fxp(const vec16 *in, vec16 *out, int count, int taps, const int16_t *coef, int16_t *state)
{
    if (!firArgsOk("firFloatVector2X_fxp", in, out, count, taps, coef, state, 15)) {
        return;
    }
    if (count <= taps) {
        ox::debugLog("firFloatVector2X_fxp: count %d must exceed taps %d\n", count, taps);
        return;
    }
    const int16_t keep = blockFormLastState(in->data, taps, state);
    if (in->data != out->data) {
        if (taps > kMaxBlockTaps) {
            firDelayLine(in->data, out->data, count, taps, coef, state, 15);
        } else {
            firBlocks(in->data, out->data, count, taps, coef, state, 15);
        }
        state[taps - 1] = keep;
        return;
    }
    vec16 tmp;
    vec16_init(&tmp);
    if (vec16_set_length(&tmp, count) != 1 || tmp.data == nullptr) {
        ox::debugLog("firFloatVector2X_fxp: no memory for %d samples\n", count);
        return;
    }
    if (taps > kMaxBlockTaps) {
        firDelayLine(in->data, tmp.data, count, taps, coef, state, 15);
    } else {
        firBlocks(in->data, tmp.data, count, taps, coef, state, 15);
    }
    state[taps - 1] = keep;
    ox_copy_memory(out->data, tmp.data, count * static_cast<int>(sizeof(int16_t)));
    vec16_free(&tmp);
}

}  // extern "C"
