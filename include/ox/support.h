/**
 * @file ox/support.h
 * @brief Numeric support library: vectors and matrices, bit and fixed-point
 *        utilities, memory, string, file and time wrappers.
 * @ingroup support
 */
#ifndef OX_SUPPORT_H
#define OX_SUPPORT_H

#include <stdint.h>
#include <stdio.h>

#include "ox/export.h"

OX_BEGIN_DECLS

/**
 * @defgroup support Support library (ox/support.h)
 * @brief Vectors and matrices, bits, plain arrays, cplx16 arithmetic, the
 *        process-wide generator and the system wrappers.
 *
 * Every vector and matrix record owns a heap block obtained through
 * ox_allocate_memory(). A record must be passed through its _init function
 * before first use and gives its block back through _free (or a resize to 0).
 * Invariant: data is NULL exactly when length (count) is 0.
 * Range errors are reported through the result code and a line in the
 * platform log (tag "ox_debug"); nothing outside a block is ever touched.
 *
 * Threads: a record belongs to its owner; different records may be used on
 * different threads at once, one record on one thread at a time. The
 * generator (init_genrand()) is the only process-wide state here.
 * @{
 */

/** Packed 16-bit complex value: real part in the low half (lower address). */
typedef struct cplx16 {
    int16_t re; /**< real part */
    int16_t im; /**< imaginary part */
} cplx16;

/** Complex value with 32-bit parts (a cplx16 product before narrowing). */
typedef struct cplx32 {
    int32_t re; /**< real part */
    int32_t im; /**< imaginary part */
} cplx32;

/**
 * @defgroup vectors Vectors (bvec, ivec, vec16, vec32, cvec16)
 * @brief Five vector records over one implementation, with the same calls.
 *
 * A vector's data holds length elements, or is NULL when length is 0. Every
 * call accepts a NULL record and then does nothing (result 0, a getter
 * returns zero). The family, documented once here and in full at the bvec
 * calls:
 * - _init: empties a record that holds no block yet (it does not free).
 * - _set_length: 1 when (re)allocated or emptied (n <= 0 frees), 0 when n
 *   equals the length (contents kept) or no block could be had (the vector
 *   is then empty). A resize never keeps contents (except
 *   vec16_set_length_save_data()).
 * - _free: 1 when a block was freed, 0 when there was none.
 * - _clear: sets every element to zero; always 0.
 * - _copy: 1 when copied, 0 when the source is empty and the lengths differ,
 *   or memory runs out (dst is then empty).
 * - _concat: dst = a followed by b (dst may be a or b; the result is built
 *   aside); 1 when dst was written.
 * - _mid: dst = src[i1..i2] (closed range; -1 stands for length - 1);
 *   1 on success, 0 on a range error (logged, dst untouched). Except for
 *   bvec, i1 == i2 + 1 is the empty range (dst emptied, 1).
 * - _get_value/_set_value: checked; a bad index is logged (vec16: not
 *   logged), the getter returns zero and the setter stores nothing (0).
 *
 * A failed allocation leaves the destination empty and returns 0 without a
 * log line of its own (the caller logs what the block was for).
 * @{
 */

/** Vector of bytes (bits, one per element, in the coding stages). */
typedef struct bvec {
    uint8_t *data;  /**< length elements, NULL when empty */
    int32_t length; /**< number of elements */
} bvec;
/** Vector of 32-bit integers. */
typedef struct ivec {
    int32_t *data;  /**< length elements, NULL when empty */
    int32_t length; /**< number of elements */
} ivec;
/** Vector of 16-bit samples. */
typedef struct vec16 {
    int16_t *data;  /**< length elements, NULL when empty */
    int32_t length; /**< number of elements */
} vec16;
/** Vector of 32-bit values. */
typedef struct vec32 {
    int32_t *data;  /**< length elements, NULL when empty */
    int32_t length; /**< number of elements */
} vec32;
/** Vector of cplx16 values. */
typedef struct cvec16 {
    cplx16 *data;   /**< length elements, NULL when empty */
    int32_t length; /**< number of elements */
} cvec16;
/** @} */

/**
 * @defgroup matrices Matrices (bmat, imat, mat16, mat32, cmat16)
 * @brief Five column-major matrix records over one implementation.
 *
 * Element (r, c) is data[r + c * rows]; data holds count = rows * cols
 * elements, or is NULL when count is 0. Every call accepts NULL records and
 * then does nothing (result 0). The family, in full at the bmat calls:
 * - _set_size: 1 when (re)allocated or emptied (rows or cols <= 0 frees);
 *   0 when rows * cols equals the current count: the block is kept and the
 *   matrix takes the new shape; 0 with an empty matrix when no block could
 *   be had.
 * - _size: the element count.
 * - _copy: dst takes the source's shape and elements; 0 when the source is
 *   empty and the counts differ.
 * - _get_value/_set_value: a bad index is logged, the getter returns zero
 *   and the setter stores nothing (0).
 * - _get_col/_get_row: resize dst and copy; _set_col/_set_row: the vector's
 *   length must equal rows (cols). 1 on success, 0 on a range or length
 *   error (logged).
 * @{
 */

/** Matrix of bytes. */
typedef struct bmat {
    uint8_t *data; /**< count elements, column-major, NULL when empty */
    int32_t rows;  /**< number of rows */
    int32_t cols;  /**< number of columns */
    int32_t count; /**< rows * cols */
} bmat;
/** Matrix of 32-bit integers. */
typedef struct imat {
    int32_t *data; /**< count elements, column-major, NULL when empty */
    int32_t rows;  /**< number of rows */
    int32_t cols;  /**< number of columns */
    int32_t count; /**< rows * cols */
} imat;
/** Matrix of 16-bit values (the carrier mask of the masked mode). */
typedef struct mat16 {
    int16_t *data; /**< count elements, column-major, NULL when empty */
    int32_t rows;  /**< number of rows */
    int32_t cols;  /**< number of columns */
    int32_t count; /**< rows * cols */
} mat16;
/** Matrix of 32-bit values. */
typedef struct mat32 {
    int32_t *data; /**< count elements, column-major, NULL when empty */
    int32_t rows;  /**< number of rows */
    int32_t cols;  /**< number of columns */
    int32_t count; /**< rows * cols */
} mat32;
/** Matrix of cplx16 values (the carrier grid of a frame). */
typedef struct cmat16 {
    cplx16 *data;  /**< count elements, column-major, NULL when empty */
    int32_t rows;  /**< number of rows */
    int32_t cols;  /**< number of columns */
    int32_t count; /**< rows * cols */
} cmat16;
/** @} */

/** @name Memory wrappers
 * Every heap block of the library goes through them.
 * @{ */
/** Allocates a block (malloc).
 * @param size bytes; a negative size gives NULL
 * @return the block, or NULL when none can be had */
OX_API void *ox_allocate_memory(int size);
/** Gives a block back (free).
 * @param block a block of ox_allocate_memory(), or NULL (nothing happens) */
OX_API void ox_free_memory(void *block);
/** Copies bytes between blocks that do not overlap.
 * @param dst destination; with NULL nothing is copied
 * @param src source; with NULL nothing is copied
 * @param length bytes; <= 0 copies nothing
 * @return dst */
OX_API void *ox_copy_memory(void *dst, const void *src, int length);
/** Sets bytes to zero.
 * @param buffer the bytes; with NULL nothing is written
 * @param length bytes; <= 0 writes nothing
 * @return buffer */
OX_API void *ox_zero_memory(void *buffer, int length);
/** Compares bytes (memcmp).
 * @param a first block; NULL orders before any block
 * @param b second block; NULL orders before any block
 * @param length bytes; <= 0 compares nothing
 * @return < 0, 0 or > 0 as memcmp; 0 for length <= 0 or two NULL blocks */
OX_API int ox_compare_memory(const void *a, const void *b, int length);
/** @} */

/** @addtogroup vectors
 * @{ */
/** Makes a fresh record empty (data NULL, length 0) without freeing anything.
 * @param v the record; NULL gives NULL
 * @return v */
OX_API bvec *bvec_init(bvec *v);
/** Resizes; the contents are not kept.
 * @param v the vector; NULL gives 0
 * @param n new length; n <= 0 frees the block
 * @return 1 when (re)allocated or emptied; 0 when n equals the length
 *         (contents kept), or when no block could be had (v is then empty) */
OX_API int32_t bvec_set_length(bvec *v, int32_t n);
/** The number of elements.
 * @param v the vector; NULL gives 0
 * @return length */
OX_API int32_t bvec_length(const bvec *v);
/** Frees the block and empties the vector.
 * @param v the vector; NULL gives 0
 * @return 1 when a block was freed, 0 when there was none */
OX_API int32_t bvec_free(bvec *v);
/** Sets every element to zero (the length stays).
 * @param v the vector; NULL does nothing
 * @return 0 always */
OX_API int32_t bvec_clear(bvec *v);
/** Copies src into dst, resizing dst when the lengths differ.
 * @param src source; NULL gives 0
 * @param dst destination; NULL gives 0
 * @return 1 when copied; 0 when src is empty and the lengths differ, or no
 *         memory could be had (dst is then empty) */
OX_API int32_t bvec_copy(const bvec *src, bvec *dst);
/** dst = a followed by b.
 * @param a first part; NULL gives 0
 * @param b second part; NULL gives 0
 * @param dst result; may be a or b; NULL gives 0
 * @return 1 when dst was written; 0 when both parts are empty or memory ran
 *         out (dst is then empty) */
OX_API int32_t bvec_concat(const bvec *a, const bvec *b, bvec *dst);
/** dst = src[i1..i2], a closed range.
 * @param src source; NULL gives 0
 * @param dst destination (may be src); NULL gives 0
 * @param i1 first index; -1 stands for length - 1
 * @param i2 last index; -1 stands for length - 1
 * @return 1 on success; 0 on a range error (logged, dst untouched) or when
 *         memory runs out (dst empty). bvec alone has no empty range. */
OX_API int32_t bvec_mid(const bvec *src, bvec *dst, int32_t i1, int32_t i2);
/** One element, checked.
 * @param v the vector; NULL gives zero
 * @param index 0..length-1; another index is logged and gives zero
 * @return the element, or zero */
OX_API uint8_t bvec_get_value(const bvec *v, int32_t index);
/** Stores one element, checked.
 * @param v the vector; NULL gives 0
 * @param value the element
 * @param index 0..length-1; another index is logged and stores nothing
 * @return 1 when stored, else 0 */
OX_API int32_t bvec_set_value(bvec *v, uint8_t value, int32_t index);

/** Makes a fresh ivec empty. @copydetails bvec_init */
OX_API ivec *ivec_init(ivec *v);
/** Resizes an ivec. @copydetails bvec_set_length */
OX_API int32_t ivec_set_length(ivec *v, int32_t n);
/** Length of an ivec. @copydetails bvec_length */
OX_API int32_t ivec_length(const ivec *v);
/** Frees an ivec. @copydetails bvec_free */
OX_API int32_t ivec_free(ivec *v);
/** Zeroes an ivec. @copydetails bvec_clear */
OX_API int32_t ivec_clear(ivec *v);
/** Copies an ivec. @copydetails bvec_copy */
OX_API int32_t ivec_copy(const ivec *src, ivec *dst);
/** Concatenates two ivecs. @copydetails bvec_concat */
OX_API int32_t ivec_concat(const ivec *a, const ivec *b, ivec *dst);
/** Range of an ivec; i1 == i2 + 1 is the empty range (dst emptied, 1).
 * @copydetails bvec_mid */
OX_API int32_t ivec_mid(const ivec *src, ivec *dst, int32_t i1, int32_t i2);
/** Element of an ivec. @copydetails bvec_get_value */
OX_API int32_t ivec_get_value(const ivec *v, int32_t index);
/** Stores into an ivec. @copydetails bvec_set_value */
OX_API int32_t ivec_set_value(ivec *v, int32_t value, int32_t index);

/** Makes a fresh vec16 empty. @copydetails bvec_init */
OX_API vec16 *vec16_init(vec16 *v);
/** Resizes a vec16. @copydetails bvec_set_length */
OX_API int32_t vec16_set_length(vec16 *v, int32_t n);
/** Length of a vec16. @copydetails bvec_length */
OX_API int32_t vec16_length(const vec16 *v);
/** Frees a vec16. @copydetails bvec_free */
OX_API int32_t vec16_free(vec16 *v);
/** Zeroes a vec16. @copydetails bvec_clear */
OX_API int32_t vec16_clear(vec16 *v);
/** Copies a vec16. @copydetails bvec_copy */
OX_API int32_t vec16_copy(const vec16 *src, vec16 *dst);
/** Concatenates two vec16s. @copydetails bvec_concat */
OX_API int32_t vec16_concat(const vec16 *a, const vec16 *b, vec16 *dst);
/** Range of a vec16; i1 == i2 + 1 is the empty range (dst emptied, 1).
 * @copydetails bvec_mid */
OX_API int32_t vec16_mid(const vec16 *src, vec16 *dst, int32_t i1, int32_t i2);
/** Element of a vec16; a bad index gives zero without a log line.
 * @param v the vector; NULL gives zero
 * @param index 0..length-1
 * @return the element, or zero */
OX_API int16_t vec16_get_value(const vec16 *v, int32_t index);
/** Stores into a vec16; a bad index stores nothing, without a log line.
 * @param v the vector; NULL gives 0
 * @param value the element
 * @param index 0..length-1
 * @return 1 when stored, else 0 */
OX_API int32_t vec16_set_value(vec16 *v, int16_t value, int32_t index);
/** Appends src to dst (src may be dst itself).
 * @param src what is appended; NULL or empty gives 0
 * @param dst the vector appended to; NULL gives 0
 * @return 1 when dst was rebuilt; 0 when src is empty, or memory ran out
 *         (dst is then empty) */
OX_API int32_t vec16_concat_inplace(const vec16 *src, vec16 *dst);
/** v = v[i1..i2] in place; i1 == i2 + 1 empties v.
 * @param v the vector; NULL gives 0
 * @param i1 first index; -1 stands for length - 1
 * @param i2 last index; -1 stands for length - 1
 * @return 1 on success; 0 on a range error (logged, v untouched) or when
 *         memory runs out (v empty) */
OX_API int32_t vec16_mid_inplace(vec16 *v, int32_t i1, int32_t i2);
/** Resizes keeping the first min(length, n) elements (the rest undefined).
 * @param v the vector; NULL gives 0
 * @param n new length; n <= 0 frees the block
 * @return 1 when resized or emptied; 0 when n equals the length, or no block
 *         could be had (v is then empty) */
OX_API int32_t vec16_set_length_save_data(vec16 *v, int32_t n);

/** Makes a fresh vec32 empty. @copydetails bvec_init */
OX_API vec32 *vec32_init(vec32 *v);
/** Resizes a vec32. @copydetails bvec_set_length */
OX_API int32_t vec32_set_length(vec32 *v, int32_t n);
/** Length of a vec32. @copydetails bvec_length */
OX_API int32_t vec32_length(const vec32 *v);
/** Frees a vec32. @copydetails bvec_free */
OX_API int32_t vec32_free(vec32 *v);
/** Zeroes a vec32. @copydetails bvec_clear */
OX_API int32_t vec32_clear(vec32 *v);
/** Copies a vec32. @copydetails bvec_copy */
OX_API int32_t vec32_copy(const vec32 *src, vec32 *dst);
/** Concatenates two vec32s. @copydetails bvec_concat */
OX_API int32_t vec32_concat(const vec32 *a, const vec32 *b, vec32 *dst);
/** Range of a vec32; i1 == i2 + 1 is the empty range (dst emptied, 1).
 * @copydetails bvec_mid */
OX_API int32_t vec32_mid(const vec32 *src, vec32 *dst, int32_t i1, int32_t i2);
/** Element of a vec32. @copydetails bvec_get_value */
OX_API int32_t vec32_get_value(const vec32 *v, int32_t index);
/** Stores into a vec32. @copydetails bvec_set_value */
OX_API int32_t vec32_set_value(vec32 *v, int32_t value, int32_t index);
/** Appends to a vec32. @copydetails vec16_concat_inplace */
OX_API int32_t vec32_concat_inplace(const vec32 *src, vec32 *dst);
/** Range of a vec32 in place. @copydetails vec16_mid_inplace */
OX_API int32_t vec32_mid_inplace(vec32 *v, int32_t i1, int32_t i2);

/** Makes a fresh cvec16 empty. @copydetails bvec_init */
OX_API cvec16 *cvec16_init(cvec16 *v);
/** Resizes a cvec16. @copydetails bvec_set_length */
OX_API int32_t cvec16_set_length(cvec16 *v, int32_t n);
/** Length of a cvec16. @copydetails bvec_length */
OX_API int32_t cvec16_length(const cvec16 *v);
/** Frees a cvec16. @copydetails bvec_free */
OX_API int32_t cvec16_free(cvec16 *v);
/** Zeroes a cvec16 (every element (0, 0)). @copydetails bvec_clear */
OX_API int32_t cvec16_clear(cvec16 *v);
/** Copies a cvec16. @copydetails bvec_copy */
OX_API int32_t cvec16_copy(const cvec16 *src, cvec16 *dst);
/** Concatenates two cvec16s. @copydetails bvec_concat */
OX_API int32_t cvec16_concat(const cvec16 *a, const cvec16 *b, cvec16 *dst);
/** Range of a cvec16; i1 == i2 + 1 is the empty range (dst emptied, 1).
 * @copydetails bvec_mid */
OX_API int32_t cvec16_mid(const cvec16 *src, cvec16 *dst, int32_t i1, int32_t i2);
/** Element of a cvec16 ((0, 0) when bad). @copydetails bvec_get_value */
OX_API cplx16 cvec16_get_value(const cvec16 *v, int32_t index);
/** Stores into a cvec16. @copydetails bvec_set_value */
OX_API int32_t cvec16_set_value(cvec16 *v, cplx16 value, int32_t index);
/** @} */

/** @addtogroup matrices
 * @{ */
/** Makes a fresh record empty (data NULL, shape 0 x 0) without freeing anything.
 * @param m the record; NULL gives NULL
 * @return m */
OX_API bmat *bmat_init(bmat *m);
/** Reshapes or resizes; the contents are not kept on a reallocation.
 * @param m the matrix; NULL gives 0
 * @param rows new row count; rows <= 0 frees the block
 * @param cols new column count; cols <= 0 frees the block
 * @return 1 when (re)allocated or emptied; 0 when rows * cols equals the
 *         count (block and contents kept, new shape taken), or when no block
 *         could be had (m is then empty) */
OX_API int32_t bmat_set_size(bmat *m, int32_t rows, int32_t cols);
/** The number of elements.
 * @param m the matrix; NULL gives 0
 * @return count */
OX_API int32_t bmat_size(const bmat *m);
/** Frees the block and empties the matrix.
 * @param m the matrix; NULL gives 0
 * @return 1 when a block was freed, 0 when there was none */
OX_API int32_t bmat_free(bmat *m);
/** Sets every element to zero (the shape stays).
 * @param m the matrix; NULL does nothing
 * @return 0 always */
OX_API int32_t bmat_clear(bmat *m);
/** dst takes the shape and elements of src.
 * @param src source; NULL gives 0
 * @param dst destination; NULL gives 0
 * @return 1 when copied; 0 when src is empty and the counts differ, or no
 *         memory could be had (dst is then empty) */
OX_API int32_t bmat_copy(const bmat *src, bmat *dst);
/** One element, checked.
 * @param m the matrix; NULL gives zero
 * @param row 0..rows-1
 * @param col 0..cols-1; a bad index is logged and gives zero
 * @return the element, or zero */
OX_API uint8_t bmat_get_value(const bmat *m, int32_t row, int32_t col);
/** Stores one element, checked.
 * @param m the matrix; NULL gives 0
 * @param value the element
 * @param row 0..rows-1
 * @param col 0..cols-1; a bad index is logged and stores nothing
 * @return 1 when stored, else 0 */
OX_API int32_t bmat_set_value(bmat *m, uint8_t value, int32_t row, int32_t col);
/** Copies column col into dst (resized to rows).
 * @param m the matrix; NULL gives 0
 * @param dst the column; NULL gives 0
 * @param col 0..cols-1; another is logged and gives 0
 * @return 1 on success, 0 on a range error or without memory */
OX_API int32_t bmat_get_col(const bmat *m, bvec *dst, int32_t col);
/** Copies row row into dst (resized to cols).
 * @param m the matrix; NULL gives 0
 * @param dst the row; NULL gives 0
 * @param row 0..rows-1; another is logged and gives 0
 * @return 1 on success, 0 on a range error or without memory */
OX_API int32_t bmat_get_row(const bmat *m, bvec *dst, int32_t row);
/** Stores v as column col.
 * @param v the column, of exactly rows elements (else logged, 0); NULL gives 0
 * @param m the matrix; NULL gives 0
 * @param col 0..cols-1; another is logged and gives 0
 * @return 1 on success, 0 on a range or length error */
OX_API int32_t bmat_set_col(const bvec *v, bmat *m, int32_t col);
/** Stores v as row row.
 * @param v the row, of exactly cols elements (else logged, 0); NULL gives 0
 * @param m the matrix; NULL gives 0
 * @param row 0..rows-1; another is logged and gives 0
 * @return 1 on success, 0 on a range or length error */
OX_API int32_t bmat_set_row(const bvec *v, bmat *m, int32_t row);

/** Makes a fresh imat empty. @copydetails bmat_init */
OX_API imat *imat_init(imat *m);
/** Resizes an imat. @copydetails bmat_set_size */
OX_API int32_t imat_set_size(imat *m, int32_t rows, int32_t cols);
/** Element count of an imat. @copydetails bmat_size */
OX_API int32_t imat_size(const imat *m);
/** Frees an imat. @copydetails bmat_free */
OX_API int32_t imat_free(imat *m);
/** Zeroes an imat. @copydetails bmat_clear */
OX_API int32_t imat_clear(imat *m);
/** Copies an imat. @copydetails bmat_copy */
OX_API int32_t imat_copy(const imat *src, imat *dst);
/** Element of an imat. @copydetails bmat_get_value */
OX_API int32_t imat_get_value(const imat *m, int32_t row, int32_t col);
/** Stores into an imat. @copydetails bmat_set_value */
OX_API int32_t imat_set_value(imat *m, int32_t value, int32_t row, int32_t col);
/** Column of an imat. @copydetails bmat_get_col */
OX_API int32_t imat_get_col(const imat *m, ivec *dst, int32_t col);
/** Row of an imat. @copydetails bmat_get_row */
OX_API int32_t imat_get_row(const imat *m, ivec *dst, int32_t row);
/** Stores a column of an imat. @copydetails bmat_set_col */
OX_API int32_t imat_set_col(const ivec *v, imat *m, int32_t col);
/** Stores a row of an imat. @copydetails bmat_set_row */
OX_API int32_t imat_set_row(const ivec *v, imat *m, int32_t row);

/** Makes a fresh mat16 empty. @copydetails bmat_init */
OX_API mat16 *mat16_init(mat16 *m);
/** Resizes a mat16. @copydetails bmat_set_size */
OX_API int32_t mat16_set_size(mat16 *m, int32_t rows, int32_t cols);
/** Element count of a mat16. @copydetails bmat_size */
OX_API int32_t mat16_size(const mat16 *m);
/** Frees a mat16. @copydetails bmat_free */
OX_API int32_t mat16_free(mat16 *m);
/** Zeroes a mat16. @copydetails bmat_clear */
OX_API int32_t mat16_clear(mat16 *m);
/** Copies a mat16. @copydetails bmat_copy */
OX_API int32_t mat16_copy(const mat16 *src, mat16 *dst);
/** Element of a mat16. @copydetails bmat_get_value */
OX_API int16_t mat16_get_value(const mat16 *m, int32_t row, int32_t col);
/** Stores into a mat16. @copydetails bmat_set_value */
OX_API int32_t mat16_set_value(mat16 *m, int16_t value, int32_t row, int32_t col);
/** Column of a mat16. @copydetails bmat_get_col */
OX_API int32_t mat16_get_col(const mat16 *m, vec16 *dst, int32_t col);
/** Row of a mat16. @copydetails bmat_get_row */
OX_API int32_t mat16_get_row(const mat16 *m, vec16 *dst, int32_t row);
/** Stores a column of a mat16. @copydetails bmat_set_col */
OX_API int32_t mat16_set_col(const vec16 *v, mat16 *m, int32_t col);
/** Stores a row of a mat16. @copydetails bmat_set_row */
OX_API int32_t mat16_set_row(const vec16 *v, mat16 *m, int32_t row);

/** Makes a fresh mat32 empty. @copydetails bmat_init */
OX_API mat32 *mat32_init(mat32 *m);
/** Resizes a mat32. @copydetails bmat_set_size */
OX_API int32_t mat32_set_size(mat32 *m, int32_t rows, int32_t cols);
/** Element count of a mat32. @copydetails bmat_size */
OX_API int32_t mat32_size(const mat32 *m);
/** Frees a mat32. @copydetails bmat_free */
OX_API int32_t mat32_free(mat32 *m);
/** Zeroes a mat32. @copydetails bmat_clear */
OX_API int32_t mat32_clear(mat32 *m);
/** Copies a mat32. @copydetails bmat_copy */
OX_API int32_t mat32_copy(const mat32 *src, mat32 *dst);
/** Element of a mat32. @copydetails bmat_get_value */
OX_API int32_t mat32_get_value(const mat32 *m, int32_t row, int32_t col);
/** Stores into a mat32. @copydetails bmat_set_value */
OX_API int32_t mat32_set_value(mat32 *m, int32_t value, int32_t row, int32_t col);
/** Column of a mat32. @copydetails bmat_get_col */
OX_API int32_t mat32_get_col(const mat32 *m, vec32 *dst, int32_t col);
/** Row of a mat32. @copydetails bmat_get_row */
OX_API int32_t mat32_get_row(const mat32 *m, vec32 *dst, int32_t row);
/** Stores a column of a mat32. @copydetails bmat_set_col */
OX_API int32_t mat32_set_col(const vec32 *v, mat32 *m, int32_t col);
/** Stores a row of a mat32. @copydetails bmat_set_row */
OX_API int32_t mat32_set_row(const vec32 *v, mat32 *m, int32_t row);

/** Makes a fresh cmat16 empty. @copydetails bmat_init */
OX_API cmat16 *cmat16_init(cmat16 *m);
/** Resizes a cmat16. @copydetails bmat_set_size */
OX_API int32_t cmat16_set_size(cmat16 *m, int32_t rows, int32_t cols);
/** Element count of a cmat16. @copydetails bmat_size */
OX_API int32_t cmat16_size(const cmat16 *m);
/** Frees a cmat16. @copydetails bmat_free */
OX_API int32_t cmat16_free(cmat16 *m);
/** Zeroes a cmat16 (every element (0, 0)). @copydetails bmat_clear */
OX_API int32_t cmat16_clear(cmat16 *m);
/** Copies a cmat16. @copydetails bmat_copy */
OX_API int32_t cmat16_copy(const cmat16 *src, cmat16 *dst);
/** Element of a cmat16 ((0, 0) when bad). @copydetails bmat_get_value */
OX_API cplx16 cmat16_get_value(const cmat16 *m, int32_t row, int32_t col);
/** Stores into a cmat16. @copydetails bmat_set_value */
OX_API int32_t cmat16_set_value(cmat16 *m, cplx16 value, int32_t row, int32_t col);
/** Column of a cmat16. @copydetails bmat_get_col */
OX_API int32_t cmat16_get_col(const cmat16 *m, cvec16 *dst, int32_t col);
/** Row of a cmat16. @copydetails bmat_get_row */
OX_API int32_t cmat16_get_row(const cmat16 *m, cvec16 *dst, int32_t row);
/** Stores a column of a cmat16. @copydetails bmat_set_col */
OX_API int32_t cmat16_set_col(const cvec16 *v, cmat16 *m, int32_t col);
/** Stores a row of a cmat16. @copydetails bmat_set_row */
OX_API int32_t cmat16_set_row(const cvec16 *v, cmat16 *m, int32_t row);
/** @} */

/** @name Bit access in packed byte arrays
 * Not range-checked and not NULL-checked: the caller passes an array that
 * holds bit k. Most significant first: bit k is bit 7 - (k % 8) of byte
 * k / 8. Least significant first (...Lsb): bit k is bit k % 8 of byte k / 8.
 * @{ */
/** Stores bit k, most significant first.
 * @param array the packed bits
 * @param k bit index, >= 0
 * @param value non-zero sets the bit, 0 clears it */
OX_API void saveBit(uint8_t *array, int k, int value);
/** Reads bit k, most significant first.
 * @param array the packed bits
 * @param k bit index, >= 0
 * @return 0 or 1 */
OX_API int loadBit(const uint8_t *array, int k);
/** The same as saveBit(). @copydetails saveBit */
OX_API void saveBitChar(uint8_t *array, int k, int value);
/** The same as loadBit(). @copydetails loadBit */
OX_API int loadBitChar(const uint8_t *array, int k);
/** Stores bit k, least significant first. @copydetails saveBit */
OX_API void saveBitLsb(uint8_t *array, int k, int value);
/** Reads bit k, least significant first. @copydetails loadBit */
OX_API int loadBitLsb(const uint8_t *array, int k);
/** @} */

/** @name Packed bytes and one-bit-per-element arrays
 * All four reverse the order: bit k of the packed array (most significant
 * first) is element count - 1 - k. Nothing is checked: the arrays must hold
 * count bits (elements).
 * @{ */
/** Unpacks count bits into out->data (0 or 1 per element).
 * @param bytes the packed bits
 * @param out the elements; its length must be at least count
 * @param count bits; <= 0 does nothing */
OX_API void char2bvec(const uint8_t *bytes, bvec *out, int count);
/** Packs count elements (non-zero is 1) into bytes.
 * @param in the elements; at least count
 * @param bytes the packed bits, (count + 7) / 8 bytes written bit by bit
 * @param count bits; <= 0 does nothing */
OX_API void bvec2char(const bvec *in, uint8_t *bytes, int count);
/** Unpacks bits as signs: bit 0 becomes +1, bit 1 becomes -1.
 * @param bytes the packed bits
 * @param out count values
 * @param count bits; <= 0 does nothing */
OX_API void byte2bit(const uint8_t *bytes, int16_t *out, int count);
/** Packs signs: values <= 0 become bit 1, positive values bit 0.
 * @param in count values
 * @param bytes the packed bits
 * @param count bits; <= 0 does nothing */
OX_API void bit2byte(const int16_t *in, uint8_t *bytes, int count);
/** Reverses the bit order of each of count bytes.
 * @param in count bytes
 * @param out count bytes (may be in)
 * @param count bytes; <= 0 does nothing
 * @return 0 always */
OX_API int reflect_byte(const uint8_t *in, uint8_t *out, int count);
/** @} */

/** @name Float helpers
 * The arrays must hold count elements; they are not NULL-checked.
 * @{ */
/** x limited to -b..b.
 * @param x the value
 * @param b the bound, >= 0
 * @return b when x > b, -b when x < -b, else x */
OX_API float clip(float x, float b);
/** clip() of every element, in place.
 * @param x count values
 * @param b the bound, >= 0
 * @param count elements; <= 0 does nothing */
OX_API void clipVector(float *x, float b, int count);
/** Index of the first largest element; *value receives it.
 * @param x count values
 * @param value receives the largest value (untouched for count <= 0)
 * @param count elements
 * @return the index, 0 for count <= 0 */
OX_API int findMax(const float *x, float *value, int count);
/** Index of the first smallest element; *value receives it.
 * @param x count values
 * @param value receives the smallest value (untouched for count <= 0)
 * @param count elements
 * @return the index, 0 for count <= 0 */
OX_API int findMin(const float *x, float *value, int count);
/** @} */

/** @name Clear, fill and copy of plain arrays
 * One call per element type; a count <= 0 does nothing. The arrays are not
 * NULL-checked. Copies run upwards one element at a time: an overlapping
 * copy to a higher address repeats the leading elements.
 * @{ */
/** Sets count floats to zero.
 * @param x the array
 * @param count elements */
OX_API void clearFloatVector(float *x, int count);
/** Sets count floats to value.
 * @param x the array
 * @param value the value stored
 * @param count elements */
OX_API void fillFloatVector(float *x, float value, int count);
/** Copies count floats.
 * @param src the source
 * @param dst the destination
 * @param count elements */
OX_API void copyFloatVector(const float *src, float *dst, int count);
/** Clears int8_t elements. @copydetails clearFloatVector */
OX_API void clearWord8Vector(int8_t *x, int count);
/** Fills int8_t elements. @copydetails fillFloatVector */
OX_API void fillWord8Vector(int8_t *x, int8_t value, int count);
/** Copies int8_t elements. @copydetails copyFloatVector */
OX_API void copyWord8Vector(const int8_t *src, int8_t *dst, int count);
/** Clears uint8_t elements. @copydetails clearFloatVector */
OX_API void clearUWord8Vector(uint8_t *x, int count);
/** Fills uint8_t elements. @copydetails fillFloatVector */
OX_API void fillUWord8Vector(uint8_t *x, uint8_t value, int count);
/** Copies uint8_t elements. @copydetails copyFloatVector */
OX_API void copyUWord8Vector(const uint8_t *src, uint8_t *dst, int count);
/** Clears int16_t elements. @copydetails clearFloatVector */
OX_API void clearWord16Vector(int16_t *x, int count);
/** Fills int16_t elements. @copydetails fillFloatVector */
OX_API void fillWord16Vector(int16_t *x, int16_t value, int count);
/** Copies int16_t elements. @copydetails copyFloatVector */
OX_API void copyWord16Vector(const int16_t *src, int16_t *dst, int count);
/** Clears uint16_t elements. @copydetails clearFloatVector */
OX_API void clearUWord16Vector(uint16_t *x, int count);
/** Fills uint16_t elements. @copydetails fillFloatVector */
OX_API void fillUWord16Vector(uint16_t *x, uint16_t value, int count);
/** Copies uint16_t elements. @copydetails copyFloatVector */
OX_API void copyUWord16Vector(const uint16_t *src, uint16_t *dst, int count);
/** Clears int32_t elements. @copydetails clearFloatVector */
OX_API void clearWord32Vector(int32_t *x, int count);
/** Fills int32_t elements. @copydetails fillFloatVector */
OX_API void fillWord32Vector(int32_t *x, int32_t value, int count);
/** Copies int32_t elements. @copydetails copyFloatVector */
OX_API void copyWord32Vector(const int32_t *src, int32_t *dst, int count);
/** Clears uint32_t elements. @copydetails clearFloatVector */
OX_API void clearUWord32Vector(uint32_t *x, int count);
/** Fills uint32_t elements. @copydetails fillFloatVector */
OX_API void fillUWord32Vector(uint32_t *x, uint32_t value, int count);
/** Copies uint32_t elements. @copydetails copyFloatVector */
OX_API void copyUWord32Vector(const uint32_t *src, uint32_t *dst, int count);
/** @} */

/** @name cplx16 arithmetic
 * 32-bit products and sums, each result part keeps its low 16 bits; no
 * rounding, no saturation, no Q15 shift.
 * @{ */
/** (0, 0).
 * @return zero */
OX_API cplx16 cplx16_zero(void);
/** (1, 0): the integer one, not Q15.
 * @return one */
OX_API cplx16 cplx16_one(void);
/** The real part.
 * @param z the value
 * @return z.re */
OX_API int16_t cplx16_get_real(cplx16 z);
/** The imaginary part.
 * @param z the value
 * @return z.im */
OX_API int16_t cplx16_get_imag(cplx16 z);
/** Complex conjugate.
 * @param z the value
 * @return (re, -im), wrapped */
OX_API cplx16 cplx16_conj(cplx16 z);
/** Sum.
 * @param a first term
 * @param b second term
 * @return a + b, each part wrapped to 16 bits */
OX_API cplx16 cplx16_add(cplx16 a, cplx16 b);
/** Difference.
 * @param a minuend
 * @param b subtrahend
 * @return a - b, each part wrapped to 16 bits */
OX_API cplx16 cplx16_sub(cplx16 a, cplx16 b);
/** Complex product.
 * @param a first factor
 * @param b second factor
 * @return a b, each part wrapped to 16 bits */
OX_API cplx16 cplx16_mul(cplx16 a, cplx16 b);
/** Product with an integer.
 * @param a the value
 * @param r the factor
 * @return (re r, im r), wrapped to 16 bits */
OX_API cplx16 cplx16_mul_real(cplx16 a, int r);
/** Quotient by an integer, truncated towards zero.
 * @param a the value
 * @param r the divisor; only its low 16 bits are used, and 0 there gives (0, 0)
 * @return (re / r, im / r) */
OX_API cplx16 cplx16_div_real(cplx16 a, int r);
/** Complex quotient a conj(b) / |b|^2, truncated.
 * @param a the dividend
 * @param b the divisor; |b|^2 is wrapped to 16 bits, and 0 there gives (0, 0)
 * @return the quotient, each part wrapped */
OX_API cplx16 cplx16_div(cplx16 a, cplx16 b);
/** Squared magnitude re^2 + im^2 (not z squared).
 * @param z the value
 * @return the low 16 bits of re^2 + im^2 */
OX_API int16_t cplx16_square(cplx16 z);
/** The angle pi in the library's unit (radians times 2^29). */
#define OX_ANGLE_PI 0x6487ed51
/** The angle pi / 2 in the library's unit (radians times 2^29). */
#define OX_ANGLE_HALF_PI 0x3243f6a9
/** Magnitude floor(sqrt(re^2 + im^2)).
 * @param z the value
 * @return 0 .. 46340 (wider than 16 bits, so returned as 32 bits) */
OX_API int32_t cplx16_abs(cplx16 z);
/** Angle atan2(im, re) in radians times 2^29, as atan2_fxp().
 * @param z the value
 * @return -OX_ANGLE_PI .. OX_ANGLE_PI */
OX_API int32_t cplx16_arg(cplx16 z);
/** @} */

/** @name Process-wide generator
 * A linear congruential generator (constants in ox/protocol.h) shared by the
 * coding, the digest's seeded start and the filler bytes. Every user seeds it
 * right before its run of draws. It is process-wide and takes no lock: two
 * threads that draw from it at once interleave their sequences, so a host
 * that encodes on several threads serialises those calls itself.
 * @{ */
/** Seeds the generator: s = (seed ^ X) * M - D.
 * @param seed the seed */
OX_API void init_genrand(uint32_t seed);
/** Next output: s = s * A + C, returned as s >> 2.
 * @return 0 .. 2^30 - 1 */
OX_API int32_t genrand_int31(void);
/** A draw from 0 to n (genrand_int31() modulo n + 1).
 * @param n the largest value; a negative n still takes a draw and gives 0
 * @return 0 .. n */
OX_API int32_t randi0(int32_t n);
/** @} */

/** @name Platform wrappers over the system library
 * @{ */
/** strlen.
 * @param s the string; NULL has length 0
 * @return its length */
OX_API int ox_strlen(const char *s);
/** strcpy.
 * @param dst the destination, large enough
 * @param src the string
 * @return 1, or 0 (nothing copied) when either is NULL */
OX_API int ox_strcpy(char *dst, const char *src);
/** strcat.
 * @param dst the string appended to, large enough
 * @param src the string appended
 * @return 1, or 0 (nothing appended) when either is NULL */
OX_API int ox_strcat(char *dst, const char *src);
/** strstr.
 * @param s the string searched
 * @param pattern the string looked for
 * @return the first occurrence, or NULL (also when either is NULL) */
OX_API char *ox_strstr(const char *s, const char *pattern);

/** Opens prefix + name (no separator inserted).
 * @param prefix a folder prefix; NULL means the name alone
 * @param name the file name
 * @param mode 0 "rb" (a regular file only), 1 "wb", 2 "ab+"
 * @return the stream, or NULL when the name is NULL, the mode is unknown,
 *         the path does not fit 256 bytes with its terminator, or the file
 *         cannot be opened */
OX_API FILE *ox_fopen(const char *prefix, const char *name, int mode);
/** fclose.
 * @param file the stream; NULL gives EOF
 * @return 0, or EOF */
OX_API int ox_fclose(FILE *file);
/** Reads up to count bytes.
 * @param file the stream
 * @param buffer count bytes
 * @param count bytes wanted
 * @return bytes read; 0 for a NULL argument or count <= 0 */
OX_API int ox_fread(FILE *file, void *buffer, int count);
/** Writes count bytes.
 * @param file the stream
 * @param data count bytes
 * @param count bytes
 * @return bytes written; 0 for a NULL argument or count <= 0 */
OX_API int ox_fwrite(FILE *file, const void *data, int count);
/** Size in bytes; leaves the position at the start of the file.
 * @param file the stream
 * @return the size, or -1 for NULL, an unseekable file or a size above INT_MAX */
OX_API int ox_get_file_size(FILE *file);
/** fseek.
 * @param file the stream
 * @param offset the offset
 * @param origin 0 start, 1 current, 2 end
 * @return 0, or -1 for NULL, another origin or a failed seek */
OX_API int ox_fseek(FILE *file, int offset, int origin);
/** ftell.
 * @param file the stream
 * @return the position, or -1 for NULL or a position above INT_MAX */
OX_API int ox_ftell(FILE *file);
/** feof.
 * @param file the stream
 * @return non-zero at the end of the file, and for NULL (so read loops stop) */
OX_API int ox_feof(FILE *file);
/** remove.
 * @param path the file
 * @return 0, or -1 (also for NULL) */
OX_API int ox_remove(const char *path);
/** Processor time used (clock()) times 10, kept to 32 bits: a varying seed,
 * not wall time.
 * @return the value */
OX_API int32_t get_system_time(void);
/** @} */

/** @} */

OX_END_DECLS

#endif
