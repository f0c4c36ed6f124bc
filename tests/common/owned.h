// Owning wrappers over the library's records for tests: sized and filled on
// construction, freed on destruction.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ox/modem.h"
#include "ox/support.h"

namespace ox::test {

// Owns a bit vector with every element set to one value; the destructor releases it.
struct Bits {
    bvec v;
    explicit Bits(int n, uint8_t value = 0)
    {
        bvec_init(&v);
        bvec_set_length(&v, n);
        // Bounded by the record's own length, not by n, so the fill stays within what the record
        // reports.
        for (int i = 0; i < v.length; ++i) {
            v.data[i] = value;
        }
    }
    ~Bits() { bvec_free(&v); }
    // A copy would share the data pointer, and both destructors would free it.
    Bits(const Bits &) = delete;
    Bits &operator=(const Bits &) = delete;
};

struct Samples {
    vec16 v;
    // Without arguments this is one frame of silence.
    explicit Samples(int n = OX_FRAME_LENGTH, int16_t fill = 0)
    {
        vec16_init(&v);
        vec16_set_length(&v, n);
        for (int i = 0; i < v.length; ++i) {
            v.data[i] = fill;
        }
    }
    ~Samples() { vec16_free(&v); }
    Samples(const Samples &) = delete;
    Samples &operator=(const Samples &) = delete;
    bool operator==(const Samples &o) const
    {
        // Lengths are compared first, so memcmp runs only over a range both records have.
        return v.length == o.v.length && std::memcmp(v.data, o.v.data, sizeof(int16_t) * v.length) == 0;
    }
};

struct Grid {
    cmat16 m;
    explicit Grid(int rows = OX_SYMBOLS_PER_FRAME, int cols = OX_CARRIERS, cplx16 fill = cplx16{0, 0})
    {
        cmat16_init(&m);
        cmat16_set_size(&m, rows, cols);
        for (int i = 0; i < m.count; ++i) {
            m.data[i] = fill;
        }
    }
    ~Grid() { cmat16_free(&m); }
    Grid(const Grid &) = delete;
    Grid &operator=(const Grid &) = delete;
    // Cells lie column by column, a carrier's symbols side by side: with 35 rows, at(2, 3) is
    // element 2 + 3 * 35 = 107. Indices are not checked, so callers must stay within the grid.
    cplx16 &at(int s, int c) { return m.data[s + c * m.rows]; }
    cplx16 at(int s, int c) const { return m.data[s + c * m.rows]; }
};

// A vector record owned for a test and filled from a std::vector.
template <typename V>
struct VectorApi;
// Each specialization ties a record type to its element type and its init, resize and free
// functions. The primary template has no body, so a record type without one fails to compile.
template <>
struct VectorApi<bvec> {
    using Elem = uint8_t;
    static void init(bvec *v) { bvec_init(v); }
    static void setLength(bvec *v, int32_t n) { bvec_set_length(v, n); }
    static void release(bvec *v) { bvec_free(v); }
};
template <>
struct VectorApi<ivec> {
    using Elem = int32_t;
    static void init(ivec *v) { ivec_init(v); }
    static void setLength(ivec *v, int32_t n) { ivec_set_length(v, n); }
    static void release(ivec *v) { ivec_free(v); }
};
// Has the same element type as ivec but its own functions, which is why the choice goes by record
// type.
template <>
struct VectorApi<vec32> {
    using Elem = int32_t;
    static void init(vec32 *v) { vec32_init(v); }
    static void setLength(vec32 *v, int32_t n) { vec32_set_length(v, n); }
    static void release(vec32 *v) { vec32_free(v); }
};

template <typename V>
struct Vector {
    using Api = VectorApi<V>;
    using Elem = typename Api::Elem;
    V v;
    Vector() { Api::init(&v); }
    // Delegating runs init before the resize; the object then counts as constructed, so its
    // destructor still runs if this body throws.
    explicit Vector(const std::vector<Elem> &x) : Vector()
    {
        Api::setLength(&v, static_cast<int32_t>(x.size()));
        std::copy(x.begin(), x.end(), v.data);
    }
    ~Vector() { Api::release(&v); }
    Vector(const Vector &) = delete;
    Vector &operator=(const Vector &) = delete;
    // Returns a copy that stays valid after the record is freed.
    std::vector<Elem> get() const { return std::vector<Elem>(v.data, v.data + v.length); }
};

using Bytes = Vector<bvec>;
using IVec = Vector<ivec>;
using V32 = Vector<vec32>;

}  // namespace ox::test
