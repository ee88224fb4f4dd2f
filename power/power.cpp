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
#include "pow_versions.h"
#include "pow_quick.h"
#include "power_internal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kalvex {

#if defined(__GNUC__)
namespace powdetail {
extern const volatile double unfolded_one_value = 1;
}  // namespace powdetail
#endif

namespace {

using powdetail::bits_of;
using powdetail::control_bits;
using powdetail::DD;
using powdetail::is_subnormal;
using powdetail::out_of_range;
using powdetail::pow_fast;
using powdetail::pow_quick;
using powdetail::PowFunction;
using powdetail::PowVersion;
using powdetail::QuickValue;
using powdetail::quick_value;
using powdetail::round_dd;
using powdetail::rounds_to_nearest;
using powdetail::unfolded_one;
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

// The half-integral exponents of the routes, each in the slot of
// half_route_slot: -1/2, 1/2, 3/2 and 5/2 (the rest 0, the bits of no
// exponent of the common case).
const std::uint64_t kHalfRouteExponents[8] = {
    0xbfe0000000000000u, 0, 0, 0, 0x3fe0000000000000u, 0x3ff8000000000000u, 0x4004000000000000u, 0,
};

// Whether y, of bits uy, is one of the four: one table entry and one
// comparison, a branch that no other exponent takes (integers included),
// so that it costs nothing to predict.
inline bool is_half_route_exponent(std::uint64_t uy)
{
    return kHalfRouteExponents[(uy * 0x10103u) >> 61] == uy;
}

// x^y for x > 0 finite, x != 1, y finite and nonzero, negated if negate
// (set only for odd integral y), by every path but the accurate one: false
// when none of them decides. Fused: the quick stage of the fused version.
// The half-integral routes for y one of the four: sqrt, already correctly
// rounded, for 1/2; then the kernel's other half-integral exponents, each
// in its range. decided: the route gave r; undecided: its test could not
// decide (the accurate path settles x^y); beyond: x is beyond the route's
// range (or y is not one of the four), for the log/exp path.
enum class Route { decided, undecided, beyond };
KALVEX_POW_INLINE Route half_routes(double x, double y, double& r)
{
    if (y == 0.5) {
        r = std::sqrt(x);
        return Route::decided;
    }
    if (y == -0.5 && x <= 0x1p1000) {
        if (!half_route(minus_half_scaled(x), y, r))
            return Route::undecided;
        if (x < kMinusHalfScaledBelow)
            r *= 0x1p300;
        return Route::decided;
    }
    if ((y == 1.5 && x >= 0x1p-600 && x <= 0x1p600) || (y == 2.5 && x >= 0x1p-380 && x <= 0x1p380))
        return half_route(x, y, r) ? Route::decided : Route::undecided;
    return Route::beyond;
}

// x^y for x > 0 finite, x != 1, y finite and nonzero, negated if negate
// (set only for odd integral y), by every path but the accurate one: false
// when none of them decides. Fused: the quick stage of the fused version.
template <bool Fused = false>
KALVEX_POW_INLINE bool pow_decided(double x, double y, bool negate, double& r)
{
    if (is_half_route_exponent(bits_of(y))) {
        const Route route = half_routes(x, y, r);
        if (route != Route::beyond)
            return route == Route::decided;
    }
    if (!(std::fabs(y) < 0x1p65)) {
        // |log x| > 2^-54 for x != 1, so |y log x| > 2^11: far out of range.
        r = out_of_range((x > 1) == (y > 0), negate);
        return true;
    }
    if (pow_quick<Fused>(x, y, negate, r))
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

// The half-integral routes of the common case, out of line so that the
// versions' common case needs no stack frame; beyond their ranges the
// log/exp path, out of line too.
KALVEX_POW_NOINLINE double pow_beyond_routes(double x, double y)
{
    return pow_finite(x, y, false);
}

KALVEX_POW_NOINLINE double pow_half_routes(double x, double y)
{
    double r;
    const Route route = half_routes(x, y, r);
    if (route == Route::decided)
        return r;
    if (route == Route::undecided)
        return powdetail::pow_accurate(x, y, false);
    return pow_beyond_routes(x, y);
}

// A result out of range, out of line for the same reason.
KALVEX_POW_NOINLINE double pow_out_of_range(bool overflow)
{
    return out_of_range(overflow, false);
}

// The fused quick stage's results below 1.1 2^-1022: rounded on the
// subnormal grid from T0 + T0 q, or the later stages.
#if defined(KALVEX_POW_FUSED)
KALVEX_POW_NOINLINE double pow_quick_tiny(double x, double y, double hi, double q, double rel, int ki)
{
    double r;
    if (powdetail::round_tiny(hi, hi * q, rel, ki, r))
        return r;
    return pow_after_quick(x, y);
}
#endif

// x^y for the common case's x and y but the half-integral exponents: the
// quick stage, and every exit a tail call (so no stack frame).
template <bool Fused, powdetail::Encoding E>
KALVEX_POW_INLINE double pow_common(double x, double y)
{
#if defined(KALVEX_POW_FUSED)
    if constexpr (Fused) {
        powdetail::FusedValue v;
        if (KALVEX_POW_RARE(!powdetail::quick_value_fused(x, y, v))) {
            if (v.range == powdetail::Range::undecided)
                return pow_after_quick(x, y);
            return pow_out_of_range(v.range == powdetail::Range::overflow);
        }
        if (KALVEX_POW_RARE(v.tiny))
            return pow_quick_tiny(x, y, v.hi, v.q, v.rel, v.ki);
        double r;
        if (KALVEX_POW_RARE(!powdetail::round_fused(v, r)))
            return pow_after_quick(x, y);
        return r;
    }
#endif
    QuickValue v;
    if (!quick_value<E>(x, y, v)) {
        if (v.range == powdetail::Range::undecided)
            return pow_after_quick(x, y);
        return pow_out_of_range(v.range == powdetail::Range::overflow);
    }
    // When the test decides, T0 + lo (between its ends) rounds alike, and
    // is ready first.
    double up;
    if (!round_dd(v.hi, v.lo, v.rel, up))
        return pow_after_quick(x, y);
    return up * powdetail::double_of(static_cast<std::uint64_t>(v.ki + 1023) << 52);
}

// The common case, tested on the bits: x positive and normal, y normal and
// below 2^65 (its exponent field in [1, 1087]), in the nearest mode (see
// pow_controlled). x = 1 needs no test of its own: every route below gives
// 1 exactly (sqrt, the half-integral routes with d = 0, the quick stage
// with r = 0 and a value of exactly 1 within its allowance). The four
// half-integral exponents go to their routes, every other one (the
// integers too: no branch on their value) to the quick stage straight
// away. Fused: the fused version's quick stage; every other step is the
// same in each version.
template <bool Fused, powdetail::Encoding E>
KALVEX_POW_INLINE double pow_entry(double x, double y)
{
    const std::uint64_t ux = bits_of(x), uy = bits_of(y);
    if ((ux >> 52) - 1 < 0x7fe && ((uy >> 52) & 0x7ff) - 1 < 1087 && rounds_to_nearest(unfolded_one(y))) {
        if (KALVEX_POW_RARE(is_half_route_exponent(uy)))
            return pow_half_routes(x, y);
        return pow_common<Fused, E>(x, y);
    }
    return pow_controlled(x, y);
}

// kx_pow's versions (pow_versions.h), each a function of its own: the
// baseline; the same operations for processors with AVX, whose
// three-operand forms need no register copies (about an eighth fewer
// instructions); and the fused version, whose quick stage forms each exact
// product as a product and one fused multiply-add. Each gives the
// correctly rounded double, so the same doubles. Which versions a build
// has, and how kx_pow is chosen among them: pow_versions.h.
KALVEX_POW_NOINLINE double kx_pow_baseline(double x, double y)
{
    return pow_entry<false, powdetail::Encoding::sse2>(x, y);
}

#if defined(KALVEX_POW_X86_VERSIONS)
__attribute__((target("avx"))) KALVEX_POW_NOINLINE double kx_pow_avx(double x, double y)
{
    return pow_entry<false, powdetail::Encoding::vex>(x, y);
}
#endif

#if defined(KALVEX_POW_FUSED)
KALVEX_POW_FUSED_TARGET KALVEX_POW_NOINLINE double kx_pow_fused(double x, double y)
{
    return pow_entry<true, powdetail::Encoding::vex>(x, y);
}
#endif

// The version for this processor. On x86-64 the loader runs this before
// any constructor, so it sets up the processor model itself.
PowFunction chosen_version()
{
#if defined(KALVEX_POW_X86_VERSIONS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("fma"))
        return kx_pow_fused;
    if (__builtin_cpu_supports("avx"))
        return kx_pow_avx;
    return kx_pow_baseline;
#elif defined(KALVEX_POW_FUSED)
    return kx_pow_fused;
#else
    return kx_pow_baseline;
#endif
}

}  // namespace

#if defined(KALVEX_POW_TEST_ENTRIES)
namespace powdetail {

PowKnobs& pow_knobs()
{
    static PowKnobs knobs;
    return knobs;
}

bool pow_version_built(PowVersion v)
{
    switch (v) {
    case PowVersion::automatic:
    case PowVersion::baseline:
        return true;
    case PowVersion::avx:
#if defined(KALVEX_POW_X86_VERSIONS)
        return true;
#else
        return false;
#endif
    case PowVersion::fused:
#if defined(KALVEX_POW_FUSED)
        return true;
#else
        return false;
#endif
    }
    return false;
}

PowFunction pow_version_function(PowVersion v)
{
    switch (v) {
    case PowVersion::automatic:
        return chosen_version();
    case PowVersion::baseline:
        return kx_pow_baseline;
    case PowVersion::avx:
#if defined(KALVEX_POW_X86_VERSIONS)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") ? kx_pow_avx : nullptr;
#else
        return nullptr;
#endif
    case PowVersion::fused:
#if defined(KALVEX_POW_X86_VERSIONS)
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") ? kx_pow_fused : nullptr;
#elif defined(KALVEX_POW_FUSED)
        return kx_pow_fused;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

namespace {

// Whether the knob's version (the loader's choice by default) is the fused
// one, whose quick stage the test entries below then measure.
bool fused_in_use()
{
#if defined(KALVEX_POW_FUSED)
    return pow_version_function(pow_knobs().version) == kx_pow_fused;
#else
    return false;
#endif
}

#if defined(KALVEX_POW_FUSED)
KALVEX_POW_FUSED_TARGET bool quick_value_of_fused(double x, double y, powdetail::FusedValue& v)
{
    return quick_value_fused(x, y, v);
}

KALVEX_POW_FUSED_TARGET bool decided_fused(double x, double y)
{
    double r;
    return pow_decided<true>(x, y, false, r);
}
#endif

}  // namespace

StageValue half_stage(double x, double y)
{
    if (y == -0.5) {
        const DD R = half_value(minus_half_scaled(x), y);
        return {R.hi, R.lo, x < kMinusHalfScaledBelow ? 300 : 0, kHalfAllowance};
    }
    const DD R = half_value(x, y);
    return {R.hi, R.lo, 0, kHalfAllowance};
}

bool quick_stage(double x, double y, StageValue& v)
{
#if defined(KALVEX_POW_FUSED)
    if (fused_in_use()) {
        FusedValue f;
        if (!quick_value_of_fused(x, y, f))
            return false;
        v = {f.hi, f.q, f.ki, f.rel, true};
        return true;
    }
#endif
    QuickValue q;
    if (!quick_value<powdetail::Encoding::sse2>(x, y, q))
        return false;
    v = {q.hi, q.lo, q.ki, q.rel};
    return true;
}

bool decided_without_accurate_path(double x, double y)
{
#if defined(KALVEX_POW_FUSED)
    if (fused_in_use())
        return decided_fused(x, y);
#endif
    double r;
    return pow_decided(x, y, false, r);
}

}  // namespace powdetail

// The test build's kx_pow: the version the knob names.
double kx_pow(double x, double y)
{
    static const PowFunction automatic = chosen_version();
    const PowVersion v = powdetail::pow_knobs().version;
    if (v == PowVersion::automatic)
        return automatic(x, y);
    const PowFunction f = powdetail::pow_version_function(v);
    if (!f) {
        std::fprintf(stderr, "kx_pow: the %s version is not built, or this processor cannot run it\n",
                     powdetail::pow_version_name(v));
        std::abort();
    }
    return f(x, y);
}
#elif defined(KALVEX_POW_X86_VERSIONS)
extern "C" {
// kx_pow's chooser, run by the loader (a GNU indirect function); of C
// linkage, so that ifunc names it, and hidden.
__attribute__((visibility("hidden"))) PowFunction kalvex_pow_chooser()
{
    return chosen_version();
}
}
double kx_pow(double x, double y) __attribute__((ifunc("kalvex_pow_chooser")));
#else
double kx_pow(double x, double y)
{
    return chosen_version()(x, y);
}
#endif

}  // namespace kalvex
