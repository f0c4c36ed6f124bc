// The resampler below one input per output works in the caller's block:
// on every kernel path its outputs, phase and taps equal those of a plain
// reference of the resampling loop (the running Q30 time base, one Horner
// polynomial per output), over ratios from the lowest rate to just below
// one, phases from 0 to one input, call sizes around the batch and vector
// widths, and full-scale inputs and coefficients whose sums wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel_paths.h"
#include "ox/modem.h"
#include "ox/oxtx.h"

namespace {

constexpr int32_t kOne = 0x3fffffff;

int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t wrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// The loop as the resampler describes it, in 64-bit time (no cap: these
// ratios never reach it).
std::vector<int16_t> reference(InterpolatorState *st, const std::vector<int16_t> &in)
{
    std::vector<int16_t> out;
    int64_t p = st->phase;
    int32_t x1 = st->history[0];
    int32_t x2 = st->history[1];
    int32_t x3 = st->history[2];
    const auto &c = st->coef;
    for (const int16_t sample : in) {
        const int32_t x0 = sample;
        const int32_t taps[4] = {x0, x1, x2, x3};
        int32_t q[4];
        for (int row = 0; row < 4; ++row) {
            q[row] = 0;
            for (int t = 0; t < 4; ++t) {
                if (!((row == 0 && t != 1) || (row == 2 && t == 3))) {
                    q[row] = wrapAdd(q[row], wrapMul(c[row][t], taps[t]));
                }
            }
        }
        int64_t t = p - kOne;
        int64_t mu = kOne - p;
        while (t < 0) {
            const auto m = static_cast<int32_t>(mu >> 15);
            int32_t y = q[3] >> 15;
            for (int row = 2; row >= 0; --row) {
                y = wrapAdd(wrapMul(y, m), q[row]) >> 15;
            }
            out.push_back(static_cast<int16_t>(y));
            mu -= st->ratio;
            t += st->ratio;
        }
        p = t;
        x3 = x2;
        x2 = x1;
        x1 = x0;
    }
    st->phase = static_cast<int32_t>(p);
    st->history[0] = x1;
    st->history[1] = x2;
    st->history[2] = x3;
    return out;
}

TEST(InterpolatorInPlace, MatchesTheReferenceLoop)
{
    const int32_t ratios[] = {0x3f908b40, 0x3fdad900, kOne - kOne / 8 + 1, kOne - 1};
    const int32_t phases[] = {kOne, 0, 1, kOne / 3};
    const int sizes[] = {1, 2, 7, 8, 9, 255, 256, 257, 1266, 44310, 44310, 511};
    std::mt19937 rng(5);
    for (const int32_t ratio : ratios) {
        for (const int32_t phase : phases) {
            for (int kind = 0; kind < 3; ++kind) {
                InterpolatorState base{};
                base.ratio = ratio;
                resetInterpolator(&base);
                base.phase = phase;
                if (kind == 2) {
                    for (int row = 0; row < 4; ++row) {
                        for (int col = 0; col < 4; ++col) {
                            base.coef[row][col] = (row + col) % 2 == 0 ? 32767 : -32768;
                        }
                    }
                }
                std::vector<std::vector<int16_t>> parts;
                for (const int size : sizes) {
                    std::vector<int16_t> part(size);
                    for (int16_t &x : part) {
                        x = kind == 0 ? static_cast<int16_t>(rng()) : static_cast<int16_t>(rng() % 2 ? 32767 : -32768);
                    }
                    parts.push_back(part);
                }
                InterpolatorState ref = base;
                std::vector<std::vector<int16_t>> want;
                for (const auto &part : parts) {
                    want.push_back(reference(&ref, part));
                }
                for (const ox::cpu::Path path : ox::test::kernelPaths()) {
                    const ox::test::OnPath on(path);
                    InterpolatorState st = base;
                    for (size_t k = 0; k < parts.size(); ++k) {
                        vec16 v;
                        vec16_init(&v);
                        vec16_set_length(&v, static_cast<int32_t>(parts[k].size()));
                        std::copy(parts[k].begin(), parts[k].end(), v.data);
                        interpolate_fxp(&st, &v);
                        const std::vector<int16_t> got(v.data, v.data + v.length);
                        vec16_free(&v);
                        ASSERT_EQ(got, want[k]) << ox::cpu::name(path) << " ratio " << ratio << " phase " << phase
                                                << " kind " << kind << " call " << k;
                    }
                    EXPECT_EQ(st.phase, ref.phase) << ox::cpu::name(path) << " ratio " << ratio;
                    for (int t = 0; t < 3; ++t) {
                        EXPECT_EQ(st.history[t], ref.history[t]) << ox::cpu::name(path) << " ratio " << ratio;
                    }
                }
            }
        }
    }
}

}  // namespace
