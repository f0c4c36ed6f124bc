/* libox_tx OFDM modulation and signal shaping: the transmitter state, the
 * frame layout, the fixed-point transform, modulation, window, resampler,
 * transmit filter and frame / symbol generation.
 *
 * Numbers: Q15 (v / 32768) for samples, carriers and weights; Q30 for the
 * resampling ratio. The signal stages wrap on overflow; they do not saturate.
 * Geometry: 35 symbols of 1266 samples (121 prefix, 1024 body, 121 suffix),
 * 44310 samples per frame at 44100 Hz, 365 carriers on bins 144..508.
 */
#ifndef OX_MODEM_H
#define OX_MODEM_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/support.h"

OX_BEGIN_DECLS

#define OX_SYMBOLS_PER_FRAME 35
#define OX_CARRIERS 365
#define OX_FIRST_BIN 144
#define OX_FFT_SIZE 1024
#define OX_PREFIX_LENGTH 121
#define OX_SYMBOL_LENGTH 1266
#define OX_FRAME_LENGTH 44310
#define OX_CHUNK_BITS 14207
#define OX_HEADER_BITS 1280
#define OX_FIR_TAPS 65
#define OX_WINDOW_LENGTH 13
#define OX_SAMPLE_RATE 44100
/* Q30 ratio 1.0: the interpolator is off. */
#define OX_RATIO_ONE 0x40000000

/* State of the cubic Farrow resampler. */
typedef struct InterpolatorState {
    int32_t ratio;      /* Q30 output spacing in input samples; 1.0 switches it off */
    int32_t phase;      /* Q30 time from the last input to the next output */
    int32_t history[3]; /* last three inputs, newest first */
    int32_t coef[4][4]; /* Q15, [power of mu][tap, newest first] */
} InterpolatorState;

/* The transmitter state kept from one frame to the next. */
typedef struct OxTx {
    int32_t containerBits;      /* K = 8 * container bytes */
    uint32_t chunkBits;         /* 14207 */
    bvec codedBits;             /* 3K turbo-coded bits: systematic, parity 1, parity 2 */
    uint32_t interleaverSeed;   /* seed of the turbo interleaver */
    uint32_t chunkId;           /* frame counter 0..16383 */
    uint8_t containerHash;      /* masked 8-bit container hash */
    uint8_t headerFlags;        /* flag byte of the frame header */
    InterpolatorState interpolator;
    int32_t encrypted;          /* 1 once the container is encrypted */
    uint8_t keyHash;            /* 8-bit hash of the cipher key */
    int16_t firState[65];       /* transmit filter delay line, oldest first */
    int16_t windowTail[13];     /* faded-out end of the previous output */
    int16_t windowContinuation[13]; /* cyclic continuation of the previous symbol */
    cmat16 frameGrid;           /* 35 x 365 grid of the symbol path */
} OxTx;

/* Complex value with 32-bit parts (result of the phase scrambling). */
typedef struct cplx32 {
    int32_t re;
    int32_t im;
} cplx32;

/* ---- Transmitter state. */
/* Makes the owned buffers empty and resets; always 0. */
OX_API int OxTx_open(OxTx *tx);
/* Back to the start of a transmission; keeps the ratio and the frame grid. */
OX_API void OxTx_reset(OxTx *tx);
/* Frees the owned buffers; always 0. */
OX_API int OxTx_close(OxTx *tx);
/* Playback rate in Hz, 43800..44400: sets the resampling ratio and returns 1;
 * any other rate switches the interpolator off and returns 0. */
OX_API int OxTx_setFrequency(OxTx *tx, float frequency);

/* ---- Frame layout. */
OX_API extern const uint8_t syncVector[365];
OX_API extern const uint8_t pnPilot[122];
OX_API extern const int16_t headerCarrierTable[8][40];
/* Fills the 35 x 365 grid (already sized) from 14207 chunk and 1280 header bits. */
OX_API int fillFrameBuffer_fxp(const bvec *chunk, const bvec *header, cmat16 *grid);
OX_API int isPilotPos(int symbol, int carrier);
OX_API int isHeaderPos(int symbol, int carrier);

/* ---- Fixed-point transform. */
/* round(32768 sin(2 pi i / 8192)) clamped to 16 bits, i = 0..6143. */
OX_API extern const int16_t Sinewave[6144];
/* In-place inverse radix-2 transform of 2^m points (m <= 13); returns the
 * number of stages that halved the data. */
OX_API int fix_ifft(int16_t *fr, int16_t *fi, int m);
/* 512-bin half spectrum (complex Q15) to 1024 real samples (out already 1024). */
OX_API int QuorFft_ifft_fxp(const cvec16 *spectrum, vec16 *out);

/* ---- OFDM modulation. */
/* Carrier weights; w scales by w / 65536. */
OX_API extern const int16_t weightVector_fxp[365];
/* Grid from chunk and header, modulated into 44310 samples (out already sized). */
OX_API int modulateFrame_fxp(const bvec *chunk, const bvec *header, vec16 *out);
/* Modulates all 35 symbols; the grid keeps the scrambled, weighted values. */
OX_API int modulateOfdm_fxp(cmat16 *grid, vec16 *out);
/* Advances *state and multiplies re + j im by the phase factor it selects. */
OX_API cplx32 randomizePhase_fxp(int re, int im, int symbol, int carrier, uint32_t *state);
/* The receiver's inverse: multiplies by the conjugate factor, in place. */
OX_API void derandomizePhase_fxp(int32_t *re, int32_t *im, int symbol, int carrier, uint32_t *state);

/* ---- Window. */
OX_API extern const int16_t w1_fxp[13];
OX_API extern const int16_t w2_fxp[13];
/* Cross-fades the symbol joins of one 44310-sample frame in place; the
 * output is delayed by 13 samples across frames. */
OX_API void applyWindow_fxp(OxTx *tx, vec16 *frame);

/* ---- Resampler. */
OX_API InterpolatorState *resetInterpolator(InterpolatorState *st);
/* Resamples in place; the length becomes the number of output samples. */
OX_API void interpolate_fxp(InterpolatorState *st, vec16 *samples);

/* ---- Transmit filter. */
OX_API extern const int16_t txFilterCoef_fxp[65];
/* y[i] = (sum_j coef[j] x[i - taps + 1 + j]) >> shift with 32-bit wrap-around;
 * state holds the previous inputs; in and out may be the same vector. */
OX_API void firFloatVector_fxp(const vec16 *in, vec16 *out, int count, int taps,
                               const int16_t *coef, int16_t *state, int16_t shift);
/* The same with the shift fixed at 15; needs count > taps. */
OX_API void firFloatVector2X_fxp(const vec16 *in, vec16 *out, int count, int taps,
                                 const int16_t *coef, int16_t *state);

/* ---- Frame and symbol generation. */
/* Next frame: 44310 samples (or the interpolator's count); advances chunkId. */
OX_API void OxTx_getFrame_fxp(OxTx *tx, vec16 *out);
/* Fills grid (sized to 35 x 365) with the next frame's carriers; advances chunkId. */
OX_API void OxTx_prepareFrame_fxp(OxTx *tx, cmat16 *grid);
/* Symbol 0..34 of frameGrid: 1266 samples (or the interpolator's count). */
OX_API void OxTx_getSymbol_fxp(OxTx *tx, int symbol, vec16 *out);
OX_API void modulateSymbolOfdm_fxp(cmat16 *grid, int symbol, vec16 *out);
OX_API void applySymbolWindow_fxp(OxTx *tx, vec16 *out);

OX_END_DECLS

#endif
