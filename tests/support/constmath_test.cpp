// The constant-evaluation functions against the run-time <cmath>: within one
// unit in the last place over the ranges the tables use (and a margin
// around them), including the arguments next to multiples of pi / 2 where a
// careless reduction loses digits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include "support/constmath.h"

namespace {

namespace cm = ox::constmath;

// The functions fold in constant expressions.
constexpr double kSinSixth = cm::sin(std::numbers::pi / 6);
static_assert(kSinSixth > 0.4999999999999999 && kSinSixth < 0.5000000000000001);
static_assert(cm::cos(0.0) == 1.0 && cm::sin(0.0) == 0.0 && cm::exp(0.0) == 1.0 && cm::log(1.0) == 0.0);
static_assert(cm::sqrt(16.0) == 4.0 && cm::pow(2.0, 10.0) == 1024.0);

// Distance in units in the last place between two finite doubles.
int64_t ulpDistance(double a, double b)
{
    if (a == b) {
        return 0;
    }
    if (std::signbit(a) != std::signbit(b)) {
        return INT64_MAX;
    }
    int64_t x = 0;
    int64_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x > y ? x - y : y - x;
}

struct FunctionCase {
    std::string name;
    double (*ours)(double);
    double (*reference)(double);
    double lo, hi;
};

void PrintTo(const FunctionCase &c, std::ostream *os) { *os << c.name; }

class ConstMathTest : public testing::TestWithParam<FunctionCase> {};

TEST_P(ConstMathTest, WithinOneUlpOfCmath)
{
    const FunctionCase &c = GetParam();
    std::mt19937_64 engine(20261231);
    for (int i = 0; i < 200000; ++i) {
        // A uniform double from the engine's raw bits (no distribution: the
        // same arguments under every standard library).
        const double u = static_cast<double>(engine() >> 11) * 0x1p-53;
        volatile double x = c.lo + (c.hi - c.lo) * u;
        ASSERT_LE(ulpDistance(c.ours(x), c.reference(x)), 1) << c.name << "(" << x << ")";
    }
}

TEST_P(ConstMathTest, ExactAtTheRangeEnds)
{
    const FunctionCase &c = GetParam();
    for (double x : {c.lo, c.hi}) {
        EXPECT_LE(ulpDistance(c.ours(x), c.reference(x)), 1) << c.name << "(" << x << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Functions, ConstMathTest,
    testing::Values(FunctionCase{"sin", [](double x) { return cm::sin(x); }, [](double x) { return std::sin(x); }, -8, 8},
                    FunctionCase{"cos", [](double x) { return cm::cos(x); }, [](double x) { return std::cos(x); }, -8, 8},
                    FunctionCase{"atan", [](double x) { return cm::atan(x); }, [](double x) { return std::atan(x); }, -60, 60},
                    FunctionCase{"exp", [](double x) { return cm::exp(x); }, [](double x) { return std::exp(x); }, -40, 40},
                    FunctionCase{"log", [](double x) { return cm::log(x); }, [](double x) { return std::log(x); }, 1e-4, 1e5},
                    FunctionCase{"sqrt", [](double x) { return cm::sqrt(x); }, [](double x) { return std::sqrt(x); }, 0, 1e4},
                    FunctionCase{"pow10", [](double x) { return cm::pow(10.0, x); },
                                 [](double x) { return std::pow(10.0, x); }, -6, 2},
                    FunctionCase{"powMinus0.8", [](double x) { return cm::pow(x, -0.8); },
                                 [](double x) { return std::pow(x, -0.8); }, 0.01, 30}),
    [](const testing::TestParamInfo<FunctionCase> &info) {
        std::string n = info.param.name;
        for (char &ch : n) {
            if (ch == '.') {
                ch = '_';
            }
        }
        return n;
    });

// Next to the multiples of pi / 2 the result is tiny and all its digits come
// from the reduction.
TEST(ConstMath, SineAndCosineNextToMultiplesOfHalfPi)
{
    for (int k = -5; k <= 5; ++k) {
        const double m = k * (std::numbers::pi / 2);
        for (int step = -64; step <= 64; ++step) {
            volatile double x = std::nextafter(m, 0.0) + step * 0x1p-50;
            EXPECT_LE(ulpDistance(cm::sin(x), std::sin(x)), 1) << "sin(" << x << ")";
            EXPECT_LE(ulpDistance(cm::cos(x), std::cos(x)), 1) << "cos(" << x << ")";
        }
    }
}

TEST(ConstMath, OutsideTheDomainIsNotANumber)
{
    EXPECT_TRUE(std::isnan(cm::log(0.0)));
    EXPECT_TRUE(std::isnan(cm::log(-1.0)));
    EXPECT_TRUE(std::isnan(cm::sqrt(-1.0)));
    EXPECT_TRUE(std::isnan(cm::pow(-2.0, 0.5)));
    EXPECT_EQ(cm::sqrt(0.0), 0.0);
}

}  // namespace
