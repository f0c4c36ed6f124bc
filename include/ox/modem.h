/* libox_tx OFDM modulation and signal shaping: the frame layout, the
 * fixed-point transform, modulation, window, resampler and transmit filter.
 * The transmitter record and frame / symbol generation are in ox/oxtx.h;
 * the frame geometry is in ox/protocol.h.
 *
 * Numbers (Qn: an integer v stands for v / 2^n):
 * - Q15 (v / 32768): samples, carrier values (grid cells, transform bins),
 *   the sine table, the phase factors and the window weights.
 * - Carrier weights (weightVector_fxp, and the mask rows of the masked mode)
 *   are not Q15: a weight w scales a carrier by w / 65536.
 * - Filter coefficients are Q15; the filter shifts its 32-bit sum of
 *   products right by `shift`, so Q15 samples come out Q(30 - shift). The
 *   frame path uses 16, which halves the level of the Q15 filter.
 * - Q30 (v / 2^30): the resampler's ratio and phase.
 * Products are formed in 32 bits and shifted arithmetically (truncating);
 * the signal stages wrap on overflow, they do not saturate.
 * Geometry: 35 symbols of 1266 samples (121 prefix, 1024 body, 121 suffix),
 * 44310 samples per frame at 44100 Hz, 365 carriers on bins 144..508.
 */
#ifndef OX_MODEM_H
#define OX_MODEM_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/oxtx.h"
#include "ox/protocol.h"
#include "ox/support.h"

OX_BEGIN_DECLS

/* ---- Frame layout. */
OX_API extern const uint8_t syncVector[OX_CARRIERS];
OX_API extern const uint8_t pnPilot[OX_PILOT_LENGTH];
OX_API extern const int16_t headerCarrierTable[OX_HEADER_CARRIER_SETS][OX_HEADER_CARRIERS];
/* Fills the 35 x 365 grid (already sized) from 14207 chunk and 1280 header bits. */
OX_API int fillFrameBuffer_fxp(const bvec *chunk, const bvec *header, cmat16 *grid);
OX_API int isPilotPos(int symbol, int carrier);
OX_API int isHeaderPos(int symbol, int carrier);

/* ---- Fixed-point transform. */
/* Q15: round(32768 sin(2 pi i / 8192)) clamped to 16 bits, i = 0..6143. */
OX_API extern const int16_t Sinewave[6144];
/* In-place inverse radix-2 transform of 2^m Q15 points (m <= 13); returns
 * the number s of stages that halved the data (the result is the transform
 * divided by 2^s). */
OX_API int fix_ifft(int16_t *fr, int16_t *fi, int m);
/* 512-bin half spectrum (complex Q15) to 1024 real Q15 samples, the real part
 * of the 1024-point transform divided by 4 (out already 1024). */
OX_API int QuorFft_ifft_fxp(const cvec16 *spectrum, vec16 *out);

/* ---- OFDM modulation. */
/* Carrier weights: carrier c is scaled by weightVector_fxp[c] / 65536. */
OX_API extern const int16_t weightVector_fxp[OX_CARRIERS];
/* Grid from chunk and header, modulated into 44310 samples (out already sized);
 * 0, or -1 when no memory for the grid can be had (out is then not written). */
OX_API int modulateFrame_fxp(const bvec *chunk, const bvec *header, vec16 *out);
/* Modulates all 35 symbols; the grid keeps the scrambled, weighted values. */
OX_API int modulateOfdm_fxp(cmat16 *grid, vec16 *out);
/* Advances *state and multiplies re + j im by the Q15 phase factor it selects
 * (Q15 in, Q30 out, 32-bit wrap-around). */
OX_API cplx32 randomizePhase_fxp(int re, int im, int symbol, int carrier, uint32_t *state);
/* The receiver's inverse: multiplies by the conjugate factor, in place. */
OX_API void derandomizePhase_fxp(int32_t *re, int32_t *im, int symbol, int carrier, uint32_t *state);

/* ---- Window. */
/* Q15 fade weights, w1_fxp[k] + w2_fxp[k] = 32768: w2 rises, w1 falls. */
OX_API extern const int16_t w1_fxp[OX_WINDOW_LENGTH];
OX_API extern const int16_t w2_fxp[OX_WINDOW_LENGTH];
/* Cross-fades the symbol joins of one 44310-sample frame in place; the
 * output is delayed by 13 samples across frames. */
OX_API void applyWindow_fxp(OxTx *tx, vec16 *frame);

/* ---- Resampler. */
OX_API InterpolatorState *resetInterpolator(InterpolatorState *st);
/* Resamples in place; the length becomes the number of output samples. When
 * no work buffer can be had, samples is emptied and the state is unchanged. */
OX_API void interpolate_fxp(InterpolatorState *st, vec16 *samples);

/* ---- Transmit filter. */
/* Q15 taps of the transmit filter. */
OX_API extern const int16_t txFilterCoef_fxp[OX_FIR_TAPS];
/* y[i] = (sum_j coef[j] x[i - taps + 1 + j]) >> shift with 32-bit wrap-around,
 * stored as its low 16 bits; shift 0..31. state holds the previous inputs; in
 * and out may be the same vector. */
OX_API void firFloatVector_fxp(const vec16 *in, vec16 *out, int count, int taps,
                               const int16_t *coef, int16_t *state, int16_t shift);
/* The same with the shift fixed at 15; needs count > taps. */
OX_API void firFloatVector2X_fxp(const vec16 *in, vec16 *out, int count, int taps,
                                 const int16_t *coef, int16_t *state);

/* ---- Symbol path: one symbol of a prepared grid, and its window. */
OX_API void modulateSymbolOfdm_fxp(cmat16 *grid, int symbol, vec16 *out);
OX_API void applySymbolWindow_fxp(OxTx *tx, vec16 *out);

/* ---- Forward transforms (the conjugated convention of the inverse one:
 * a signal made by the modulator shows its carrier values in the bins). */
/* In-place complex transform of 2^m points: inverse = 0 gives the negative
 * exponent, anything else the positive one; returns the number of halving
 * stages, or -1 when 2^m exceeds 8192 (nothing touched) or an array is NULL. */
OX_API int fix_fft(int16_t *fr, int16_t *fi, int m, int16_t inverse);
/* 1024 real samples to 512 conjugated bins; sets in to 1024 samples (keeping
 * those it has, zeros after them) and out to 512; returns the scale s, -1
 * when memory runs out. */
OX_API int QuorFft_fft_fxp_new(vec16 *in, cvec16 *out);
/* The same for 8192 samples and 4096 bins. */
OX_API int QuorFft_fftSync_fxp(vec16 *in, cvec16 *out);
/* 4096 bins back to 8192 samples; sets in to 4096 bins and out to 8192
 * samples; returns the scale s, -1 when memory runs out. A standard
 * spectrum returns to its signal; the conjugated output of
 * QuorFft_fftSync_fxp returns to the signal read backwards,
 * x[(8192 - n) % 8192], both times 4096 / 2^s. */
OX_API int QuorFft_ifftSync_fxp(cvec16 *in, vec16 *out);
/* The 1024-sample body of the sync symbol (symbol 0 of every frame, before
 * the window), in double precision and divided by OX_SYNC_VECTOR_DIVISOR. */
OX_API extern const int16_t syncVectorTime_fxp[OX_FFT_SIZE];

/* ---- Fixed-point DSP utilities. Angles: radians times 2^29 (OX_ANGLE_PI in ox/support.h). */
/* A pair of floats (a complex value). */
typedef struct cplxf {
    float re;
    float im;
} cplxf;
/* floor(sqrt(a)) exactly for 0 <= a <= 2^31 - 1; 0 for a negative a. */
OX_API int sqrtApprox(int a);
/* atan2(y, x), -pi .. pi. */
OX_API int atan2_fxp(int x, int y);
/* base + atan(y / x) by twelve CORDIC steps, for x > 0 and |y| <= x. */
OX_API int atan2_pi_4_fxp(int y, int x, int base);
/* -1 for v < 0, else +1. */
OX_API float sgn(float v);
/* (re + j im) ((s1 ? -1 : 1) + j (s2 ? -1 : 1)). */
OX_API cplxf rotatePhase(float re, float im, int s1, int s2);
/* (re + j im) ((s1 ? -1 : 1) - j (s2 ? -1 : 1)): undoes rotatePhase, times 2. */
OX_API cplxf derotatePhase(float re, float im, int s1, int s2);
/* Eight-level amplitude of three bits: 17697, 12641, 7584, 2528 for
 * (b1, b2) = 00, 01, 11, 10; negative when sign != 0. */
OX_API int map3_fxp(int sign, int b1, int b2);
/* Soft values of the sign bit, b1 and b2: positive for 0, negative for 1. */
OX_API int demap0_fxp(int a);
OX_API int demap1_fxp(int a);
OX_API int demap2_fxp(int a);

/* ---- Masked modulation and music mixing. */
/* Argument record of mixMusic. */
typedef struct MixJob {
    vec16 *signal;        /* samples mixed into, in place */
    uint32_t sampleCount; /* number of samples */
    const int16_t *music; /* the music for them, or NULL */
    int32_t level;        /* psycho level 0..7 */
    int32_t volume;       /* music volume 0..10 */
    int16_t *filterState; /* 29-sample delay line of the music filter */
} MixJob;
/* Argument record of genAudioBlock. */
typedef struct AudioBlockJob {
    int16_t *out;
    const int16_t **source;
    uint32_t copyCount;
    uint32_t totalCount;
    uint32_t raw;
} AudioBlockJob;
#define OX_MUSIC_FILTER_TAPS 29 /* taps per row, and samples of the filter's delay line */
#define OX_MUSIC_FILTER_ROWS 6
/* Music filters, row r for psycho level r (6 and 7 use row 5); output shift 16. */
OX_API extern const int16_t musicFilterCoef[OX_MUSIC_FILTER_ROWS][OX_MUSIC_FILTER_TAPS];
/* The masked modulators: as modulateOfdm_fxp / modulateSymbolOfdm_fxp /
 * modulateFrame_fxp, with the weight of carrier c in symbol i taken from
 * mask (35 x 365) row i (row 0 for the single symbol), and the transform's
 * final left shift saturating instead of wrapping. */
OX_API void modulateOfdmWithMask_fxp(cmat16 *grid, vec16 *out, const mat16 *mask);
OX_API void modulateSymbolOfdmWithMask_fxp(cmat16 *grid, int symbol, vec16 *out, const mat16 *mask);
/* 0, or -1 when no memory for the grid can be had (out is then not written). */
OX_API int modulateFrameWithMask_fxp(const bvec *chunk, const bvec *header, vec16 *out, const mat16 *mask,
                                     int flag);
/* QuorFft_ifft_fxp with a saturating final left shift. */
OX_API void Psycho_ifft_fxp(const cvec16 *spectrum, vec16 *out);
/* Adds the filtered music times volume / 10 to the signal, clipped to 16
 * bits. No music, a level above 7, no samples or no filter state: the signal
 * stays as it is. */
OX_API void mixMusic(const MixJob *job);
/* firFloatVector_fxp over raw music samples with the shift fixed at 16. */
OX_API void firWav_fxp(const int16_t *in, vec16 *out, int count, int taps, const int16_t *coef, int16_t *state);
/* Copies copyCount samples (doubled and clipped unless raw), zeros up to
 * totalCount; returns copyCount, 0 for a NULL job. */
OX_API int genAudioBlock(const AudioBlockJob *job);
/* Does nothing. */
OX_API void interpolateMask_fxp(void);

OX_END_DECLS

#endif
