// Resampling interpolator: reset values, gain, timing against a
// double-precision sine, output counts per rate, state continuity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel_paths.h"
#include "log_capture.h"
#include "ox/modem.h"

namespace {

constexpr int32_t kOne = 0x3fffffff;

// A vec16 that frees itself.
struct Samples {
    vec16 v;
    Samples() { vec16_init(&v); }
    explicit Samples(const std::vector<int16_t> &x)
    {
        vec16_init(&v);
        vec16_set_length(&v, static_cast<int32_t>(x.size()));
        for (size_t i = 0; i < x.size(); ++i) {
            v.data[i] = x[i];
        }
    }
    ~Samples() { vec16_free(&v); }
    std::vector<int16_t> values() const { return std::vector<int16_t>(v.data, v.data + v.length); }
};

InterpolatorState freshState(int32_t ratio)
{
    InterpolatorState st{};
    st.ratio = ratio;
    resetInterpolator(&st);
    return st;
}

std::vector<int16_t> constant(int n, int16_t value) { return std::vector<int16_t>(n, value); }

TEST(Interpolator, ResetSetsPhaseHistoryAndCoefficientsButKeepsRatio)
{
    InterpolatorState st;
    st.ratio = 0x3f908b40;
    st.phase = 123;
    st.history[0] = st.history[1] = st.history[2] = 77;
    for (auto &row : st.coef) {
        for (int32_t &c : row) {
            c = 5;
        }
    }
    EXPECT_EQ(resetInterpolator(&st), &st);
    EXPECT_EQ(st.ratio, 0x3f908b40);
    EXPECT_EQ(st.phase, 0x3fffffff);
    for (int32_t h : st.history) {
        EXPECT_EQ(h, 0);
    }
    const int32_t expected[4][4] = {
        {0, 26214, 0, 0}, {-8739, -13108, 26214, -4370}, {13107, -26215, 13107, 0}, {-4370, 13107, -13108, 4369}};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(st.coef[r][c], expected[r][c]) << r << "," << c;
        }
    }
    EXPECT_EQ(resetInterpolator(nullptr), nullptr);
}

// The accepted rates and the extremes of OxTx_setFrequency.
struct RateCase {
    const char *name;
    int32_t ratio;
};
constexpr RateCase kRates[] = {
    {"44400", 0x406f7480}, {"44150", 0x40129380}, {"44000", 0x3fdad900}, {"43800", 0x3f908b40}};

TEST(Interpolator, ConstantInputSettlesAtFourFifths)
{
    for (const RateCase &rc : kRates) {
        InterpolatorState st = freshState(rc.ratio);
        Samples s(constant(4000, 10000));
        interpolate_fxp(&st, &s.v);
        ASSERT_GT(s.v.length, 100) << rc.name;
        // The first outputs still see the silent history.
        for (int i = 8; i < s.v.length; ++i) {
            ASSERT_GE(s.v.data[i], 7996) << rc.name << " sample " << i;
            ASSERT_LE(s.v.data[i], 8000) << rc.name << " sample " << i;
        }
    }
}

// Output j lies at input time -1 + j * r / ONE (the first input makes no
// output, the next ones interpolate between the two inputs before the
// current one). A 1 kHz sine resampled in frame-sized calls must follow
// 0.8 * the sine at those times.
TEST(Interpolator, FollowsSineAtTheResampledTimes)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr int kFrame = OX_FRAME_LENGTH;
    constexpr int kFrames = 3;
    const double w = 2 * kPi * 1000.0 / 44100.0;
    for (const RateCase &rc : kRates) {
        InterpolatorState st = freshState(rc.ratio);
        std::vector<int16_t> all;
        for (int f = 0; f < kFrames; ++f) {
            std::vector<int16_t> x(kFrame);
            for (int n = 0; n < kFrame; ++n) {
                x[n] = static_cast<int16_t>(std::lround(10000 * std::sin(w * (f * kFrame + n))));
            }
            Samples s(x);
            interpolate_fxp(&st, &s.v);
            const std::vector<int16_t> y = s.values();
            all.insert(all.end(), y.begin(), y.end());
        }
        const double step = static_cast<double>(rc.ratio) / kOne;
        int worst = 0;
        for (size_t j = 8; j < all.size(); ++j) {
            const double tau = -1.0 + static_cast<double>(j) * step;
            const double expected = 0.8 * 10000 * std::sin(w * tau);
            const int err = static_cast<int>(std::lround(std::fabs(all[j] - expected)));
            worst = std::max(worst, err);
        }
        // The three truncating shifts bias the output by about -1; a timing
        // error of 0.005 samples would already cost about 6.
        EXPECT_LE(worst, 6) << rc.name;
    }
}

// Per-frame counts of the table (both neighbours of 44310 * ONE / r), and
// the running total never more than one sample away from the exact count:
// no output is ever dropped, at 43800 Hz neither.
TEST(Interpolator, OutputCountsPerFrameFollowTheRatio)
{
    struct CountCase {
        const char *name;
        int32_t ratio;
        int lo;
        int hi;
    };
    const CountCase cases[] = {
        {"44400", 0x406f7480, 44010, 44011},
        {"44150", 0x40129380, 44259, 44260},
        {"44000", 0x3fdad900, 44410, 44411},
        // About 44613.4 per frame; the old n + 256 buffer capped it at 44566.
        {"43800", 0x3f908b40, 44613, 44614},
    };
    constexpr int kFrame = OX_FRAME_LENGTH;
    constexpr int kFrames = 24;
    for (const CountCase &cc : cases) {
        InterpolatorState st = freshState(cc.ratio);
        std::vector<int16_t> x(kFrame);
        for (int n = 0; n < kFrame; ++n) {
            x[n] = static_cast<int16_t>((n * 7919) % 20001 - 10000);
        }
        int64_t total = 0;
        for (int f = 0; f < kFrames; ++f) {
            Samples s(x);
            interpolate_fxp(&st, &s.v);
            // The first frame loses one output to the start-up phase.
            if (f > 0) {
                EXPECT_GE(s.v.length, cc.lo) << cc.name << " frame " << f;
            }
            EXPECT_LE(s.v.length, cc.hi) << cc.name << " frame " << f;
            total += s.v.length;
            const double exact = static_cast<double>(f + 1) * kFrame * kOne / cc.ratio;
            EXPECT_NEAR(static_cast<double>(total), exact, 1.0) << cc.name << " after " << f + 1 << " frames";
        }
    }
}

// Splitting the input anywhere gives the same outputs as one call: phase and
// history carry the signal across.
TEST(Interpolator, SplitCallsEqualOneCall)
{
    std::vector<int16_t> x(9000);
    uint32_t seed = 12345;
    for (int16_t &v : x) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<int16_t>(seed >> 16);
    }
    for (const RateCase &rc : kRates) {
        InterpolatorState whole = freshState(rc.ratio);
        Samples one(x);
        interpolate_fxp(&whole, &one.v);

        InterpolatorState parts = freshState(rc.ratio);
        std::vector<int16_t> joined;
        const int cuts[] = {0, 1, 2, 3, 1000, 1001, 5000, 9000};
        for (size_t c = 0; c + 1 < std::size(cuts); ++c) {
            Samples s(std::vector<int16_t>(x.begin() + cuts[c], x.begin() + cuts[c + 1]));
            interpolate_fxp(&parts, &s.v);
            const std::vector<int16_t> y = s.values();
            joined.insert(joined.end(), y.begin(), y.end());
        }
        EXPECT_EQ(joined, one.values()) << rc.name;
        EXPECT_EQ(parts.phase, whole.phase) << rc.name;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(parts.history[k], whole.history[k]) << rc.name;
        }
    }
}

// Every kernel path against the portable one over frames in a row (the
// phase, the taps and the batches carried across calls of many sizes, a
// frame's 44310 among them), at every rate, for random, full-scale and
// alternating full-scale input, and with coefficients of the largest
// magnitudes, whose products and sums wrap; the ceiling of an absurd ratio
// as well.
TEST(Interpolator, EveryPathMatchesThePortableOne)
{
    struct Input {
        const char *name;
        int16_t (*sample)(int i, uint32_t &seed);
    };
    const Input inputs[] = {
        {"random",
         [](int, uint32_t &s) {
             s = s * 1103515245u + 12345u;
             return static_cast<int16_t>(s >> 16);
         }},
        {"+-full scale", [](int i, uint32_t &) { return static_cast<int16_t>(i % 3 == 0 ? 32767 : -32768); }},
        {"-32768", [](int, uint32_t &) { return static_cast<int16_t>(-32768); }},
    };
    const int sizes[] = {1, 2, 3, 15, 16, 17, 255, 256, 257, 1266, 44310, 44310, 700};
    std::vector<int32_t> ratios;
    for (const RateCase &rc : kRates) {
        ratios.push_back(rc.ratio);
    }
    ratios.push_back(1 << 25);  // past the work buffer's ceiling
    for (int32_t ratio : ratios) {
        for (const Input &input : inputs) {
            for (bool bigCoef : {false, true}) {
                uint32_t seed = 99;
                std::vector<std::vector<int16_t>> x;
                for (int size : sizes) {
                    std::vector<int16_t> part(size);
                    for (int i = 0; i < size; ++i) {
                        part[i] = input.sample(i, seed);
                    }
                    x.push_back(part);
                }
                std::vector<std::vector<int16_t>> outputs;
                std::vector<InterpolatorState> states;
                for (ox::cpu::Path path : ox::test::kernelPaths()) {
                    const ox::test::OnPath onPath(path);
                    InterpolatorState st = freshState(ratio);
                    if (bigCoef) {
                        for (int row = 0; row < 4; ++row) {
                            for (int col = 0; col < 4; ++col) {
                                st.coef[row][col] = (row + col) % 2 == 0 ? 32767 : -32768;
                            }
                        }
                    }
                    std::vector<int16_t> y;
                    for (const std::vector<int16_t> &part : x) {
                        Samples s(part);
                        interpolate_fxp(&st, &s.v);
                        const std::vector<int16_t> v = s.values();
                        y.insert(y.end(), v.begin(), v.end());
                    }
                    outputs.push_back(y);
                    states.push_back(st);
                }
                for (size_t p = 1; p < outputs.size(); ++p) {
                    const char *path = ox::cpu::name(ox::test::kernelPaths()[p]);
                    ASSERT_EQ(outputs[p], outputs[0]) << path << ", ratio " << ratio << ", " << input.name
                                                      << (bigCoef ? ", full-scale coefficients" : "");
                    EXPECT_EQ(states[p].phase, states[0].phase) << path << ", ratio " << ratio;
                    for (int k = 0; k < 3; ++k) {
                        EXPECT_EQ(states[p].history[k], states[0].history[k]) << path << ", ratio " << ratio;
                    }
                }
            }
        }
    }
}

// Full-scale noise: the products and sums wrap (no UB) and each output keeps
// the low 16 bits of its 32-bit value.
TEST(Interpolator, FullScaleInputWrapsWithoutFault)
{
    InterpolatorState st = freshState(0x3f908b40);
    std::vector<int16_t> x(2000);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = (i % 2) ? 32767 : -32768;
    }
    Samples s(x);
    interpolate_fxp(&st, &s.v);
    EXPECT_GT(s.v.length, 2000);
}

// A ratio far below any accepted rate (1/32) reaches the work buffer's
// ceiling of 8 outputs per input: the excess is skipped, the time base
// stays right and the call ends.
TEST(Interpolator, CeilingForAbsurdRatiosKeepsTheTimeBase)
{
    const int32_t r = 1 << 25;
    InterpolatorState st = freshState(r);
    Samples s(constant(100, 1000));
    interpolate_fxp(&st, &s.v);
    EXPECT_EQ(s.v.length, 8 * 100 + 256);
    EXPECT_GE(st.phase, 0);
    EXPECT_LT(st.phase, r);
}

TEST(Interpolator, EmptyInputAndBadArgumentsLeaveStateAlone)
{
    InterpolatorState st = freshState(0x406f7480);
    Samples warm(constant(100, 1234));
    interpolate_fxp(&st, &warm.v);
    const InterpolatorState before = st;

    Samples empty;
    interpolate_fxp(&st, &empty.v);
    EXPECT_EQ(empty.v.length, 0);
    EXPECT_EQ(empty.v.data, nullptr);
    EXPECT_EQ(st.phase, before.phase);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(st.history[k], before.history[k]);
    }

    interpolate_fxp(nullptr, &warm.v);
    interpolate_fxp(&st, nullptr);

    for (int32_t bad : {0, -1, INT32_MIN}) {
        InterpolatorState b = freshState(bad);
        Samples s(constant(50, 100));
        ox::test::LogCapture log;
        interpolate_fxp(&b, &s.v);
        EXPECT_EQ(s.values(), constant(50, 100));
        EXPECT_EQ(b.phase, 0x3fffffff);
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

}  // namespace
