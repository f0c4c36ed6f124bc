// The masking threshold of the model as the carrier mask runs it: the level
// step's quiet terms come from a table made once instead of per block.
#pragma once

#include <cstdint>

namespace ox::psycho {

// fxexp10d20 of the threshold in quiet moved by the level step of `level`
// (0..7, (3 level - 15) dB) and raised by 20 dB, for every line.
const int32_t *levelQuietTerms(int level);

// The lanes of the packed kernels the model runs: 8 where the processor has
// AVX2, else 4. Both give the same results.
int modelLanes();

// The level 10 log10(p / 2^30) (fxlog10m10fmt2_30) of each of the 512
// line powers, `silence` for p = 0; returns the highest level, or `floor`
// if none lies above it.
int32_t lineLevels(const int32_t *power, int32_t *level, int32_t silence, int32_t floor);

// fxexp10d10, fxexp10d20, fxlog10m10 and fxlog10m10fmt2_30 of in[0 .. n) on
// the packed kernels (lanes 4: the four-lane ones, else those of
// modelLanes()), n a multiple of 8; for the tests that compare them.
void decibelsOn(int lanes, const int32_t *in, int n, int32_t *exp10, int32_t *exp20, int32_t *log20,
                int32_t *log30);

// global_masking_threshold with lineCount already clamped (1..512), scale
// in 0..10, levelOffset the level step in Q20 dB and quietTerms its quiet
// terms, fxexp10d20(quiet[l] + levelOffset + 20 dB) (levelQuietTerms for a
// psycho level); 512 entries each. lanes 4 runs the four-lane kernels, any
// other value the ones of modelLanes() (tests compare the two).
void maskingThreshold(int32_t *mask, const int32_t *X, const uint8_t *binFlags, int lines,
                      const int32_t *tonalLevels, const int32_t *noiseLevels, const int32_t *bark,
                      int32_t peakLevel, int scale, int32_t levelOffset, const int32_t *quietTerms, int lanes = 0);

}  // namespace ox::psycho
