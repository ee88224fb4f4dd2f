// Tests of the count conversion: truncation toward zero in every rounding
// mode, the 32-bit wrap, and the values that give 0.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "count.h"

namespace {

struct CountCase {
    double v;
    std::int32_t N;
};

const double inf = std::numeric_limits<double>::infinity();

const CountCase cases[] = {
    {3.9, 3},
    {0.999, 0},
    {-0.5, 0},
    {-3.9, -3},
    {5.0, 5},
    {-0.0, 0},
    {1e-310, 0},                      // subnormal
    {2147483647.0, 2147483647},       // largest 32-bit count
    {2147483647.9, 2147483647},
    {2147483648.0, -2147483647 - 1},  // wraps
    {-2147483648.0, -2147483647 - 1},
    {-2147483649.0, 2147483647},
    {4294967296.0 + 5, 5},            // 2^32 + 5
    {3e9, -1294967296},
    {-3e9, 1294967296},
    {0x1.fffffffffffffp62, -1024},    // largest double below 2^63: 2^63 - 1024
    {-0x1.fffffffffffffp62, 1024},
    {0x1p63, 0},                      // magnitudes of 2^63 or more
    {-0x1p63, 0},
    {1e300, 0},
    {inf, 0},
    {-inf, 0},
    {std::numeric_limits<double>::quiet_NaN(), 0},
    {-std::numeric_limits<double>::quiet_NaN(), 0},
};

const int rounding_modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

TEST(CountConversion, TruncatesAndWrapsInEveryRoundingMode)
{
    for (int mode : rounding_modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const CountCase& c : cases) {
            std::feclearexcept(FE_ALL_EXCEPT);
            const std::int32_t N = kalvex::convert_count(c.v);
            const bool invalid = std::fetestexcept(FE_INVALID) != 0;
            const int mode_after = std::fegetround();
            std::fesetround(FE_TONEAREST);  // report in a sane mode
            EXPECT_EQ(N, c.N) << "count " << c.v << ", rounding mode " << mode;
            EXPECT_FALSE(invalid) << "count " << c.v << " raised invalid";
            EXPECT_EQ(mode_after, mode) << "count " << c.v << " changed the rounding mode";
            std::fesetround(mode);
        }
    }
    std::fesetround(FE_TONEAREST);
}

}  // namespace
