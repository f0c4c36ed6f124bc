// Owning wrappers over the library's records for tests: sized and filled on
// construction, freed on destruction.
#pragma once

#include <cstdint>
#include <cstring>

#include "ox/modem.h"
#include "ox/support.h"

namespace ox::test {

struct Bits {
    bvec v;
    explicit Bits(int n, uint8_t value = 0)
    {
        bvec_init(&v);
        bvec_set_length(&v, n);
        for (int i = 0; i < v.length; ++i) {
            v.data[i] = value;
        }
    }
    ~Bits() { bvec_free(&v); }
    Bits(const Bits &) = delete;
    Bits &operator=(const Bits &) = delete;
};

struct Samples {
    vec16 v;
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
    cplx16 &at(int s, int c) { return m.data[s + c * m.rows]; }
    cplx16 at(int s, int c) const { return m.data[s + c * m.rows]; }
};

}  // namespace ox::test
