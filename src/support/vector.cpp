// The ten vector and matrix records and the memory wrappers. One template
// (support/container.h) serves all ten types; the traits below name each
// type's differences and every exported function is a one-line wrapper.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ox/support.h"
#include "support/alloc_fault.h"
#include "support/container.h"

// ---- Memory wrappers ------------------------------------------------------

namespace {

// The state of the tests' allocation fault hook: the allocations still
// granted (negative while the hook is off) and those refused since it was set.
struct AllocationFaults {
    std::atomic<int> granted{-1};
    std::atomic<int> refused{0};
};

constinit AllocationFaults g_faults;

// One relaxed load when the hook is off.
bool granted()
{
    int left = g_faults.granted.load(std::memory_order_relaxed);
    while (left > 0) {
        if (g_faults.granted.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    if (left < 0) {
        return true;
    }
    g_faults.refused.fetch_add(1, std::memory_order_relaxed);
    return false;
}

}  // namespace

namespace ox {

void failAllocationsAfter(int count)
{
    g_faults.refused.store(0, std::memory_order_relaxed);
    g_faults.granted.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}

int refusedAllocations() { return g_faults.refused.load(std::memory_order_relaxed); }

}  // namespace ox

void *ox_allocate_memory(int size)
{
    if (size < 0 || !granted()) {
        return nullptr;
    }
    return std::malloc(static_cast<size_t>(size));
}

void ox_free_memory(void *block) { std::free(block); }

// A null block (one that could not be had) is never written or read.
void *ox_copy_memory(void *dst, const void *src, int length)
{
    if (length > 0 && dst != nullptr && src != nullptr) {
        std::memcpy(dst, src, static_cast<size_t>(length));
    }
    return dst;
}

void *ox_zero_memory(void *buffer, int length)
{
    if (length > 0 && buffer != nullptr) {
        std::memset(buffer, 0, static_cast<size_t>(length));
    }
    return buffer;
}

// A missing block orders before a present one (two missing compare equal),
// rather than being read.
int ox_compare_memory(const void *a, const void *b, int length)
{
    if (length <= 0) {
        return 0;
    }
    if (a == nullptr || b == nullptr) {
        return (a != nullptr ? 1 : 0) - (b != nullptr ? 1 : 0);
    }
    return std::memcmp(a, b, static_cast<size_t>(length));
}

namespace {

// checkedAccess: get/set_value log a bad index (vec16 alone checks silently).
// emptyRange: _mid accepts i1 == i2 + 1 as the empty range (not bvec).
template <class R, class E, bool Checked, bool EmptyRange>
struct VecTraits {
    using Rec = R;
    using Elem = E;
    static constexpr bool checkedAccess = Checked;
    static constexpr bool emptyRange = EmptyRange;
};

struct BvecT : VecTraits<bvec, uint8_t, true, false> { static constexpr const char *name = "bvec"; };
struct IvecT : VecTraits<ivec, int32_t, true, true> { static constexpr const char *name = "ivec"; };
struct Vec16T : VecTraits<vec16, int16_t, false, true> { static constexpr const char *name = "vec16"; };
struct Vec32T : VecTraits<vec32, int32_t, true, true> { static constexpr const char *name = "vec32"; };
struct Cvec16T : VecTraits<cvec16, cplx16, true, true> { static constexpr const char *name = "cvec16"; };

template <class R, class V>
struct MatTraits {
    using Rec = R;
    using Elem = typename V::Elem;
    using Vec = V;
};

struct BmatT : MatTraits<bmat, BvecT> { static constexpr const char *name = "bmat"; };
struct ImatT : MatTraits<imat, IvecT> { static constexpr const char *name = "imat"; };
struct Mat16T : MatTraits<mat16, Vec16T> { static constexpr const char *name = "mat16"; };
struct Mat32T : MatTraits<mat32, Vec32T> { static constexpr const char *name = "mat32"; };
struct Cmat16T : MatTraits<cmat16, Cvec16T> { static constexpr const char *name = "cmat16"; };

using Bvec = ox::VecOps<BvecT>;
using Ivec = ox::VecOps<IvecT>;
using Vec16 = ox::VecOps<Vec16T>;
using Vec32 = ox::VecOps<Vec32T>;
using Cvec16 = ox::VecOps<Cvec16T>;
using Bmat = ox::MatOps<BmatT>;
using Imat = ox::MatOps<ImatT>;
using Mat16 = ox::MatOps<Mat16T>;
using Mat32 = ox::MatOps<Mat32T>;
using Cmat16 = ox::MatOps<Cmat16T>;

}  // namespace

// ---- bvec

bvec *bvec_init(bvec *v) { return Bvec::init(v); }
int32_t bvec_set_length(bvec *v, int32_t n) { return Bvec::setLength(v, n); }
int32_t bvec_length(const bvec *v) { return Bvec::length(v); }
int32_t bvec_free(bvec *v) { return Bvec::free(v); }
int32_t bvec_clear(bvec *v) { return Bvec::clear(v); }
int32_t bvec_copy(const bvec *src, bvec *dst) { return Bvec::copy(src, dst); }
int32_t bvec_concat(const bvec *a, const bvec *b, bvec *dst) { return Bvec::concat(a, b, dst); }
int32_t bvec_mid(const bvec *src, bvec *dst, int32_t i1, int32_t i2) { return Bvec::mid(src, dst, i1, i2); }
uint8_t bvec_get_value(const bvec *v, int32_t index) { return Bvec::get(v, index); }
int32_t bvec_set_value(bvec *v, uint8_t value, int32_t index) { return Bvec::set(v, value, index); }

// ---- ivec

ivec *ivec_init(ivec *v) { return Ivec::init(v); }
int32_t ivec_set_length(ivec *v, int32_t n) { return Ivec::setLength(v, n); }
int32_t ivec_length(const ivec *v) { return Ivec::length(v); }
int32_t ivec_free(ivec *v) { return Ivec::free(v); }
int32_t ivec_clear(ivec *v) { return Ivec::clear(v); }
int32_t ivec_copy(const ivec *src, ivec *dst) { return Ivec::copy(src, dst); }
int32_t ivec_concat(const ivec *a, const ivec *b, ivec *dst) { return Ivec::concat(a, b, dst); }
int32_t ivec_mid(const ivec *src, ivec *dst, int32_t i1, int32_t i2) { return Ivec::mid(src, dst, i1, i2); }
int32_t ivec_get_value(const ivec *v, int32_t index) { return Ivec::get(v, index); }
int32_t ivec_set_value(ivec *v, int32_t value, int32_t index) { return Ivec::set(v, value, index); }

// ---- vec16

vec16 *vec16_init(vec16 *v) { return Vec16::init(v); }
int32_t vec16_set_length(vec16 *v, int32_t n) { return Vec16::setLength(v, n); }
int32_t vec16_length(const vec16 *v) { return Vec16::length(v); }
int32_t vec16_free(vec16 *v) { return Vec16::free(v); }
int32_t vec16_clear(vec16 *v) { return Vec16::clear(v); }
int32_t vec16_copy(const vec16 *src, vec16 *dst) { return Vec16::copy(src, dst); }
int32_t vec16_concat(const vec16 *a, const vec16 *b, vec16 *dst) { return Vec16::concat(a, b, dst); }
int32_t vec16_mid(const vec16 *src, vec16 *dst, int32_t i1, int32_t i2) { return Vec16::mid(src, dst, i1, i2); }
int16_t vec16_get_value(const vec16 *v, int32_t index) { return Vec16::get(v, index); }
int32_t vec16_set_value(vec16 *v, int16_t value, int32_t index) { return Vec16::set(v, value, index); }
int32_t vec16_concat_inplace(const vec16 *src, vec16 *dst) { return Vec16::concatInplace(src, dst); }
int32_t vec16_mid_inplace(vec16 *v, int32_t i1, int32_t i2) { return Vec16::midInplace(v, i1, i2); }
int32_t vec16_set_length_save_data(vec16 *v, int32_t n) { return Vec16::setLengthSaveData(v, n); }

// ---- vec32

vec32 *vec32_init(vec32 *v) { return Vec32::init(v); }
int32_t vec32_set_length(vec32 *v, int32_t n) { return Vec32::setLength(v, n); }
int32_t vec32_length(const vec32 *v) { return Vec32::length(v); }
int32_t vec32_free(vec32 *v) { return Vec32::free(v); }
int32_t vec32_clear(vec32 *v) { return Vec32::clear(v); }
int32_t vec32_copy(const vec32 *src, vec32 *dst) { return Vec32::copy(src, dst); }
int32_t vec32_concat(const vec32 *a, const vec32 *b, vec32 *dst) { return Vec32::concat(a, b, dst); }
int32_t vec32_mid(const vec32 *src, vec32 *dst, int32_t i1, int32_t i2) { return Vec32::mid(src, dst, i1, i2); }
int32_t vec32_get_value(const vec32 *v, int32_t index) { return Vec32::get(v, index); }
int32_t vec32_set_value(vec32 *v, int32_t value, int32_t index) { return Vec32::set(v, value, index); }
int32_t vec32_concat_inplace(const vec32 *src, vec32 *dst) { return Vec32::concatInplace(src, dst); }
int32_t vec32_mid_inplace(vec32 *v, int32_t i1, int32_t i2) { return Vec32::midInplace(v, i1, i2); }

// ---- cvec16

cvec16 *cvec16_init(cvec16 *v) { return Cvec16::init(v); }
int32_t cvec16_set_length(cvec16 *v, int32_t n) { return Cvec16::setLength(v, n); }
int32_t cvec16_length(const cvec16 *v) { return Cvec16::length(v); }
int32_t cvec16_free(cvec16 *v) { return Cvec16::free(v); }
int32_t cvec16_clear(cvec16 *v) { return Cvec16::clear(v); }
int32_t cvec16_copy(const cvec16 *src, cvec16 *dst) { return Cvec16::copy(src, dst); }
int32_t cvec16_concat(const cvec16 *a, const cvec16 *b, cvec16 *dst) { return Cvec16::concat(a, b, dst); }
int32_t cvec16_mid(const cvec16 *src, cvec16 *dst, int32_t i1, int32_t i2) { return Cvec16::mid(src, dst, i1, i2); }
cplx16 cvec16_get_value(const cvec16 *v, int32_t index) { return Cvec16::get(v, index); }
int32_t cvec16_set_value(cvec16 *v, cplx16 value, int32_t index) { return Cvec16::set(v, value, index); }

// ---- bmat

bmat *bmat_init(bmat *m) { return Bmat::init(m); }
int32_t bmat_set_size(bmat *m, int32_t rows, int32_t cols) { return Bmat::setSize(m, rows, cols); }
int32_t bmat_size(const bmat *m) { return Bmat::size(m); }
int32_t bmat_free(bmat *m) { return Bmat::free(m); }
int32_t bmat_clear(bmat *m) { return Bmat::clear(m); }
int32_t bmat_copy(const bmat *src, bmat *dst) { return Bmat::copy(src, dst); }
uint8_t bmat_get_value(const bmat *m, int32_t row, int32_t col) { return Bmat::get(m, row, col); }
int32_t bmat_set_value(bmat *m, uint8_t value, int32_t row, int32_t col) { return Bmat::set(m, value, row, col); }
int32_t bmat_get_col(const bmat *m, bvec *dst, int32_t col) { return Bmat::getCol(m, dst, col); }
int32_t bmat_get_row(const bmat *m, bvec *dst, int32_t row) { return Bmat::getRow(m, dst, row); }
int32_t bmat_set_col(const bvec *v, bmat *m, int32_t col) { return Bmat::setCol(v, m, col); }
int32_t bmat_set_row(const bvec *v, bmat *m, int32_t row) { return Bmat::setRow(v, m, row); }

// ---- imat

imat *imat_init(imat *m) { return Imat::init(m); }
int32_t imat_set_size(imat *m, int32_t rows, int32_t cols) { return Imat::setSize(m, rows, cols); }
int32_t imat_size(const imat *m) { return Imat::size(m); }
int32_t imat_free(imat *m) { return Imat::free(m); }
int32_t imat_clear(imat *m) { return Imat::clear(m); }
int32_t imat_copy(const imat *src, imat *dst) { return Imat::copy(src, dst); }
int32_t imat_get_value(const imat *m, int32_t row, int32_t col) { return Imat::get(m, row, col); }
int32_t imat_set_value(imat *m, int32_t value, int32_t row, int32_t col) { return Imat::set(m, value, row, col); }
int32_t imat_get_col(const imat *m, ivec *dst, int32_t col) { return Imat::getCol(m, dst, col); }
int32_t imat_get_row(const imat *m, ivec *dst, int32_t row) { return Imat::getRow(m, dst, row); }
int32_t imat_set_col(const ivec *v, imat *m, int32_t col) { return Imat::setCol(v, m, col); }
int32_t imat_set_row(const ivec *v, imat *m, int32_t row) { return Imat::setRow(v, m, row); }

// ---- mat16

mat16 *mat16_init(mat16 *m) { return Mat16::init(m); }
int32_t mat16_set_size(mat16 *m, int32_t rows, int32_t cols) { return Mat16::setSize(m, rows, cols); }
int32_t mat16_size(const mat16 *m) { return Mat16::size(m); }
int32_t mat16_free(mat16 *m) { return Mat16::free(m); }
int32_t mat16_clear(mat16 *m) { return Mat16::clear(m); }
int32_t mat16_copy(const mat16 *src, mat16 *dst) { return Mat16::copy(src, dst); }
int16_t mat16_get_value(const mat16 *m, int32_t row, int32_t col) { return Mat16::get(m, row, col); }
int32_t mat16_set_value(mat16 *m, int16_t value, int32_t row, int32_t col) { return Mat16::set(m, value, row, col); }
int32_t mat16_get_col(const mat16 *m, vec16 *dst, int32_t col) { return Mat16::getCol(m, dst, col); }
int32_t mat16_get_row(const mat16 *m, vec16 *dst, int32_t row) { return Mat16::getRow(m, dst, row); }
int32_t mat16_set_col(const vec16 *v, mat16 *m, int32_t col) { return Mat16::setCol(v, m, col); }
int32_t mat16_set_row(const vec16 *v, mat16 *m, int32_t row) { return Mat16::setRow(v, m, row); }

// ---- mat32

mat32 *mat32_init(mat32 *m) { return Mat32::init(m); }
int32_t mat32_set_size(mat32 *m, int32_t rows, int32_t cols) { return Mat32::setSize(m, rows, cols); }
int32_t mat32_size(const mat32 *m) { return Mat32::size(m); }
int32_t mat32_free(mat32 *m) { return Mat32::free(m); }
int32_t mat32_clear(mat32 *m) { return Mat32::clear(m); }
int32_t mat32_copy(const mat32 *src, mat32 *dst) { return Mat32::copy(src, dst); }
int32_t mat32_get_value(const mat32 *m, int32_t row, int32_t col) { return Mat32::get(m, row, col); }
int32_t mat32_set_value(mat32 *m, int32_t value, int32_t row, int32_t col) { return Mat32::set(m, value, row, col); }
int32_t mat32_get_col(const mat32 *m, vec32 *dst, int32_t col) { return Mat32::getCol(m, dst, col); }
int32_t mat32_get_row(const mat32 *m, vec32 *dst, int32_t row) { return Mat32::getRow(m, dst, row); }
int32_t mat32_set_col(const vec32 *v, mat32 *m, int32_t col) { return Mat32::setCol(v, m, col); }
int32_t mat32_set_row(const vec32 *v, mat32 *m, int32_t row) { return Mat32::setRow(v, m, row); }

// ---- cmat16

cmat16 *cmat16_init(cmat16 *m) { return Cmat16::init(m); }
int32_t cmat16_set_size(cmat16 *m, int32_t rows, int32_t cols) { return Cmat16::setSize(m, rows, cols); }
int32_t cmat16_size(const cmat16 *m) { return Cmat16::size(m); }
int32_t cmat16_free(cmat16 *m) { return Cmat16::free(m); }
int32_t cmat16_clear(cmat16 *m) { return Cmat16::clear(m); }
int32_t cmat16_copy(const cmat16 *src, cmat16 *dst) { return Cmat16::copy(src, dst); }
cplx16 cmat16_get_value(const cmat16 *m, int32_t row, int32_t col) { return Cmat16::get(m, row, col); }
int32_t cmat16_set_value(cmat16 *m, cplx16 value, int32_t row, int32_t col) { return Cmat16::set(m, value, row, col); }
int32_t cmat16_get_col(const cmat16 *m, cvec16 *dst, int32_t col) { return Cmat16::getCol(m, dst, col); }
int32_t cmat16_get_row(const cmat16 *m, cvec16 *dst, int32_t row) { return Cmat16::getRow(m, dst, row); }
int32_t cmat16_set_col(const cvec16 *v, cmat16 *m, int32_t col) { return Cmat16::setCol(v, m, col); }
int32_t cmat16_set_row(const cvec16 *v, cmat16 *m, int32_t row) { return Cmat16::setRow(v, m, row); }
