// kx_pow: its entry, the special values and the exponents with routes of
// their own; the stages of the log/exp path are in pow_quick.h (inlined
// here) and pow_log_exp.cpp, the control word in pow_control.h.
// power/README.md gives the method, the range of every path and the
// argument of its error bound.
#include "fp_strict.h"
#include "kx_pow.h"
#include "double_double.h"
#include "pow_control.h"
#include "pow_log_exp.h"
#include "pow_quick.h"
#include "power_internal.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kalvex {

namespace {

using powdetail::bits_of;
using powdetail::control_bits;
using powdetail::DD;
using powdetail::is_subnormal;
using powdetail::out_of_range;
using powdetail::pow_fast;
using powdetail::pow_quick;
using powdetail::round_dd;
using powdetail::rounds_to_nearest;
using powdetail::set_control_bits;
using powdetail::two_prod;
using powdetail::two_square;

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

// The kernel's half-integral exponents through sqrt, for x in a range that
// keeps every product, every low part and the result normal (-1/2: x in
// [2^-500, 2^1000], 3/2: [2^-600, 2^600], 5/2: [2^-380, 2^380]); false when
// the rounding test cannot decide. sqrt(x) = s + c, s = sqrt(x) rounded, c = d/(2s) with
// d = x - s^2 (x - s*s exact by Sterbenz's lemma, its low part subtracted
// within 2^-106 relative), within s (d/s^2)^2/8 < 2^-104 s. The terms with
// c are formed without division: x/(2s), x^2/(2s) and 1/(2 s^2) are s/2,
// x s/2 and h^2/2 (h about 1/s) within 2^-50, on terms below 2^-52 of the
// result. With a few roundings of 2^-106 the result is within 2^-101; for
// y = -1/2 the omitted e^2 adds 2^-100. The test allows 2^-98.
DD half_value(double x, double y)
{
    const double w = y == -0.5 ? 1 / x : 0;
    const double s = std::sqrt(x);
    const DD sq = two_square(s);
    const double d = (x - sq.hi) - sq.lo;
    DD R;
    if (y == 1.5) {
        const DD p = two_prod(x, s);
        R = {p.hi, p.lo + d * (0.5 * s)};
    } else if (y == 2.5) {
        const DD q = two_square(x);
        const DD p = two_prod(q.hi, s);
        R = {p.hi, p.lo + (d * (0.5 * x * s) + q.lo * s)};
    } else {
        // y = -1/2: h = s (1/x), within 2^-51 of 1/s, the division not
        // waiting for sqrt; e = 1 - h (s + c) with 1 - h s exact (Sterbenz),
        // and 1/(s + c) = h (1 + e + e^2 ...), e below 2^-50.
        const double h = s * w;
        const DD hs = two_prod(h, s);
        const double e = ((1 - hs.hi) - hs.lo) - d * (0.5 * h * h);
        R = {h, h * e};
    }
    return R;
}

const double kHalfAllowance = 0x1p-98;  // the relative error half_value is tested with

// Below 2^-500 the low parts of s^2 would fall on the subnormal grid: x^-1/2
// is taken as (x 2^600)^-1/2 2^300, both scalings exact (x^-1/2 >= 2^-500
// is normal).
const double kMinusHalfScaledBelow = 0x1p-500;
inline double minus_half_scaled(double x)
{
    return x < kMinusHalfScaledBelow ? x * 0x1p600 : x;
}

// half_value rounded; false when the test cannot decide. R.lo is left as
// it is, below 2^-50 R.hi: the test rounds R.lo +- err within 2^-103 R.hi,
// inside the slack of the allowance. Always inlined, with half_value left a
// call, in every build: about 8 instructions a call fewer than the form -O3
// chose by itself, half_route out of line with half_value inside, built for
// the baseline only.
KALVEX_POW_INLINE bool half_route(double x, double y, double& result)
{
    const DD R = half_value(x, y);
    return round_dd(R.hi, R.lo, kHalfAllowance, result);
}

// x^y for x > 0 finite, x != 1, y finite and nonzero, negated if negate
// (set only for odd integral y), by every path but the accurate one: false
// when none of them decides.
KALVEX_POW_INLINE bool pow_decided(double x, double y, bool negate, double& r)
{
    // The exponents with routes of their own have at most three significant
    // bits: one test passes every other exponent straight on.
    if ((bits_of(y) & ((std::uint64_t(1) << 50) - 1)) == 0) {
        // Exponents whose IEEE operation is already correctly rounded, and
        // then the kernel's half-integral ones.
        if (y == 0.5) {
            r = std::sqrt(x);
            return true;
        }
        if (y == -0.5 && x <= 0x1p1000) {
            if (!half_route(minus_half_scaled(x), y, r))
                return false;
            if (x < kMinusHalfScaledBelow)
                r *= 0x1p300;
            return true;
        }
        if ((y == 1.5 && x >= 0x1p-600 && x <= 0x1p600) || (y == 2.5 && x >= 0x1p-380 && x <= 0x1p380))
            return half_route(x, y, r);
        if (y == 1) {
            r = negate ? -x : x;
            return true;
        }
        // Where x * x or 1/x would be subnormal, the fast path rounds it.
        if (y == 2 && x >= 0x1p-511) {
            r = x * x;
            return true;
        }
        if (y == -1 && x <= 0x1p1022) {
            r = (negate ? -1 : 1) / x;
            return true;
        }
    }
    if (!(std::fabs(y) < 0x1p65)) {
        // |log x| > 2^-54 for x != 1, so |y log x| > 2^11: far out of range.
        r = out_of_range((x > 1) == (y > 0), negate);
        return true;
    }
    if (pow_quick(x, y, negate, r))
        return true;
    return pow_fast(x, y, negate, r);
}

// x^y for x > 0 finite, x != 1, y finite and nonzero, negated if negate
// (x = 1 from kx_pow's common case too: every route gives 1 there).
KALVEX_POW_INLINE double pow_finite(double x, double y, bool negate)
{
    double r;
    if (pow_decided(x, y, negate, r))
        return r;
    return powdetail::pow_accurate(x, y, negate);
}

// The same for |y| < 2^65 without a route of its own, where the quick
// stage could not decide.
KALVEX_POW_NOINLINE
double pow_after_quick(double x, double y)
{
    double r;
    if (pow_fast(x, y, false, r))
        return r;
    return powdetail::pow_accurate(x, y, false);
}

double pow_nearest(double x, double y)
{
    // The common case, tested on the bits: x positive and finite, x != 1,
    // y finite and nonzero.
    const std::uint64_t ux = bits_of(x), uy = bits_of(y);
    if (ux - 1 < 0x7fefffffffffffffu && ux != 0x3ff0000000000000u && (uy << 1) - 1 < 0xffdfffffffffffffu)
        return pow_finite(x, y, false);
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
        const double r = large ? (x == 0 ? 1 / ax : inf) : 0.0;  // 1/0 raises division by zero
        return std::signbit(x) && yclass == 1 ? -r : r;
    }
    if (yclass == 0)
        return (x - x) / (x - x);  // negative base: NaN, raising invalid
    const bool negate = yclass == 1;
    if (ax == 1)
        return negate ? -1.0 : 1.0;
    return pow_finite(ax, y, negate);
}

// pow_nearest, never inlined: a call keeps the compiler from moving its
// arithmetic across the mode changes around it, whatever the flags.
KALVEX_POW_NOINLINE
double pow_nearest_call(double x, double y)
{
    return pow_nearest(x, y);
}

// Every argument but the common case below: the special values, subnormal
// operands and a caller's rounding mode other than nearest.
KALVEX_POW_NOINLINE
double pow_controlled(double x, double y)
{
    // one is 1, or NaN for y infinite or NaN (see rounds_to_nearest).
    // Flush-to-zero of results cannot touch pow_nearest for normal operands
    // (every subnormal result is made from its bits and every other value
    // stays normal, up to low parts far below the error bounds), so only
    // subnormal operands, rare, read the control register: probing
    // flush-to-zero by arithmetic would take a slow subnormal.
    const double one = std::fabs(y) * 0 + 1;
    if (rounds_to_nearest(one) && !is_subnormal(x) && !is_subnormal(y))
        return pow_nearest(x, y);
    const auto mode = control_bits();
    if (mode == 0)
        return pow_nearest(x, y);
    set_control_bits(0);
    const double r = pow_nearest_call(x, y);
    set_control_bits(mode);
    return r;
}

}  // namespace

#if defined(KALVEX_POW_TEST_ENTRIES)
namespace powdetail {

StageValue half_stage(double x, double y)
{
    if (y == -0.5) {
        const DD R = half_value(minus_half_scaled(x), y);
        return {R.hi, R.lo, x < kMinusHalfScaledBelow ? 300 : 0, kHalfAllowance};
    }
    const DD R = half_value(x, y);
    return {R.hi, R.lo, 0, kHalfAllowance};
}

bool decided_without_accurate_path(double x, double y)
{
    double r;
    return pow_decided(x, y, false, r);
}

}  // namespace powdetail
#endif

// With GCC on x86-64 and GNU indirect functions, kx_pow is built twice: for the
// baseline (SSE2) and for processors with AVX, whose three-operand forms of
// the same IEEE operations need no register copies (about an eighth fewer
// instructions). The operations, and so the doubles, are the same; the
// loader picks one. KALVEX_POW_BASELINE_ONLY builds the baseline alone (the
// tests run the power tests on it too).
// ThreadSanitizer's builds go without: the loader runs the chooser before
// the sanitizer's runtime is set up, and the instrumented chooser crashes.
#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(KALVEX_POW_BASELINE_ONLY)
#define KALVEX_POW_VERSIONS __attribute__((target_clones("avx", "default")))
#else
#define KALVEX_POW_VERSIONS
#endif

KALVEX_POW_VERSIONS double kx_pow(double x, double y)
{
    // The common case, tested on the bits: x positive and normal, y normal
    // and below 2^65 (its exponent field in [1, 1087]), in the nearest mode
    // (see pow_controlled). x = 1 needs no test of its own: every route
    // below gives 1 exactly (sqrt, the half-integral routes with d = 0, the
    // quick stage with r = 0 and a value of exactly 1 within its allowance).
    // Exponents with routes of their own (at most three significant bits)
    // go through pow_finite; the others to the quick stage straight away.
    // one is 1 for the finite y here (see rounds_to_nearest).
    const std::uint64_t ux = bits_of(x), uy = bits_of(y);
    const double one = y * 0 + 1;
    if (ux - (std::uint64_t(1) << 52) < 0x7fe0000000000000u &&
        (uy << 1) - (std::uint64_t(1) << 53) < 0x87e0000000000000u && rounds_to_nearest(one)) {
        if ((uy & ((std::uint64_t(1) << 50) - 1)) == 0)
            return pow_finite(x, y, false);
        double r;
        if (pow_quick(x, y, false, r))
            return r;
        return pow_after_quick(x, y);
    }
    return pow_controlled(x, y);
}

}  // namespace kalvex
