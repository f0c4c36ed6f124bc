// The receiver's vector kernels (kernels.h) against plain scalar loops that
// state their arithmetic one value at a time: every path (portable and the
// processor's own) gives those loops' values to the last bit, on random
// inputs and on edge ones (no pilots, one point, non-finite and tiny values).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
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

}  // namespace
}  // namespace oxrx::detail
