// The receiver's vector kernels (kernels.h) against plain scalar loops that
// state their arithmetic one value at a time: every path (portable and the
// processor's own) gives those loops' values to the last bit, on random
// inputs and on edge ones (no pilots, one point, non-finite and tiny values).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "kernels.h"

namespace oxrx::detail {
namespace {

// Both kernel paths in turn: the portable one, then the processor's own.
template <typename F>
void onEveryPath(F &&f)
{
    for (int k = 0; k < 2; ++k) {
        setenv("OX_KERNELS", k == 0 ? "portable" : "native", 1);
        f(k);
    }
    unsetenv("OX_KERNELS");
}

// Equal to the last bit, any NaN matching any NaN.
bool same(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    uint64_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// The pilot sums as one lane and one pilot at a time.
void pilotSumsReference(const double *qr, const double *qi, int length, LaneSums *v, int n)
{
    for (int p = 0; p < n; ++p) {
        for (int l = 0; l < kPilotLanes; ++l) {
            LaneSums &s = v[p];
            for (int i = 0; i < length; ++i) {
                const double xr = qr[i * kPilotLanes + l], xi = qi[i * kPilotLanes + l];
                s.ar[l] += xr * s.wr[l] - xi * s.wi[l];
                s.ai[l] += xr * s.wi[l] + xi * s.wr[l];
                const double nr = s.wr[l] * s.sr[l] - s.wi[l] * s.si[l];
                const double ni = s.wr[l] * s.si[l] + s.wi[l] * s.sr[l];
                s.wr[l] = nr;
                s.wi[l] = ni;
            }
        }
    }
}

TEST(Kernels, PilotSumsMatchScalarLoops)
{
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> angle(-3.2, 3.2);
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kTiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        int length;
        int points;
        double special;  // written into a few pilot values (0: none)
    };
    const Case cases[] = {{91, 4, 0.0}, {92, 3, 0.0}, {90, 2, 0.0}, {17, 1, 0.0}, {0, 4, 0.0},
                          {1, 1, 0.0},  {91, 4, kNaN}, {46, 3, kInf}, {33, 2, kTiny}, {91, 4, 1e300}};
    for (const Case &c : cases) {
        std::vector<double> qr(static_cast<std::size_t>(c.length) * kPilotLanes);
        std::vector<double> qi(qr.size());
        for (std::size_t i = 0; i < qr.size(); ++i) {
            qr[i] = u(rng) * 1e3;
            qi[i] = u(rng) * 1e3;
        }
        if (c.special != 0.0 && !qr.empty()) {
            qr[5 % qr.size()] = c.special;
            qi[qr.size() / 2] = -c.special;
        }
        LaneSums start[4];
        for (int p = 0; p < 4; ++p) {
            for (int l = 0; l < kPilotLanes; ++l) {
                const double a = angle(rng), b = angle(rng) * 0.01;
                start[p].wr[l] = std::cos(a);
                start[p].wi[l] = std::sin(a);
                start[p].sr[l] = std::cos(b);
                start[p].si[l] = std::sin(b);
                start[p].ar[l] = p == 1 ? u(rng) : 0.0;
                start[p].ai[l] = p == 1 ? u(rng) : 0.0;
            }
        }
        LaneSums want[4];
        std::memcpy(want, start, sizeof want);
        pilotSumsReference(qr.data(), qi.data(), c.length, want, c.points);
        onEveryPath([&](int path) {
            LaneSums got[4];
            std::memcpy(got, start, sizeof got);
            pilotSums()(qr.data(), qi.data(), c.length, got, c.points);
            for (int p = 0; p < c.points; ++p) {
                for (int l = 0; l < kPilotLanes; ++l) {
                    EXPECT_TRUE(same(got[p].ar[l], want[p].ar[l]) && same(got[p].ai[l], want[p].ai[l]) &&
                                same(got[p].wr[l], want[p].wr[l]) && same(got[p].wi[l], want[p].wi[l]))
                        << "path " << path << " length " << c.length << " point " << p << " lane " << l;
                }
            }
        });
    }
}

// The first look as one radix-2 stage after another (decimation in
// frequency, outputs bit-reversed), the last three stages with their exact
// twiddles, in single precision without fused multiply-adds.
float evenPeakReference(const float *ur, const float *ui, const float *vr, const float *vi, const float *x,
                        std::size_t count)
{
    constexpr int n = kLookSize;
    std::vector<float> re(n), im(n);
    const float *xr = x, *xi = x + n, *xrr = x + 2 * n, *xir = x + 3 * n;
    for (int k = 0; k < n; ++k) {
        re[k] = (xr[k] * ur[k] - xi[k] * ui[k]) + (xrr[k] * vr[k] + xir[k] * vi[k]);
        im[k] = (xr[k] * ui[k] + xi[k] * ur[k]) + (xrr[k] * vi[k] - xir[k] * vr[k]);
    }
    for (int h = n / 2; h >= 8; h /= 2) {
        for (int base = 0; base < n; base += 2 * h) {
            for (int k = 0; k < h; ++k) {
                const std::complex<double> w = std::polar(1.0, std::numbers::pi * k / h);
                const auto cr = static_cast<float>(w.real()), ci = static_cast<float>(w.imag());
                const int a = base + k, b = base + k + h;
                const float dr = re[a] - re[b], di = im[a] - im[b];
                re[a] += re[b];
                im[a] += im[b];
                re[b] = dr * cr - di * ci;
                im[b] = dr * ci + di * cr;
            }
        }
    }
    constexpr float s = 0.70710678118654752f;
    for (int base = 0; base < n; base += 8) {
        float *r = &re[base], *i = &im[base];
        float ar[4], ai[4], br[4], bi[4];
        for (int k = 0; k < 4; ++k) {
            ar[k] = r[k] + r[k + 4];
            ai[k] = i[k] + i[k + 4];
            br[k] = r[k] - r[k + 4];
            bi[k] = i[k] - i[k + 4];
        }
        const float r1 = (br[1] - bi[1]) * s, i1 = (br[1] + bi[1]) * s;
        const float r2 = -bi[2], i2 = br[2];
        const float r3 = (-br[3] - bi[3]) * s, i3 = (br[3] - bi[3]) * s;
        br[1] = r1, bi[1] = i1, br[2] = r2, bi[2] = i2, br[3] = r3, bi[3] = i3;
        auto two = [](const float *pr, const float *pi, float *yr, float *yi) {
            const float a0r = pr[0] + pr[2], a0i = pi[0] + pi[2], a1r = pr[1] + pr[3], a1i = pi[1] + pi[3];
            const float b0r = pr[0] - pr[2], b0i = pi[0] - pi[2];
            const float b1r = -(pi[1] - pi[3]), b1i = pr[1] - pr[3];
            yr[0] = a0r + a1r, yi[0] = a0i + a1i, yr[1] = a0r - a1r, yi[1] = a0i - a1i;
            yr[2] = b0r + b1r, yi[2] = b0i + b1i, yr[3] = b0r - b1r, yi[3] = b0i - b1i;
        };
        two(ar, ai, r, i);
        two(br, bi, r + 4, i + 4);
    }
    const auto even = static_cast<int>(std::min<std::size_t>((count + 1) / 2, n));
    float peak = 0.0f;
    for (int k = 0; k < n; ++k) {
        int m = 0;  // the output held at index k
        for (int b = 0; b < 12; ++b) {
            m |= ((k >> b) & 1) << (11 - b);
        }
        if (m < even) {
            peak = std::max(peak, re[k] * re[k] + im[k] * im[k]);
        }
    }
    return peak;
}

// Random spectra and templates at several counts (all outputs, some, one,
// none), one of them against a transform in double precision taken as a
// plain sum.
TEST(Kernels, EvenPeakMatchesStageByStageTransform)
{
    constexpr int n = kLookSize;
    std::mt19937 rng(43);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> t(4 * n), x(4 * n), y(2 * n);
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::size_t count;
        float special;  // written into a few bins (0: none)
    };
    const Case cases[] = {{7169, 0.0f}, {7168, 0.0f}, {5000, 0.0f}, {1, 0.0f}, {0, 0.0f}, {8192, 0.0f},
                          {7169, kInf}, {7169, kNaN}, {3000, 3e38f}, {7169, 1e-42f}};
    for (const Case &c : cases) {
        const std::size_t count = c.count;
        for (float &v : t) {
            v = g(rng);
        }
        for (float &v : x) {
            v = g(rng) * 100.0f;
        }
        if (c.special != 0.0f) {
            for (int k : {3, 700, 2048, 4095}) {
                x[k] = c.special;
                x[n + (k * 7) % n] = -c.special;
            }
        }
        x[2 * n] = 0.0f;  // X[4096 - k] at k = 0 is not held
        x[3 * n] = 0.0f;
        const float *ur = t.data(), *ui = ur + n, *vr = ui + n, *vi = vr + n;
        const float want = evenPeakReference(ur, ui, vr, vi, x.data(), count);
        onEveryPath([&](int path) {
            const float got = evenPeakKernel()(ur, ui, vr, vi, x.data(), y.data(), count);
            EXPECT_TRUE(same(got, want)) << "path " << path << " count " << count << ": " << got << " " << want;
        });
        if (count == 5000) {
            float largest = 0.0f;
            for (int m = 0; m < 2500; ++m) {
                std::complex<double> sum = 0.0;
                for (int k = 0; k < n; ++k) {
                    const std::complex<double> X(x[k], x[n + k]), Xr(x[2 * n + k], x[3 * n + k]);
                    const std::complex<double> z = X * std::complex<double>(ur[k], ui[k]) +
                                                   std::conj(Xr) * std::complex<double>(vr[k], vi[k]);
                    sum += z * std::polar(1.0, 2.0 * std::numbers::pi * (static_cast<double>(k) * m / n));
                }
                largest = std::max(largest, static_cast<float>(std::norm(sum)));
            }
            EXPECT_NEAR(want / largest, 1.0, 1e-4);
        }
    }
}

// A transform's 16-bit input: std::lround of each value times the gain, on
// random values filling the range and on halves either side of zero, with
// lengths that leave a tail past the last group of lanes.
TEST(Kernels, ToInt16RoundsAsLround)
{
    std::mt19937 rng(47);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(1027);
    for (float &v : x) {
        v = u(rng);
    }
    const float halves[] = {0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.49999997f, -0.49999997f, -0.0f, 0.0f,
                            32766.5f, -32766.5f, 32767.0f, -32767.0f, 1e-30f, -1e-30f};
    std::copy(std::begin(halves), std::end(halves), x.begin() + 100);
    struct Case {
        std::size_t length;
        double gain;
    };
    const Case cases[] = {{1024, 32767.0}, {1027, 32767.0 / 1.0000001}, {1023, 1.0}, {3, 32767.0}, {0, 2.0},
                          {1027, 1.0}};
    for (const Case &c : cases) {
        std::vector<int16_t> want(c.length);
        for (std::size_t i = 0; i < c.length; ++i) {
            want[i] = static_cast<int16_t>(std::lround(static_cast<double>(x[i]) * c.gain));
        }
        onEveryPath([&](int path) {
            std::vector<int16_t> got(c.length + 1, 77);
            toInt16()(x.data(), c.length, c.gain, got.data());
            EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(c.length)), want)
                << "path " << path << " length " << c.length << " gain " << c.gain;
            EXPECT_EQ(got[c.length], 77) << "path " << path << ": written past the end";
        });
    }
}

// The fold's phase: the first index of the largest value, as the plain
// search finds it, on random values, ties (the first wins), NaNs (never the
// largest, a NaN first gives 0), infinities, signed zeros and short lengths.
TEST(Kernels, FirstLargestAsThePlainSearch)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng(53);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    struct Case {
        std::size_t length;
        std::vector<std::pair<std::size_t, float>> set;  // values written over the random ones
    };
    const Case cases[] = {
        {44310, {}},
        {44310, {{17, 5.0f}, {40000, 5.0f}}},
        {44310, {{0, kNaN}, {9, 7.0f}}},
        {44310, {{3, kNaN}, {8, kNaN}, {44309, 2.0f}}},
        {1003, {{500, kInf}, {999, kInf}}},
        {13, {}},
        {1, {}},
        {0, {}},
        {64, {{0, -0.0f}, {1, 0.0f}}},
    };
    for (const Case &c : cases) {
        std::vector<float> x(c.length);
        for (float &v : x) {
            v = c.length == 64 ? -u(rng) : u(rng);
        }
        for (const auto &[i, v] : c.set) {
            x[i] = v;
        }
        std::size_t want = 0;
        for (std::size_t p = 0; p < x.size(); ++p) {
            want = x[p] > x[want] ? p : want;
        }
        onEveryPath([&](int path) {
            EXPECT_EQ(firstLargest()(x.data(), x.size()), want) << "path " << path << " length " << c.length;
        });
    }
}

// A body's peak: the largest magnitude as the plain chain of std::max finds
// it, NaNs passed over, on random values, infinities, negative zeros and
// lengths with a tail.
TEST(Kernels, LargestMagnitudeAsThePlainChain)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng(59);
    std::normal_distribution<float> g(0.0f, 1000.0f);
    struct Case {
        std::size_t length;
        std::vector<std::pair<std::size_t, float>> set;
    };
    const Case cases[] = {{1024, {}},
                          {1024, {{0, kNaN}, {500, kNaN}}},
                          {1021, {{1020, -50000.0f}}},
                          {1024, {{7, -kInf}}},
                          {5, {{4, kNaN}}},
                          {0, {}},
                          {16, {{0, -0.0f}}}};
    for (const Case &c : cases) {
        std::vector<float> x(c.length);
        for (float &v : x) {
            v = c.length == 16 ? -0.0f : g(rng);
        }
        for (const auto &[i, v] : c.set) {
            x[i] = v;
        }
        float want = 0.0f;
        for (float v : x) {
            want = std::max(want, std::abs(v));
        }
        onEveryPath([&](int path) {
            EXPECT_TRUE(same(largestMagnitude()(x.data(), x.size()), want)) << "path " << path << " length " << c.length;
        });
    }
}

}  // namespace
}  // namespace oxrx::detail
