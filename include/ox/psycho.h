/**
 * @file ox/psycho.h
 * @brief Masked mode: the music source, fixed-point decibel arithmetic, the
 *        psychoacoustic model and the per-symbol carrier mask.
 * @ingroup psycho
 */
/**
 * @defgroup psycho Masked mode (ox/psycho.h)
 * @brief The music source, decibel arithmetic, the model and the mask.
 *
 * The masked frame source over them (getFrame()) is declared in ox/frame.h.
 *
 * Threads: the music source (initPsycho() .. deinitPsycho(), with its level,
 * volume and mask) is one per process and takes no lock: one thread at a
 * time configures it and calls getFrame(). The model and decibel functions
 * touch only their arguments.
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

/** @addtogroup psycho
 * @{ */

/** @name Music source
 * @{ */
#define OX_MUSIC_BUFFER_FRAMES 4 /**< frames of music held in the buffer */
#define OX_MUSIC_BUFFER_SAMPLES (OX_MUSIC_BUFFER_FRAMES * OX_FRAME_LENGTH) /**< 177240 samples buffered */
#define OX_MUSIC_MIN_DATA_BYTES (2 * OX_MUSIC_BUFFER_SAMPLES)             /**< 354480: the shortest data chunk */
#define OX_MUSIC_SAMPLE_RATE 32000 /**< the sample rate the music file must declare */
#define OX_PSYCHO_MAX_LEVEL 7      /**< highest psycho level */
#define OX_PSYCHO_MAX_VOLUME 10    /**< highest music volume (tenths) */

/** The one music source of the process. */
typedef struct MusicSource {
    FILE *file;           /**< open from initPsycho() until deinitPsycho() */
    int64_t dataStart;    /**< offset of the first sample byte */
    uint32_t dataSize;    /**< data chunk size as declared */
    int64_t filePos;      /**< offset of the next byte to read (a data chunk may pass 2 GiB) */
    vec16 samples;        /**< four frames of music */
    uint32_t readPos;     /**< first sample of the next frame in samples */
    int ready;            /**< 1 while a file is open and checked */
    uint32_t volume;      /**< music gain in tenths, 0..10 */
    int16_t filterState[OX_MUSIC_FILTER_TAPS]; /**< music filter delay line, one sample per tap */
} MusicSource;

/** What the mask computation and the masked frame read. */
typedef struct PsychoParams {
    mat16 *mask;          /**< 35 x 365 carrier mask, row = symbol, column = carrier */
    const int16_t *music; /**< first music sample of the frame, or NULL */
    int8_t level;         /**< psycho level 0..7 */
    int32_t lastSymbol;   /**< last symbol whose mask row is computed (34: a whole frame) */
} PsychoParams;

/** Checks the layout of the open music file.
 * @return 1 if it has the accepted layout (dataStart and dataSize set), else 0
 *         (also without a file) */
OX_API int checkWavFormat(void);
/** Opens and checks the music file and fills the buffer (a file already
 * open is closed first).
 * @param path the WAV file; NULL gives 0
 * @param level psycho level 0..7 (another leaves the level as it was)
 * @param volume music volume 0..10 (another leaves the volume as it was)
 * @return 1 when ready; 0 when the file cannot be opened, has another
 *         layout, or no memory can be had (logged) */
OX_API int initPsycho(const char *path, int level, int volume);
/** Closes the file and frees the buffers and the mask; ready becomes 0.
 * @return 0 */
OX_API int deinitPsycho(void);
/** Replaces the file, or only changes the settings.
 * @param path a new file (as initPsycho()), or NULL to keep the open one
 * @param level psycho level 0..7
 * @param volume music volume 0..10
 * @return with a path, initPsycho()'s result; without one, 1 when a file is
 *         open (settings stored), 0 otherwise */
OX_API int reinitPsycho(const char *path, int level, int volume);
/** Sets the psycho level.
 * @param level 0..7
 * @return 1 and stored, or 0 and unchanged */
OX_API int setPsychoLevel(unsigned level);
/** Sets the music volume.
 * @param volume 0..10 tenths
 * @return 1 and stored, or 0 and unchanged */
OX_API int setVolume(unsigned volume);
/** Whether the music source is ready.
 * @return 1 while a file is open and checked, else 0 */
OX_API int psychoInitialized(void);
/** Makes sure the buffer holds one more frame from readPos on (looping over
 * the file's data).
 * @return 0 */
OX_API int refreshBuffer(void);
/** @} */

/** @name Decibel arithmetic
 * Shift and add.
 * @{ */
/** 10 log10(x / 2^20) in Q20 dB.
 * @param x Q20 value
 * @return the level; -2^31 for x <= 0 */
OX_API int32_t fxlog10m10(int32_t x);
/** 10 log10(x / 2^30) in Q20 dB.
 * @param x Q30 value
 * @return the level; -2^31 for x <= 0 */
OX_API int32_t fxlog10m10fmt2_30(int32_t x);
/** 10^(r / 10) in Q20, at least 1.
 * @param r Q20 dB; meaningful below about 33.1 dB
 * @return the value */
OX_API int32_t fxexp10d10(int32_t r);
/** 10^(r / 20) in Q20, at least 1.
 * @param r Q20 dB; meaningful below about 66.2 dB
 * @return the value */
OX_API int32_t fxexp10d20(int32_t r);
/** @} */

/** @name Psychoacoustic model
 * On 512 lines of a 1024-point spectrum.
 * @{ */
#define OX_PSYCHO_LINES 512 /**< spectral lines */
#define OX_PSYCHO_BANDS 27  /**< critical bands (bandEdges) */
#define OX_BIN_FREE 0            /**< binFlags: not yet classified */
#define OX_BIN_TONAL 1           /**< binFlags: a tonal component */
#define OX_BIN_NOISE_MEMBER 2    /**< binFlags: summed into a band's noise component */
#define OX_BIN_NOISE 3           /**< binFlags: where a noise component sits */
#define OX_BIN_TONAL_NEIGHBOUR 4 /**< binFlags: next to a tonal component */
OX_API extern const int32_t barkRate[OX_PSYCHO_LINES];       /**< critical-band rate of each line, Q20 Bark */
OX_API extern const int32_t quietThreshold[OX_PSYCHO_LINES]; /**< threshold in quiet of each line, Q20 dB */
OX_API extern const int16_t bandEdges[OX_PSYCHO_BANDS];      /**< first line after each band */
OX_API extern const int32_t scale_amp[11];       /**< level of the transform scale 2^s, Q20 dB, s = 0..10 */
OX_API extern const int32_t compensate_amp[10];  /**< level of 2^(i + 1), Q20 dB */
/** Finds the tonal components (local peaks above the threshold in quiet).
 * @param X the line levels, Q20 dB (normalised)
 * @param P the line powers
 * @param binFlags the line classes, updated
 * @param lineCount unused (512)
 * @param tonalLevels receives the components' levels
 * @param quietThreshold the threshold in quiet (quietThreshold)
 * @param barkRate the lines' Bark values (barkRate)
 * @param offset Q20 dB added by the normalisation
 * @return the number of components stored; 0 for a NULL pointer */
OX_API int find_tonal_components(const int32_t *X, const int32_t *P, uint8_t *binFlags, int lineCount,
                                 int32_t *tonalLevels, const int32_t *quietThreshold, const int32_t *barkRate,
                                 int32_t offset);
/** Sums the free lines of each band into one noise component.
 * @param P the line powers
 * @param binFlags the line classes, updated
 * @param lineCount unused (512)
 * @param noiseLevels receives the components' levels
 * @param bandEdges the band edges
 * @param bandCount bands
 * @param quietThreshold unused
 * @param barkRate the lines' Bark values
 * @param offset Q20 dB added by the normalisation
 * @return the number of components stored; 0 for a NULL pointer */
OX_API int find_non_tonal_components(const int32_t *P, uint8_t *binFlags, int lineCount, int32_t *noiseLevels,
                                     const int16_t *bandEdges, int bandCount, const int32_t *quietThreshold,
                                     const int32_t *barkRate, int32_t offset);
/** The global masking threshold of each line.
 * @param mask 512 values (0, or 1 for a silent block) on entry; the masking
 *        threshold of each line as a Q20 amplitude on return
 * @param X the line levels, Q20 dB
 * @param P unused
 * @param binFlags the line classes
 * @param lineCount lines, 1..512 (another counts as 512)
 * @param tonalLevels the tonal components
 * @param noiseLevels the noise components
 * @param quietThreshold the threshold in quiet
 * @param barkRate the lines' Bark values
 * @param peakLevel the block's peak level, Q20 dB
 * @param levelStep 3 times the psycho level
 * @param scale the transform's scale s, clamped to 0..10
 * A NULL pointer (P aside) does nothing. */
OX_API void global_masking_threshold(int32_t *mask, const int32_t *X, const int32_t *P, const uint8_t *binFlags,
                                     int lineCount, const int32_t *tonalLevels, const int32_t *noiseLevels,
                                     const int32_t *quietThreshold, const int32_t *barkRate, int32_t peakLevel,
                                     int8_t levelStep, int scale);

/** @} */

/** @name Global mask
 * @{ */
OX_API extern const int16_t analysisWindow[OX_FFT_SIZE];     /**< Q15 window of the music under a symbol body */
/** Share of the music's amplitude per line, one row per psycho level (levels 6 and 7 use row 5). */
OX_API extern const int32_t musicShare[6][OX_PSYCHO_LINES];
/** Rows 0..lastSymbol of the mask from the music under each symbol body.
 * @param params the mask (at least lastSymbol + 1 rows of 365), the music
 *        (lastSymbol + 1 symbols of it) and the level 0..7; NULL or no music
 *        does nothing; other bad fields are logged and nothing is done */
OX_API void calculateGlobalMask_fxp(PsychoParams *params);
/** @} */

/** @} */

OX_END_DECLS

#endif
