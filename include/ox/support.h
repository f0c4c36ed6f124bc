/* libox_tx numeric support library: vectors and matrices, bit and
 * fixed-point utilities, memory, string, file and time wrappers.
 *
 * Every vector and matrix record owns a heap block obtained through
 * ox_allocate_memory. A record must be passed through its _init function
 * before first use and gives its block back through _free (or a resize to 0).
 * Invariant: data is NULL exactly when length (count) is 0.
 * Range errors are reported through the result code and a line in the
 * platform log (tag "ox_debug"); nothing outside a block is ever touched.
 */
#ifndef OX_SUPPORT_H
#define OX_SUPPORT_H

#include <stdint.h>
#include <stdio.h>

#include "ox/export.h"

OX_BEGIN_DECLS

/* Packed 16-bit complex value: real part in the low half (lower address). */
typedef struct cplx16 {
    int16_t re;
    int16_t im;
} cplx16;

/* Complex value with 32-bit parts (a cplx16 product before narrowing). */
typedef struct cplx32 {
    int32_t re;
    int32_t im;
} cplx32;

/* Vectors: data holds length elements, or is NULL when length is 0. */
typedef struct bvec {
    uint8_t *data;
    int32_t length;
} bvec;
typedef struct ivec {
    int32_t *data;
    int32_t length;
} ivec;
typedef struct vec16 {
    int16_t *data;
    int32_t length;
} vec16;
typedef struct vec32 {
    int32_t *data;
    int32_t length;
} vec32;
typedef struct cvec16 {
    cplx16 *data;
    int32_t length;
} cvec16;

/* Matrices, column-major: element (r, c) is data[r + c * rows]. */
typedef struct bmat {
    uint8_t *data;
    int32_t rows;
    int32_t cols;
    int32_t count;
} bmat;
typedef struct imat {
    int32_t *data;
    int32_t rows;
    int32_t cols;
    int32_t count;
} imat;
typedef struct mat16 {
    int16_t *data;
    int32_t rows;
    int32_t cols;
    int32_t count;
} mat16;
typedef struct mat32 {
    int32_t *data;
    int32_t rows;
    int32_t cols;
    int32_t count;
} mat32;
typedef struct cmat16 {
    cplx16 *data;
    int32_t rows;
    int32_t cols;
    int32_t count;
} cmat16;

/* ---- Memory wrappers: every heap block of the library goes through them. */
OX_API void *ox_allocate_memory(int size);
OX_API void ox_free_memory(void *block);
OX_API void *ox_copy_memory(void *dst, const void *src, int length);
OX_API void *ox_zero_memory(void *buffer, int length);
OX_API int ox_compare_memory(const void *a, const void *b, int length);

/* ---- Vectors.
 * _set_length: 1 when (re)allocated or emptied, 0 when n equals the length
 *   (contents kept). A resize never keeps contents (except vec16_set_length_save_data).
 * _free: 1 when a block was freed, 0 when there was none.
 * _copy: 1 when copied, 0 when the source is empty and the lengths differ.
 * _concat: dst = a followed by b (dst must not be a source); 1 when dst was written.
 * _mid: dst = src[i1..i2] (closed range; -1 stands for length - 1);
 *   1 on success, 0 on a range error (logged, dst untouched).
 * _get_value/_set_value: checked except for vec16; a bad index is logged,
 *   the getter returns zero and the setter stores nothing. */
OX_API bvec *bvec_init(bvec *v);
OX_API int32_t bvec_set_length(bvec *v, int32_t n);
OX_API int32_t bvec_length(const bvec *v);
OX_API int32_t bvec_free(bvec *v);
OX_API int32_t bvec_clear(bvec *v);
OX_API int32_t bvec_copy(const bvec *src, bvec *dst);
OX_API int32_t bvec_concat(const bvec *a, const bvec *b, bvec *dst);
OX_API int32_t bvec_mid(const bvec *src, bvec *dst, int32_t i1, int32_t i2);
OX_API uint8_t bvec_get_value(const bvec *v, int32_t index);
OX_API int32_t bvec_set_value(bvec *v, uint8_t value, int32_t index);

OX_API ivec *ivec_init(ivec *v);
OX_API int32_t ivec_set_length(ivec *v, int32_t n);
OX_API int32_t ivec_length(const ivec *v);
OX_API int32_t ivec_free(ivec *v);
OX_API int32_t ivec_clear(ivec *v);
OX_API int32_t ivec_copy(const ivec *src, ivec *dst);
OX_API int32_t ivec_concat(const ivec *a, const ivec *b, ivec *dst);
OX_API int32_t ivec_mid(const ivec *src, ivec *dst, int32_t i1, int32_t i2);
OX_API int32_t ivec_get_value(const ivec *v, int32_t index);
OX_API int32_t ivec_set_value(ivec *v, int32_t value, int32_t index);

OX_API vec16 *vec16_init(vec16 *v);
OX_API int32_t vec16_set_length(vec16 *v, int32_t n);
OX_API int32_t vec16_length(const vec16 *v);
OX_API int32_t vec16_free(vec16 *v);
OX_API int32_t vec16_clear(vec16 *v);
OX_API int32_t vec16_copy(const vec16 *src, vec16 *dst);
OX_API int32_t vec16_concat(const vec16 *a, const vec16 *b, vec16 *dst);
OX_API int32_t vec16_mid(const vec16 *src, vec16 *dst, int32_t i1, int32_t i2);
OX_API int16_t vec16_get_value(const vec16 *v, int32_t index);
OX_API int32_t vec16_set_value(vec16 *v, int16_t value, int32_t index);
/* Appends src to dst: 1 when dst was rebuilt, 0 when src is empty. */
OX_API int32_t vec16_concat_inplace(const vec16 *src, vec16 *dst);
OX_API int32_t vec16_mid_inplace(vec16 *v, int32_t i1, int32_t i2);
/* Resize keeping the first min(length, n) elements. */
OX_API int32_t vec16_set_length_save_data(vec16 *v, int32_t n);

OX_API vec32 *vec32_init(vec32 *v);
OX_API int32_t vec32_set_length(vec32 *v, int32_t n);
OX_API int32_t vec32_length(const vec32 *v);
OX_API int32_t vec32_free(vec32 *v);
OX_API int32_t vec32_clear(vec32 *v);
OX_API int32_t vec32_copy(const vec32 *src, vec32 *dst);
OX_API int32_t vec32_concat(const vec32 *a, const vec32 *b, vec32 *dst);
OX_API int32_t vec32_mid(const vec32 *src, vec32 *dst, int32_t i1, int32_t i2);
OX_API int32_t vec32_get_value(const vec32 *v, int32_t index);
OX_API int32_t vec32_set_value(vec32 *v, int32_t value, int32_t index);
/* Appends src to dst: 1 when dst was rebuilt, 0 when src is empty. */
OX_API int32_t vec32_concat_inplace(const vec32 *src, vec32 *dst);
OX_API int32_t vec32_mid_inplace(vec32 *v, int32_t i1, int32_t i2);

OX_API cvec16 *cvec16_init(cvec16 *v);
OX_API int32_t cvec16_set_length(cvec16 *v, int32_t n);
OX_API int32_t cvec16_length(const cvec16 *v);
OX_API int32_t cvec16_free(cvec16 *v);
OX_API int32_t cvec16_clear(cvec16 *v);
OX_API int32_t cvec16_copy(const cvec16 *src, cvec16 *dst);
OX_API int32_t cvec16_concat(const cvec16 *a, const cvec16 *b, cvec16 *dst);
OX_API int32_t cvec16_mid(const cvec16 *src, cvec16 *dst, int32_t i1, int32_t i2);
OX_API cplx16 cvec16_get_value(const cvec16 *v, int32_t index);
OX_API int32_t cvec16_set_value(cvec16 *v, cplx16 value, int32_t index);

/* ---- Matrices.
 * _set_size: 1 when (re)allocated or emptied; 0 when rows * cols equals the
 *   current count: the block is kept and the matrix takes the new shape.
 * _copy: dst takes the source's shape and elements; 0 when the source is
 *   empty and the counts differ.
 * _get_col/_get_row: resize dst and copy; _set_col/_set_row: the vector's
 *   length must equal rows (cols). 1 on success, 0 on a range or length error. */
OX_API bmat *bmat_init(bmat *m);
OX_API int32_t bmat_set_size(bmat *m, int32_t rows, int32_t cols);
OX_API int32_t bmat_size(const bmat *m);
OX_API int32_t bmat_free(bmat *m);
OX_API int32_t bmat_clear(bmat *m);
OX_API int32_t bmat_copy(const bmat *src, bmat *dst);
OX_API uint8_t bmat_get_value(const bmat *m, int32_t row, int32_t col);
OX_API int32_t bmat_set_value(bmat *m, uint8_t value, int32_t row, int32_t col);
OX_API int32_t bmat_get_col(const bmat *m, bvec *dst, int32_t col);
OX_API int32_t bmat_get_row(const bmat *m, bvec *dst, int32_t row);
OX_API int32_t bmat_set_col(const bvec *v, bmat *m, int32_t col);
OX_API int32_t bmat_set_row(const bvec *v, bmat *m, int32_t row);

OX_API imat *imat_init(imat *m);
OX_API int32_t imat_set_size(imat *m, int32_t rows, int32_t cols);
OX_API int32_t imat_size(const imat *m);
OX_API int32_t imat_free(imat *m);
OX_API int32_t imat_clear(imat *m);
OX_API int32_t imat_copy(const imat *src, imat *dst);
OX_API int32_t imat_get_value(const imat *m, int32_t row, int32_t col);
OX_API int32_t imat_set_value(imat *m, int32_t value, int32_t row, int32_t col);
OX_API int32_t imat_get_col(const imat *m, ivec *dst, int32_t col);
OX_API int32_t imat_get_row(const imat *m, ivec *dst, int32_t row);
OX_API int32_t imat_set_col(const ivec *v, imat *m, int32_t col);
OX_API int32_t imat_set_row(const ivec *v, imat *m, int32_t row);

OX_API mat16 *mat16_init(mat16 *m);
OX_API int32_t mat16_set_size(mat16 *m, int32_t rows, int32_t cols);
OX_API int32_t mat16_size(const mat16 *m);
OX_API int32_t mat16_free(mat16 *m);
OX_API int32_t mat16_clear(mat16 *m);
OX_API int32_t mat16_copy(const mat16 *src, mat16 *dst);
OX_API int16_t mat16_get_value(const mat16 *m, int32_t row, int32_t col);
OX_API int32_t mat16_set_value(mat16 *m, int16_t value, int32_t row, int32_t col);
OX_API int32_t mat16_get_col(const mat16 *m, vec16 *dst, int32_t col);
OX_API int32_t mat16_get_row(const mat16 *m, vec16 *dst, int32_t row);
OX_API int32_t mat16_set_col(const vec16 *v, mat16 *m, int32_t col);
OX_API int32_t mat16_set_row(const vec16 *v, mat16 *m, int32_t row);

OX_API mat32 *mat32_init(mat32 *m);
OX_API int32_t mat32_set_size(mat32 *m, int32_t rows, int32_t cols);
OX_API int32_t mat32_size(const mat32 *m);
OX_API int32_t mat32_free(mat32 *m);
OX_API int32_t mat32_clear(mat32 *m);
OX_API int32_t mat32_copy(const mat32 *src, mat32 *dst);
OX_API int32_t mat32_get_value(const mat32 *m, int32_t row, int32_t col);
OX_API int32_t mat32_set_value(mat32 *m, int32_t value, int32_t row, int32_t col);
OX_API int32_t mat32_get_col(const mat32 *m, vec32 *dst, int32_t col);
OX_API int32_t mat32_get_row(const mat32 *m, vec32 *dst, int32_t row);
OX_API int32_t mat32_set_col(const vec32 *v, mat32 *m, int32_t col);
OX_API int32_t mat32_set_row(const vec32 *v, mat32 *m, int32_t row);

OX_API cmat16 *cmat16_init(cmat16 *m);
OX_API int32_t cmat16_set_size(cmat16 *m, int32_t rows, int32_t cols);
OX_API int32_t cmat16_size(const cmat16 *m);
OX_API int32_t cmat16_free(cmat16 *m);
OX_API int32_t cmat16_clear(cmat16 *m);
OX_API int32_t cmat16_copy(const cmat16 *src, cmat16 *dst);
OX_API cplx16 cmat16_get_value(const cmat16 *m, int32_t row, int32_t col);
OX_API int32_t cmat16_set_value(cmat16 *m, cplx16 value, int32_t row, int32_t col);
OX_API int32_t cmat16_get_col(const cmat16 *m, cvec16 *dst, int32_t col);
OX_API int32_t cmat16_get_row(const cmat16 *m, cvec16 *dst, int32_t row);
OX_API int32_t cmat16_set_col(const cvec16 *v, cmat16 *m, int32_t col);
OX_API int32_t cmat16_set_row(const cvec16 *v, cmat16 *m, int32_t row);

/* ---- Bit access in packed byte arrays (not range-checked).
 * Most significant first: bit k is bit 7 - (k % 8) of byte k / 8.
 * Least significant first (...Lsb): bit k is bit k % 8 of byte k / 8. */
OX_API void saveBit(uint8_t *array, int k, int value);
OX_API int loadBit(const uint8_t *array, int k);
OX_API void saveBitChar(uint8_t *array, int k, int value);
OX_API int loadBitChar(const uint8_t *array, int k);
OX_API void saveBitLsb(uint8_t *array, int k, int value);
OX_API int loadBitLsb(const uint8_t *array, int k);

/* ---- Conversions between packed bytes and one-bit-per-element arrays.
 * All four reverse the order: bit k of the packed array (most significant
 * first) is element count - 1 - k. */
OX_API void char2bvec(const uint8_t *bytes, bvec *out, int count);
OX_API void bvec2char(const bvec *in, uint8_t *bytes, int count);
/* Bit 0 becomes +1, bit 1 becomes -1; bit2byte maps values <= 0 to 1. */
OX_API void byte2bit(const uint8_t *bytes, int16_t *out, int count);
OX_API void bit2byte(const int16_t *in, uint8_t *bytes, int count);
/* Reverses the bit order of each of count bytes. */
OX_API int reflect_byte(const uint8_t *in, uint8_t *out, int count);

/* ---- Float helpers. */
OX_API float clip(float x, float b);
OX_API void clipVector(float *x, float b, int count);
/* Index of the first largest element; *value receives it. */
OX_API int findMax(const float *x, float *value, int count);
/* Index of the first smallest element; *value receives it. */
OX_API int findMin(const float *x, float *value, int count);

/* ---- Clear, fill and copy of plain arrays; a count <= 0 does nothing. */
OX_API void clearFloatVector(float *x, int count);
OX_API void fillFloatVector(float *x, float value, int count);
OX_API void copyFloatVector(const float *src, float *dst, int count);
OX_API void clearWord8Vector(int8_t *x, int count);
OX_API void fillWord8Vector(int8_t *x, int8_t value, int count);
OX_API void copyWord8Vector(const int8_t *src, int8_t *dst, int count);
OX_API void clearUWord8Vector(uint8_t *x, int count);
OX_API void fillUWord8Vector(uint8_t *x, uint8_t value, int count);
OX_API void copyUWord8Vector(const uint8_t *src, uint8_t *dst, int count);
OX_API void clearWord16Vector(int16_t *x, int count);
OX_API void fillWord16Vector(int16_t *x, int16_t value, int count);
OX_API void copyWord16Vector(const int16_t *src, int16_t *dst, int count);
OX_API void clearUWord16Vector(uint16_t *x, int count);
OX_API void fillUWord16Vector(uint16_t *x, uint16_t value, int count);
OX_API void copyUWord16Vector(const uint16_t *src, uint16_t *dst, int count);
OX_API void clearWord32Vector(int32_t *x, int count);
OX_API void fillWord32Vector(int32_t *x, int32_t value, int count);
OX_API void copyWord32Vector(const int32_t *src, int32_t *dst, int count);
OX_API void clearUWord32Vector(uint32_t *x, int count);
OX_API void fillUWord32Vector(uint32_t *x, uint32_t value, int count);
OX_API void copyUWord32Vector(const uint32_t *src, uint32_t *dst, int count);

/* ---- cplx16 arithmetic: 32-bit products and sums, each result part keeps
 * its low 16 bits; no rounding, no saturation, no Q15 shift. */
OX_API cplx16 cplx16_zero(void);
OX_API cplx16 cplx16_one(void);
OX_API int16_t cplx16_get_real(cplx16 z);
OX_API int16_t cplx16_get_imag(cplx16 z);
OX_API cplx16 cplx16_conj(cplx16 z);
OX_API cplx16 cplx16_add(cplx16 a, cplx16 b);
OX_API cplx16 cplx16_sub(cplx16 a, cplx16 b);
OX_API cplx16 cplx16_mul(cplx16 a, cplx16 b);
OX_API cplx16 cplx16_mul_real(cplx16 a, int r);
OX_API cplx16 cplx16_div_real(cplx16 a, int r);
OX_API cplx16 cplx16_div(cplx16 a, cplx16 b);
OX_API int16_t cplx16_square(cplx16 z);
/* Angles (cplx16_arg, and the modem's atan2_fxp): radians times 2^29. */
#define OX_ANGLE_PI 0x6487ed51      /* pi */
#define OX_ANGLE_HALF_PI 0x3243f6a9 /* pi / 2 */
/* Magnitude floor(sqrt(re^2 + im^2)), 0 .. 46340 (wider than 16 bits, so
 * returned as 32 bits), and angle atan2(im, re) in radians times 2^29
 * (-pi .. pi, as atan2_fxp). */
OX_API int32_t cplx16_abs(cplx16 z);
OX_API int32_t cplx16_arg(cplx16 z);

/* ---- Process-wide generator (a linear congruential generator), shared by
 * the coding, the digest's seeded start and the filler bytes. Every user
 * seeds it right before its run of draws; it takes no lock. */
OX_API void init_genrand(uint32_t seed);
/* Next output, 0 .. 2^30 - 1. */
OX_API int32_t genrand_int31(void);
/* A draw from 0 to n. */
OX_API int32_t randi0(int32_t n);

/* ---- Platform wrappers over the system library. */
OX_API int ox_strlen(const char *s);
OX_API int ox_strcpy(char *dst, const char *src);
OX_API int ox_strcat(char *dst, const char *src);
OX_API char *ox_strstr(const char *s, const char *pattern);

/* Opens prefix + name (no separator inserted; a NULL prefix means the name
 * alone). Mode 0 "rb", 1 "wb", 2 "ab+". NULL when the name is NULL, the mode
 * is unknown, the path does not fit 256 bytes, or the file cannot be opened. */
OX_API FILE *ox_fopen(const char *prefix, const char *name, int mode);
OX_API int ox_fclose(FILE *file);
OX_API int ox_fread(FILE *file, void *buffer, int count);
OX_API int ox_fwrite(FILE *file, const void *data, int count);
/* Size in bytes; leaves the position at the start of the file. */
OX_API int ox_get_file_size(FILE *file);
OX_API int ox_fseek(FILE *file, int offset, int origin);
OX_API int ox_ftell(FILE *file);
OX_API int ox_feof(FILE *file);
OX_API int ox_remove(const char *path);
/* Processor time used (clock()) times 10: a varying seed, not wall time. */
OX_API int32_t get_system_time(void);

OX_END_DECLS

#endif
