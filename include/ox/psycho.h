/* libox_tx masked mode: the music source, fixed-point decibel arithmetic,
 * the psychoacoustic model and the per-symbol carrier mask. The masked
 * frame source over them is declared in ox/frame.h.
 *
 * Numbers: levels in Q20 dB (1 dB = 2^20), Bark values in Q20, linear
 * values in Q20 or Q30 as each function states. The music file is RIFF/WAVE,
 * PCM, mono, 32000 samples per second, "fmt " directly followed by "data";
 * its samples are taken one for one against the 44100-Hz output.
 */
#ifndef OX_PSYCHO_H
#define OX_PSYCHO_H

#include <stdint.h>
#include <stdio.h>

#include "ox/export.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "ox/support.h"

OX_BEGIN_DECLS

/* ---- Music source. */
#define OX_MUSIC_BUFFER_FRAMES 4
#define OX_MUSIC_BUFFER_SAMPLES (OX_MUSIC_BUFFER_FRAMES * OX_FRAME_LENGTH) /* 177240 */
#define OX_MUSIC_MIN_DATA_BYTES (2 * OX_MUSIC_BUFFER_SAMPLES)             /* 354480 */
#define OX_MUSIC_SAMPLE_RATE 32000
#define OX_PSYCHO_MAX_LEVEL 7
#define OX_PSYCHO_MAX_VOLUME 10

/* The one music source of the process. */
typedef struct MusicSource {
    FILE *file;           /* open from initPsycho until deinitPsycho */
    int64_t dataStart;    /* offset of the first sample byte */
    uint32_t dataSize;    /* data chunk size as declared */
    int64_t filePos;      /* offset of the next byte to read (a data chunk may pass 2 GiB) */
    vec16 samples;        /* four frames of music */
    uint32_t readPos;     /* first sample of the next frame in samples */
    int ready;            /* 1 while a file is open and checked */
    uint32_t volume;      /* music gain in tenths, 0..10 */
    int16_t filterState[OX_MUSIC_FILTER_TAPS]; /* music filter delay line, one sample per tap */
} MusicSource;

/* What the mask computation and the masked frame read. */
typedef struct PsychoParams {
    mat16 *mask;          /* 35 x 365 carrier mask, row = symbol, column = carrier */
    const int16_t *music; /* first music sample of the frame, or NULL */
    int8_t level;         /* psycho level 0..7 */
    int32_t lastSymbol;   /* last symbol whose mask row is computed (34: a whole frame) */
} PsychoParams;

/* 1 if the open file has the accepted layout (dataStart and dataSize set), else 0. */
OX_API int checkWavFormat(void);
/* Opens and checks the file, fills the buffer; 1 when ready, 0 otherwise. */
OX_API int initPsycho(const char *path, int level, int volume);
/* Closes the file, frees the buffers; ready becomes 0. */
OX_API int deinitPsycho(void);
/* With a path: replaces the file (1 on success); without one: only the
 * settings, 1 when a file is open, 0 otherwise. */
OX_API int reinitPsycho(const char *path, int level, int volume);
/* 1 and stored for 0..7 (0..10), 0 and unchanged otherwise. */
OX_API int setPsychoLevel(unsigned level);
OX_API int setVolume(unsigned volume);
OX_API int psychoInitialized(void);
/* Makes sure the buffer holds one more frame from readPos on. */
OX_API int refreshBuffer(void);

/* ---- Decibel arithmetic (shift and add). */
/* 10 log10(x / 2^20) in Q20 dB; -2^31 for x <= 0. */
OX_API int32_t fxlog10m10(int32_t x);
/* 10 log10(x / 2^30) in Q20 dB; -2^31 for x <= 0. */
OX_API int32_t fxlog10m10fmt2_30(int32_t x);
/* 10^(r / 10) in Q20, at least 1; meaningful below about 33.1 dB. */
OX_API int32_t fxexp10d10(int32_t r);
/* 10^(r / 20) in Q20, at least 1; meaningful below about 66.2 dB. */
OX_API int32_t fxexp10d20(int32_t r);

/* ---- Psychoacoustic model on 512 lines of a 1024-point spectrum. */
#define OX_PSYCHO_LINES 512
#define OX_PSYCHO_BANDS 27
/* binFlags values. */
#define OX_BIN_FREE 0
#define OX_BIN_TONAL 1
#define OX_BIN_NOISE_MEMBER 2
#define OX_BIN_NOISE 3
#define OX_BIN_TONAL_NEIGHBOUR 4
OX_API extern const int32_t barkRate[OX_PSYCHO_LINES];
OX_API extern const int32_t quietThreshold[OX_PSYCHO_LINES];
OX_API extern const int16_t bandEdges[OX_PSYCHO_BANDS];
OX_API extern const int32_t scale_amp[11];
OX_API extern const int32_t compensate_amp[10];
/* Return the number of components stored. */
OX_API int find_tonal_components(const int32_t *X, const int32_t *P, uint8_t *binFlags, int lineCount,
                                 int32_t *tonalLevels, const int32_t *quietThreshold, const int32_t *barkRate,
                                 int32_t offset);
OX_API int find_non_tonal_components(const int32_t *P, uint8_t *binFlags, int lineCount, int32_t *noiseLevels,
                                     const int16_t *bandEdges, int bandCount, const int32_t *quietThreshold,
                                     const int32_t *barkRate, int32_t offset);
/* mask: 512 values (0, or 1 for a silent block) on entry; the masking
 * threshold of each line as a Q20 amplitude on return. */
OX_API void global_masking_threshold(int32_t *mask, const int32_t *X, const int32_t *P, const uint8_t *binFlags,
                                     int lineCount, const int32_t *tonalLevels, const int32_t *noiseLevels,
                                     const int32_t *quietThreshold, const int32_t *barkRate, int32_t peakLevel,
                                     int8_t levelStep, int scale);

/* ---- Global mask. */
OX_API extern const int16_t analysisWindow[OX_FFT_SIZE];
OX_API extern const int32_t musicShare[6][OX_PSYCHO_LINES];
/* Rows 0..lastSymbol of mask from the music under each symbol body. */
OX_API void calculateGlobalMask_fxp(PsychoParams *params);

OX_END_DECLS

#endif
