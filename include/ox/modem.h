/**
 * @file ox/modem.h
 * @brief OFDM modulation and signal shaping: the frame layout, the
 *        fixed-point transform, modulation, window, resampler, transmit
 *        filter and the masked modulators.
 * @ingroup modem
 */
#ifndef OX_MODEM_H
#define OX_MODEM_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/oxtx.h"
#include "ox/protocol.h"
#include "ox/support.h"

OX_BEGIN_DECLS

/**
 * @defgroup modem OFDM modem (ox/modem.h)
 * @brief Layout, transforms, modulation, window, resampler and filters.
 *
 * The transmitter record is in ox/oxtx.h, frame / symbol generation in
 * ox/frame.h; the frame geometry is in ox/protocol.h.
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
 *
 * Products are formed in 32 bits and shifted arithmetically (truncating);
 * the signal stages wrap on overflow, they do not saturate.
 * Geometry: 35 symbols of 1266 samples (121 prefix, 1024 body, 121 suffix),
 * 44310 samples per frame at 44100 Hz, 365 carriers on bins 144..508.
 *
 * Every call accepts NULL pointers and does nothing (returning 0 or -1 as
 * stated); a buffer of the wrong size is logged under the tag "ox_debug" and
 * left alone. Threads: the calls touch only their arguments and constant
 * tables; state lives in the caller's records (an OxTx, an
 * InterpolatorState, a filter delay line).
 * @{
 */

/** @name Frame layout
 * @{ */
OX_API extern const uint8_t syncVector[OX_CARRIERS];   /**< bits of the sync symbol's carriers */
OX_API extern const uint8_t pnPilot[OX_PILOT_LENGTH];  /**< pilot bits; symbol s starts at entry s */
/** Header carriers of header symbol s: row (s - 1) % 8. */
OX_API extern const int16_t headerCarrierTable[OX_HEADER_CARRIER_SETS][OX_HEADER_CARRIERS];
/** Fills the grid from the chunk and header bits.
 * @param chunk OX_CHUNK_BITS bits
 * @param header OX_HEADER_BITS bits
 * @param grid already sized 35 x 365 (else logged, untouched)
 * @return 0 */
OX_API int fillFrameBuffer_fxp(const bvec *chunk, const bvec *header, cmat16 *grid);
/** Whether a cell carries a pilot.
 * @param symbol the symbol; all of symbol 0 is pilot (sync)
 * @param carrier the carrier
 * @return 1 or 0 */
OX_API int isPilotPos(int symbol, int carrier);
/** Whether a cell carries a header bit.
 * @param symbol the symbol; 1..32 carry header cells
 * @param carrier the carrier
 * @return 1 or 0 */
OX_API int isHeaderPos(int symbol, int carrier);
/** @} */

/** @name Fixed-point transform
 * @{ */
/** Q15: round(32768 sin(2 pi i / 8192)) clamped to 16 bits, i = 0..6143. */
OX_API extern const int16_t Sinewave[6144];
/** In-place inverse radix-2 transform of 2^m Q15 points.
 * @param fr real parts
 * @param fi imaginary parts
 * @param m log2 of the size, 1..13 (else nothing done, 0)
 * @return the number s of stages that halved the data (the result is the
 *         transform divided by 2^s) */
OX_API int fix_ifft(int16_t *fr, int16_t *fi, int m);
/** 512-bin half spectrum (complex Q15) to 1024 real Q15 samples, the real
 * part of the 1024-point transform divided by 4.
 * @param spectrum at least 512 bins (else logged, nothing done)
 * @param out at least 1024 samples (else logged, nothing done)
 * @return 0 */
OX_API int QuorFft_ifft_fxp(const cvec16 *spectrum, vec16 *out);
/** @} */

/** @name OFDM modulation
 * @{ */
/** Carrier weights: carrier c is scaled by weightVector_fxp[c] / 65536. */
OX_API extern const int16_t weightVector_fxp[OX_CARRIERS];
/** Grid from chunk and header, modulated into one frame.
 * @param chunk OX_CHUNK_BITS bits (else logged)
 * @param header OX_HEADER_BITS bits (else logged)
 * @param out already 44310 samples
 * @return 0, also for NULL or a refused argument (out then not written); the
 *         grid is made a symbol at a time in the call's own storage, so no
 *         memory can run out */
OX_API int modulateFrame_fxp(const bvec *chunk, const bvec *header, vec16 *out);
/** Modulates all 35 symbols; the grid keeps the scrambled, weighted values.
 * @param grid 35 x 365 (else logged)
 * @param out already 44310 samples
 * @return 0 */
OX_API int modulateOfdm_fxp(cmat16 *grid, vec16 *out);
/** Advances *state and multiplies re + j im by the Q15 phase factor it
 * selects (Q15 in, Q30 out, 32-bit wrap-around).
 * @param re real part, Q15
 * @param im imaginary part, Q15
 * @param symbol unused
 * @param carrier unused
 * @param state the phase generator, from OX_PHASE_SEED
 * @return the product; (0, 0) for a NULL state */
OX_API cplx32 randomizePhase_fxp(int re, int im, int symbol, int carrier, uint32_t *state);
/** The receiver's inverse: multiplies by the conjugate factor, in place.
 * @param re real part
 * @param im imaginary part
 * @param symbol unused
 * @param carrier unused
 * @param state the phase generator, advanced */
OX_API void derandomizePhase_fxp(int32_t *re, int32_t *im, int symbol, int carrier, uint32_t *state);
/** @} */

/** @name Window
 * @{ */
/** Q15 fade weights (falling), w1_fxp[k] + w2_fxp[k] = 32768. */
OX_API extern const int16_t w1_fxp[OX_WINDOW_LENGTH];
/** Q15 fade weights (rising). */
OX_API extern const int16_t w2_fxp[OX_WINDOW_LENGTH];
/** Cross-fades the symbol joins of one frame in place; the output is
 * delayed by 13 samples across frames (tx->windowTail).
 * @param tx the record whose window state is used
 * @param frame at least 44310 samples (else logged, untouched) */
OX_API void applyWindow_fxp(OxTx *tx, vec16 *frame);
/** @} */

/** @name Resampler
 * @{ */
/** Resets the phase, history and coefficients; keeps the ratio.
 * @param st the state
 * @return st (NULL for NULL) */
OX_API InterpolatorState *resetInterpolator(InterpolatorState *st);
/** Resamples in place; the length becomes the number of output samples.
 * @param st the state; a ratio <= 0 is logged and nothing is done
 * @param samples the samples; empty in, empty out. When no work buffer can
 *        be had, samples is emptied and the state is unchanged. */
OX_API void interpolate_fxp(InterpolatorState *st, vec16 *samples);
/** @} */

/** @name Transmit filter
 * @{ */
/** Q15 taps of the transmit filter. */
OX_API extern const int16_t txFilterCoef_fxp[OX_FIR_TAPS];
/** FIR filter: y[i] = (sum_j coef[j] x[i - taps + 1 + j]) >> shift with
 * 32-bit wrap-around, stored as its low 16 bits.
 * @param in at least count samples
 * @param out at least count samples (may be in)
 * @param count samples, 0..both lengths (else logged, nothing done)
 * @param taps taps, >= 1
 * @param coef taps coefficients, Q15
 * @param state taps samples of delay line (the previous inputs), updated
 * @param shift 0..31 (else logged, nothing done) */
OX_API void firFloatVector_fxp(const vec16 *in, vec16 *out, int count, int taps,
                               const int16_t *coef, int16_t *state, int16_t shift);
/** The same with the shift fixed at 15.
 * @param in count samples
 * @param out count samples
 * @param count samples, > taps (else logged, nothing done)
 * @param taps taps
 * @param coef taps coefficients
 * @param state the previous inputs */
OX_API void firFloatVector2X_fxp(const vec16 *in, vec16 *out, int count, int taps,
                                 const int16_t *coef, int16_t *state);
/** @} */

/** @name Symbol path
 * One symbol of a prepared grid, and its window.
 * @{ */
/** Modulates one symbol of a prepared grid.
 * @param grid 35 x 365
 * @param symbol 0..34 (else logged)
 * @param out at least 1266 samples */
OX_API void modulateSymbolOfdm_fxp(cmat16 *grid, int symbol, vec16 *out);
/** The window of one symbol (tx's window state).
 * @param tx the record
 * @param out exactly 1266 samples (else logged, untouched) */
OX_API void applySymbolWindow_fxp(OxTx *tx, vec16 *out);
/** @} */

/** @name Forward transforms
 * The conjugated convention of the inverse one: a signal made by the
 * modulator shows its carrier values in the bins.
 * @{ */
/** In-place complex transform of 2^m points.
 * @param fr real parts
 * @param fi imaginary parts
 * @param m log2 of the size, 0..13
 * @param inverse 0 gives the negative exponent, anything else the positive one
 * @return the number of halving stages, or -1 when 2^m exceeds 8192 (nothing
 *         touched) or an array is NULL */
OX_API int fix_fft(int16_t *fr, int16_t *fi, int m, int16_t inverse);
/** 1024 real samples to 512 conjugated bins.
 * @param in set to 1024 samples (keeping those it has, zeros after them)
 * @param out set to 512 bins
 * @return the scale s, -1 when memory runs out or for NULL */
OX_API int QuorFft_fft_fxp_new(vec16 *in, cvec16 *out);
/** The same for 8192 samples and 4096 bins. @copydetails QuorFft_fft_fxp_new */
OX_API int QuorFft_fftSync_fxp(vec16 *in, cvec16 *out);
/** 4096 bins back to 8192 samples. A standard spectrum returns to its
 * signal; the conjugated output of QuorFft_fftSync_fxp() returns to the
 * signal read backwards, x[(8192 - n) % 8192], both times 4096 / 2^s.
 * @param in set to 4096 bins (keeping those it has, zeros after them)
 * @param out set to 8192 samples
 * @return the scale s, -1 when memory runs out (logged) or for NULL */
OX_API int QuorFft_ifftSync_fxp(cvec16 *in, vec16 *out);
/** The 1024-sample body of the sync symbol (symbol 0 of every frame, before
 * the window), in double precision and divided by OX_SYNC_VECTOR_DIVISOR. */
OX_API extern const int16_t syncVectorTime_fxp[OX_FFT_SIZE];
/** @} */

/** @name Fixed-point DSP utilities
 * Angles: radians times 2^29 (OX_ANGLE_PI in ox/support.h).
 * @{ */
/** A pair of floats (a complex value). */
typedef struct cplxf {
    float re; /**< real part */
    float im; /**< imaginary part */
} cplxf;
/** floor(sqrt(a)).
 * @param a the value
 * @return exact for 0 <= a <= 2^31 - 1; 0 for a negative a */
OX_API int sqrtApprox(int a);
/** atan2(y, x).
 * @param x the real part
 * @param y the imaginary part
 * @return -OX_ANGLE_PI .. OX_ANGLE_PI */
OX_API int atan2_fxp(int x, int y);
/** base + atan(y / x) by twelve CORDIC steps.
 * @param y the imaginary part, |y| <= x
 * @param x the real part, > 0
 * @param base the angle added
 * @return the angle */
OX_API int atan2_pi_4_fxp(int y, int x, int base);
/** The sign.
 * @param v the value
 * @return -1 for v < 0, else +1 */
OX_API float sgn(float v);
/** (re + j im) ((s1 ? -1 : 1) + j (s2 ? -1 : 1)).
 * @param re real part
 * @param im imaginary part
 * @param s1 sign of the factor's real part
 * @param s2 sign of the factor's imaginary part
 * @return the product */
OX_API cplxf rotatePhase(float re, float im, int s1, int s2);
/** (re + j im) ((s1 ? -1 : 1) - j (s2 ? -1 : 1)): undoes rotatePhase(), times 2.
 * @copydetails rotatePhase */
OX_API cplxf derotatePhase(float re, float im, int s1, int s2);
/** Eight-level amplitude of three bits: 17697, 12641, 7584, 2528 for
 * (b1, b2) = 00, 01, 11, 10.
 * @param sign non-zero: negative
 * @param b1 first bit
 * @param b2 second bit
 * @return the amplitude */
OX_API int map3_fxp(int sign, int b1, int b2);
/** Soft value of the sign bit of an amplitude (positive for 0, negative for 1).
 * @param a the amplitude
 * @return the soft value */
OX_API int demap0_fxp(int a);
/** Soft value of b1. @copydetails demap0_fxp */
OX_API int demap1_fxp(int a);
/** Soft value of b2. @copydetails demap0_fxp */
OX_API int demap2_fxp(int a);
/** @} */

/** @name Masked modulation and music mixing
 * @{ */
/** Argument record of mixMusic(). */
typedef struct MixJob {
    vec16 *signal;        /**< samples mixed into, in place */
    uint32_t sampleCount; /**< number of samples */
    const int16_t *music; /**< the music for them, or NULL */
    int32_t level;        /**< psycho level 0..7 */
    int32_t volume;       /**< music volume 0..10 */
    int16_t *filterState; /**< 29-sample delay line of the music filter */
} MixJob;
/** Argument record of genAudioBlock(). */
typedef struct AudioBlockJob {
    int16_t *out;           /**< totalCount samples written */
    const int16_t **source; /**< *source: the samples copied (needed when copyCount > 0) */
    uint32_t copyCount;     /**< samples copied */
    uint32_t totalCount;    /**< samples written, zeros after the copied ones */
    uint32_t raw;           /**< non-zero: copied as they are, else doubled and clipped */
} AudioBlockJob;
#define OX_MUSIC_FILTER_TAPS 29 /**< taps per row, and samples of the filter's delay line */
#define OX_MUSIC_FILTER_ROWS 6  /**< rows of musicFilterCoef */
/** Music filters, row r for psycho level r (6 and 7 use row 5); output shift 16. */
OX_API extern const int16_t musicFilterCoef[OX_MUSIC_FILTER_ROWS][OX_MUSIC_FILTER_TAPS];
/** As modulateOfdm_fxp(), with the weight of carrier c in symbol i taken
 * from mask row i, and the transform's final left shift saturating instead
 * of wrapping.
 * @param grid 35 x 365
 * @param out at least 44310 samples
 * @param mask 35 x 365 (else logged, nothing done) */
OX_API void modulateOfdmWithMask_fxp(cmat16 *grid, vec16 *out, const mat16 *mask);
/** As modulateSymbolOfdm_fxp(), with the weights of mask row 0.
 * @param grid 35 x 365
 * @param symbol 0..34 (else logged)
 * @param out at least 1266 samples
 * @param mask at least one row of 365 */
OX_API void modulateSymbolOfdmWithMask_fxp(cmat16 *grid, int symbol, vec16 *out, const mat16 *mask);
/** As modulateFrame_fxp(), with the mask's weights.
 * @param chunk OX_CHUNK_BITS bits
 * @param header OX_HEADER_BITS bits
 * @param out already 44310 samples
 * @param mask 35 x 365
 * @param flag unused
 * @return 0, also for refused arguments (out then not written); no memory
 *         is taken, so none can run out */
OX_API int modulateFrameWithMask_fxp(const bvec *chunk, const bvec *header, vec16 *out, const mat16 *mask,
                                     int flag);
/** QuorFft_ifft_fxp() with a saturating final left shift.
 * @param spectrum at least 512 bins (else logged)
 * @param out at least 1024 samples */
OX_API void Psycho_ifft_fxp(const cvec16 *spectrum, vec16 *out);
/** Adds the filtered music times volume / 10 to the signal, clipped to 16
 * bits.
 * @param job the arguments. No music, a level outside 0..7, no samples or
 *        no filter state: the signal stays as it is. */
OX_API void mixMusic(const MixJob *job);
/** firFloatVector_fxp() over raw music samples with the shift fixed at 16.
 * @param in count samples
 * @param out count samples
 * @param count samples
 * @param taps taps
 * @param coef taps coefficients
 * @param state the previous inputs */
OX_API void firWav_fxp(const int16_t *in, vec16 *out, int count, int taps, const int16_t *coef, int16_t *state);
/** Copies copyCount samples (doubled and clipped unless raw), zeros up to totalCount.
 * @param job the arguments
 * @return copyCount; 0 for a NULL job or missing buffers */
OX_API int genAudioBlock(const AudioBlockJob *job);
/** Does nothing. */
OX_API void interpolateMask_fxp(void);
/** @} */

/** @} */

OX_END_DECLS

#endif
