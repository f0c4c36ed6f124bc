// Transmit FIR: the library routine against a plain delay-line reference
// written here, across call boundaries, in place and out of place; the
// transmit filter's impulse response, DC rejection and band gain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel_paths.h"
#include "log_capture.h"
#include "ox/modem.h"
#include "ox/protocol.h"

namespace {

// Straightforward reference: the sum over the taps with 64-bit products,
// reduced to 32 bits with wrap-around, shifted and truncated to 16 bits.
// hist holds the previous taps - 1 inputs, oldest first, and is advanced.
std::vector<int16_t> referenceFir(const std::vector<int16_t> &x, const std::vector<int16_t> &coef,
                                  std::vector<int16_t> &hist, int shift)
{
    const int taps = static_cast<int>(coef.size());
    std::vector<int16_t> line = hist;
    line.insert(line.end(), x.begin(), x.end());
    std::vector<int16_t> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        int64_t sum = 0;
        for (int j = 0; j < taps; ++j) {
            sum += static_cast<int64_t>(coef[j]) * line[i + j];
        }
        const auto acc = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum)));
        y[i] = static_cast<int16_t>(acc >> shift);
    }
    hist.assign(line.end() - (taps - 1), line.end());
    return y;
}

struct Vec {
    vec16 v;
    explicit Vec(const std::vector<int16_t> &x)
    {
        vec16_init(&v);
        vec16_set_length(&v, static_cast<int32_t>(x.size()));
        for (size_t i = 0; i < x.size(); ++i) {
            v.data[i] = x[i];
        }
    }
    explicit Vec(int n)
    {
        vec16_init(&v);
        vec16_set_length(&v, n);
        for (int i = 0; i < n; ++i) {
            v.data[i] = static_cast<int16_t>(-7 * i);
        }
    }
    ~Vec() { vec16_free(&v); }
    std::vector<int16_t> head(int n) const { return std::vector<int16_t>(v.data, v.data + n); }
};

std::vector<int16_t> randomSamples(int n, uint32_t &seed)
{
    std::vector<int16_t> x(n);
    for (int16_t &v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(seed >> 16);
    }
    return x;
}

std::vector<int16_t> txCoef() { return std::vector<int16_t>(txFilterCoef_fxp, txFilterCoef_fxp + OX_FIR_TAPS); }

// Linear phase (coef[64 - k] = coef[k], so the delay is OX_FIR_DELAY), the
// documented end and centre taps, and the DC sum that lets a constant
// 10000 settle at (-695 * 10000) >> 16 = -107. The response itself is
// checked below from the gain.
TEST(TxFilterCoef, IsLinearPhaseWithTheDocumentedTaps)
{
    int sum = 0;
    for (int k = 0; k < OX_FIR_TAPS; ++k) {
        EXPECT_EQ(txFilterCoef_fxp[k], txFilterCoef_fxp[OX_FIR_TAPS - 1 - k]) << k;
        sum += txFilterCoef_fxp[k];
    }
    EXPECT_EQ(txFilterCoef_fxp[0], -136);
    EXPECT_EQ(txFilterCoef_fxp[OX_FIR_DELAY], 23705);
    EXPECT_EQ(sum, -695);
}

// Gain of the transmit filter with shift 16, from its coefficients:
// about one half in the carrier band, almost nothing below 5 kHz.
TEST(TxFilterCoef, HalvesTheBandAndRejectsLowFrequencies)
{
    auto gain = [](double hz) {
        double re = 0;
        double im = 0;
        for (int k = 0; k < OX_FIR_TAPS; ++k) {
            const double a = 2 * 3.14159265358979323846 * hz / 44100.0 * k;
            re += txFilterCoef_fxp[k] * std::cos(a);
            im += txFilterCoef_fxp[k] * std::sin(a);
        }
        return std::hypot(re, im) / 65536.0;
    };
    for (double hz = 7000; hz <= 22050; hz += 50) {
        EXPECT_NEAR(gain(hz), 0.5, 0.025) << hz;  // 0.4805 .. 0.5217
    }
    for (double hz = 0; hz <= 5000; hz += 50) {
        EXPECT_LE(gain(hz), 0.026) << hz;
    }
    EXPECT_NEAR(gain(6200), 0.33, 0.02);
}

// Random input in calls of many sizes, including 0, 1, fewer than the taps,
// exactly the taps, and long runs; in place and out of place; on every
// kernel path. Outputs and the delay line must match the reference
// throughout.
TEST(FirFloatVector, MatchesReferenceAcrossCalls)
{
    for (ox::cpu::Path path : ox::test::kernelPaths()) {
        const ox::test::OnPath onPath(path);
        SCOPED_TRACE(ox::cpu::name(path));
        struct Case {
            const char *name;
            std::vector<int16_t> coef;
            int shift;
        };
        uint32_t seed = 2024;
        std::vector<int16_t> randomCoef = randomSamples(33, seed);
        std::vector<int16_t> longCoef = randomSamples(300, seed);  // beyond the block path's stack buffer
        const Case cases[] = {
            {"tx", txCoef(), 16},          {"full-scale taps", std::vector<int16_t>(65, -32768), 16},  // sums wrap
            {"random 33", randomCoef, 15}, {"one tap", {12345}, 3},
            {"two taps", {-3, 32767}, 0},  {"300 taps", longCoef, 20},
        };
        const int counts[] = {0, 1, 5, 64, 65, 66, 257, 1000, 4099, 44310};
        for (const Case &c : cases) {
            const int taps = static_cast<int>(c.coef.size());
            for (bool inPlace : {true, false}) {
                std::vector<int16_t> hist(taps - 1, 0);
                std::vector<int16_t> state(taps, 0);
                for (int count : counts) {
                    // Full-scale input makes the wrap-around matter.
                    std::vector<int16_t> x = randomSamples(count, seed);
                    const std::vector<int16_t> expected = referenceFir(x, c.coef, hist, c.shift);
                    Vec in(x);
                    if (inPlace) {
                        firFloatVector_fxp(&in.v, &in.v, count, taps, c.coef.data(), state.data(),
                                           static_cast<int16_t>(c.shift));
                        ASSERT_EQ(in.head(count), expected) << c.name << " in place, count " << count;
                    } else {
                        Vec out(count + 3);
                        firFloatVector_fxp(&in.v, &out.v, count, taps, c.coef.data(), state.data(),
                                           static_cast<int16_t>(c.shift));
                        ASSERT_EQ(out.head(count), expected) << c.name << " out of place, count " << count;
                        ASSERT_EQ(in.head(count), x);  // input untouched
                        // Samples past count are not written.
                        for (int i = count; i < count + 3; ++i) {
                            ASSERT_EQ(out.v.data[i], static_cast<int16_t>(-7 * i));
                        }
                    }
                    ASSERT_EQ(std::vector<int16_t>(state.begin(), state.end() - 1), hist)
                        << c.name << " count " << count;
                    // The last entry: the newest input in the delay-line form (in
                    // place or count <= taps), input taps - 2 in the block form.
                    if (count > 0) {
                        const bool delayLine = inPlace || count <= taps;
                        if (delayLine) {
                            ASSERT_EQ(state[taps - 1], x[count - 1]) << c.name << " count " << count;
                        } else if (taps >= 2) {
                            ASSERT_EQ(state[taps - 1], x[taps - 2]) << c.name << " count " << count;
                        }
                    }
                }
            }
        }
    }
}

// Every kernel path against the portable one where a vectorised kernel can
// go wrong: the largest magnitudes (sums that wrap, the one pair product sum
// that reaches 2^31), every shift, call sizes around the 16- and 32-output
// steps and the 256-output blocks, with the delay line carried across calls.
TEST(FirFloatVector, EveryPathMatchesThePortableOne)
{
    struct Input {
        const char *name;
        int16_t (*sample)(int i, uint32_t &seed);
    };
    const Input inputs[] = {
        {"random", [](int, uint32_t &s) { return randomSamples(1, s)[0]; }},
        {"all -32768", [](int, uint32_t &) { return static_cast<int16_t>(-32768); }},
        {"+-full scale", [](int i, uint32_t &) { return static_cast<int16_t>(i % 2 == 0 ? 32767 : -32768); }},
        {"extremes at random",
         [](int, uint32_t &s) {
             const int16_t v = randomSamples(1, s)[0];
             return static_cast<int16_t>(v < -16384 ? -32768 : (v > 16384 ? 32767 : v));
         }},
    };
    uint32_t seed = 7;
    const std::vector<std::vector<int16_t>> coefs = {txCoef(), std::vector<int16_t>(65, -32768),
                                                     std::vector<int16_t>(64, 32767), randomSamples(17, seed),
                                                     randomSamples(256, seed)};
    const int sizes[] = {15, 16, 17, 31, 32, 33, 47, 255, 256, 257, 300, 513, 1266, 44310};
    for (const auto &coef : coefs) {
        const int taps = static_cast<int>(coef.size());
        for (const Input &input : inputs) {
            for (int shift : {0, 1, 15, 16, 31}) {
                std::vector<int16_t> x;
                for (int size : sizes) {
                    for (int i = 0; i < size; ++i) {
                        x.push_back(input.sample(static_cast<int>(x.size()), seed));
                    }
                }
                std::vector<std::vector<int16_t>> results;
                std::vector<std::vector<int16_t>> states;
                for (ox::cpu::Path path : ox::test::kernelPaths()) {
                    const ox::test::OnPath onPath(path);
                    std::vector<int16_t> state(taps, 0);
                    std::vector<int16_t> y;
                    size_t at = 0;
                    for (int size : sizes) {
                        Vec in(std::vector<int16_t>(x.begin() + at, x.begin() + at + size));
                        Vec out(size);
                        firFloatVector_fxp(&in.v, &out.v, size, taps, coef.data(), state.data(),
                                           static_cast<int16_t>(shift));
                        const std::vector<int16_t> part = out.head(size);
                        y.insert(y.end(), part.begin(), part.end());
                        at += size;
                    }
                    results.push_back(y);
                    states.push_back(state);
                }
                for (size_t p = 1; p < results.size(); ++p) {
                    const char *path = ox::cpu::name(ox::test::kernelPaths()[p]);
                    ASSERT_EQ(results[p], results[0])
                        << path << ", " << taps << " taps, " << input.name << ", shift " << shift;
                    ASSERT_EQ(states[p], states[0]) << path << ", " << taps << " taps, " << input.name;
                }
            }
        }
    }
}

TEST(FirFloatVector, ImpulseResponseAndDc)
{
    int16_t state[OX_FIR_TAPS] = {};
    std::vector<int16_t> x(200, 0);
    x[0] = 32767;
    Vec v(x);
    firFloatVector_fxp(&v.v, &v.v, 200, OX_FIR_TAPS, txFilterCoef_fxp, state, OX_FIR_SHIFT);
    EXPECT_EQ(v.v.data[0], -68);
    for (int k = 0; k <= 64; ++k) {
        EXPECT_EQ(v.v.data[k], (txFilterCoef_fxp[64 - k] * 32767) >> 16) << k;
    }
    for (int k = 65; k < 200; ++k) {
        EXPECT_EQ(v.v.data[k], 0) << k;
    }

    int16_t dcState[OX_FIR_TAPS] = {};
    Vec dc(std::vector<int16_t>(300, 10000));
    firFloatVector_fxp(&dc.v, &dc.v, 300, OX_FIR_TAPS, txFilterCoef_fxp, dcState, OX_FIR_SHIFT);
    for (int k = 64; k < 300; ++k) {
        EXPECT_EQ(dc.v.data[k], -107) << k;
    }
}

TEST(FirFloatVector, SplitCallsEqualOneCall)
{
    uint32_t seed = 99;
    const std::vector<int16_t> x = randomSamples(44310, seed);
    int16_t whole[OX_FIR_TAPS] = {};
    Vec one(x);
    firFloatVector_fxp(&one.v, &one.v, 44310, OX_FIR_TAPS, txFilterCoef_fxp, whole, OX_FIR_SHIFT);

    int16_t split[OX_FIR_TAPS] = {};
    Vec a(std::vector<int16_t>(x.begin(), x.begin() + 20001));
    Vec b(std::vector<int16_t>(x.begin() + 20001, x.end()));
    firFloatVector_fxp(&a.v, &a.v, a.v.length, OX_FIR_TAPS, txFilterCoef_fxp, split, OX_FIR_SHIFT);
    firFloatVector_fxp(&b.v, &b.v, b.v.length, OX_FIR_TAPS, txFilterCoef_fxp, split, OX_FIR_SHIFT);
    std::vector<int16_t> joined = a.head(a.v.length);
    const std::vector<int16_t> tail = b.head(b.v.length);
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_EQ(joined, one.head(44310));
    EXPECT_EQ(std::vector<int16_t>(split, split + 65), std::vector<int16_t>(whole, whole + 65));
}

TEST(FirFloatVector, BadArgumentsDoNothing)
{
    const std::vector<int16_t> x(10, 500);
    struct Case {
        const char *name;
        int count;
        int taps;
        bool nullCoef;
        bool nullState;
        int shift;
    };
    const Case cases[] = {
        {"count too long", 11, 65, false, false, 16}, {"negative count", -1, 65, false, false, 16},
        {"no taps", 5, 0, false, false, 16},          {"null coef", 5, 65, true, false, 16},
        {"null state", 5, 65, false, true, 16},       {"shift out of range", 5, 65, false, false, 32},
    };
    for (const Case &c : cases) {
        Vec v(x);
        int16_t state[65];
        for (int16_t &s : state) {
            s = 3;
        }
        ox::test::LogCapture log;
        firFloatVector_fxp(&v.v, &v.v, c.count, c.taps, c.nullCoef ? nullptr : txFilterCoef_fxp,
                           c.nullState ? nullptr : state, static_cast<int16_t>(c.shift));
        EXPECT_EQ(v.head(10), x) << c.name;
        for (int16_t s : state) {
            EXPECT_EQ(s, 3) << c.name;
        }
        EXPECT_EQ(log.lines().size(), 1u) << c.name;
    }
    // A shorter output vector than count is refused too.
    Vec in(x);
    Vec shortOut(4);
    int16_t state[OX_FIR_TAPS] = {};
    firFloatVector_fxp(&in.v, &shortOut.v, 10, OX_FIR_TAPS, txFilterCoef_fxp, state, OX_FIR_SHIFT);
    EXPECT_EQ(shortOut.head(4), Vec(4).head(4));
    // Null vectors: nothing at all.
    firFloatVector_fxp(nullptr, &in.v, 1, OX_FIR_TAPS, txFilterCoef_fxp, state, OX_FIR_SHIFT);
    firFloatVector_fxp(&in.v, nullptr, 1, OX_FIR_TAPS, txFilterCoef_fxp, state, OX_FIR_SHIFT);
}

// The shift-15 twin: block form only, in place through a temporary.
TEST(FirFloatVector2X, MatchesReferenceInAndOutOfPlace)
{
    uint32_t seed = 7;
    const std::vector<int16_t> coef = randomSamples(65, seed);
    for (bool inPlace : {true, false}) {
        std::vector<int16_t> hist(64, 0);
        std::vector<int16_t> state(65, 0);
        for (int count : {66, 67, 300, 44310}) {
            const std::vector<int16_t> x = randomSamples(count, seed);
            const std::vector<int16_t> expected = referenceFir(x, coef, hist, 15);
            Vec in(x);
            Vec out(count + 2);
            vec16 *dst = inPlace ? &in.v : &out.v;
            firFloatVector2X_fxp(&in.v, dst, count, 65, coef.data(), state.data());
            ASSERT_EQ(std::vector<int16_t>(dst->data, dst->data + count), expected)
                << (inPlace ? "in place " : "out of place ") << count;
            ASSERT_EQ(std::vector<int16_t>(state.begin(), state.end() - 1), hist);
            ASSERT_EQ(state[64], x[63]);
        }
    }
    // It needs more samples than taps.
    Vec v(std::vector<int16_t>(65, 9));
    std::vector<int16_t> state(65, 1);
    ox::test::LogCapture log;
    firFloatVector2X_fxp(&v.v, &v.v, 65, 65, coef.data(), state.data());
    EXPECT_EQ(v.head(65), std::vector<int16_t>(65, 9));
    EXPECT_EQ(state, std::vector<int16_t>(65, 1));
    EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
