// Tests of the count conversion: truncation toward zero in every rounding
// mode, the 32-bit wrap, and the values that give 0.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "count.h"
#include "test_util.h"

namespace {

using kxtest::CountCase;
using kxtest::count_cases;

const int rounding_modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

TEST(CountConversion, TruncatesAndWrapsInEveryRoundingMode)
{
    for (int mode : rounding_modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const CountCase& c : count_cases) {
            std::feclearexcept(FE_ALL_EXCEPT);
            const std::int32_t N = kalvex::convert_count(c.raw);
            const bool invalid = std::fetestexcept(FE_INVALID) != 0;
            const int mode_after = std::fegetround();
            std::fesetround(FE_TONEAREST);  // report in a sane mode
            EXPECT_EQ(N, c.N) << "count " << c.raw << ", rounding mode " << mode;
            EXPECT_FALSE(invalid) << "count " << c.raw << " raised invalid";
            EXPECT_EQ(mode_after, mode) << "count " << c.raw << " changed the rounding mode";
            std::fesetround(mode);
        }
    }
    std::fesetround(FE_TONEAREST);
}

}  // namespace
