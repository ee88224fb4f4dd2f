// kx_pow: the one power function of the kernel, x^y correctly rounded
// (the exact value rounded to nearest, ties to even) for every pair of
// doubles, with the same bits on every IEEE platform.
//
// Special cases, first, each in one line: a NaN base gives NaN for every
// exponent, 0 included; otherwise y = 0 or x = 1 gives 1, a NaN exponent
// NaN; infinite exponents, zero and infinite bases, and negative bases
// (NaN for a non-integral exponent, the sign of an odd one) follow C's
// Annex F.
//
// Method: see power_accurate.cpp for the accurate path and its bound.
// y = 1/2 is sqrt, which is correctly rounded.
//
// Only IEEE double operations and integer arithmetic: no fused multiply-add,
// no long double, no libm call but sqrt. The rounding mode is set to nearest
// for the call when the caller's is another one, and restored.
#include "fp_strict.h"
#include "kalvex.h"
#include "power_internal.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kalvex {

namespace {

using powdetail::bits_of;

// 0: not an integer, 1: odd integer, 2: even integer (y finite).
int integer_class(double y)
{
    const std::uint64_t u = bits_of(y);
    const int be = static_cast<int>((u >> 52) & 0x7ff);
    if (be < 1023)
        return y == 0 ? 2 : 0;
    if (be >= 1023 + 53)
        return 2;  // |y| >= 2^53: even
    const int frac_bits = 1075 - be;  // bits of the significand below 2^0
    const std::uint64_t m = (u & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
    if (m & ((std::uint64_t(1) << frac_bits) - 1))
        return 0;
    return (m >> frac_bits) & 1 ? 1 : 2;
}

double pow_nearest(double x, double y)
{
    const double inf = std::numeric_limits<double>::infinity();
    if (std::isnan(x))
        return x + y;  // NaN, quieted, also at y = 0
    if (y == 0 || x == 1)
        return 1.0;
    if (std::isnan(y))
        return x + y;
    const double ax = std::fabs(x);
    if (std::isinf(y)) {
        if (ax == 1)
            return 1.0;
        return (ax < 1) == (y < 0) ? inf : 0.0;
    }
    const int yclass = integer_class(y);
    if (x == 0 || std::isinf(x)) {
        const bool large = (x == 0) == (y < 0);
        const double r = large ? inf : 0.0;
        return std::signbit(x) && yclass == 1 ? -r : r;
    }
    if (x < 0 && yclass == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const bool negate = x < 0 && yclass == 1;
    if (ax == 1)
        return negate ? -1.0 : 1.0;
    if (y == 0.5)
        return std::sqrt(ax);
    return powdetail::pow_accurate(ax, y, negate);
}

}  // namespace

double kx_pow(double x, double y)
{
    const int mode = std::fegetround();
    if (mode == FE_TONEAREST)
        return pow_nearest(x, y);
    std::fesetround(FE_TONEAREST);
    const double r = pow_nearest(x, y);
    std::fesetround(mode);
    return r;
}

}  // namespace kalvex
