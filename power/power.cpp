// kx_pow: the one power function of the kernel, x^y correctly rounded
// (the exact value rounded to nearest, ties to even) for every pair of
// doubles, with the same bits on every IEEE platform.
//
// Special cases, first: a NaN base gives NaN for every exponent, 0
// included; otherwise y = 0 or x = 1 gives 1 and a NaN exponent NaN.
// Infinite exponents, zero and infinite bases, and negative bases (NaN for a
// non-integral exponent, the sign of an odd one; |y| >= 2^53 is even) follow
// C's Annex F. |y| >= 2^65 is out of range for every x != 1, since
// |log x| > 2^-54.
//
// Routes, each exact or with a rounding test that hands undecided
// arguments to the accurate path (power_accurate.cpp, which also catches the
// exact and halfway cases):
//   y = 1/2, 1, 2, -1: sqrt, x, x*x, 1/x, each one correctly rounded IEEE
//     operation (2 for x >= 2^-511, -1 for x <= 2^1022: no subnormal result).
//   y = 3/2, 5/2, -1/2, x not tiny or huge (for -1/2 every x <= 2^1000,
//     those below 2^-500 scaled by 2^600 first): from sqrt(x) = s + c in
//     double-double, s = sqrt(x) rounded, c = (x - s^2)/(2s), within
//     2^-104; with the products in double-double the result is within
//     2^-101, 2^-99.4 for -1/2 (see half_value); the test allows 2^-98.
//   otherwise (|y| < 2^65), first the quick stage of the log/exp path for
//     |y log x| < 707.9 (normal results), its exact products made of 26-bit
//     parts, each low part rounded once and exp from a table of 2^(j/1024):
//     allowance 2^-60 |y| r^2 + 0.28125 2^-60, deciding all but about
//     0.3 % (quick_value); then an opening stage of the log/exp path
//     below that leaves out a few low parts (of r^2, of exp's reduced
//     argument and kd N3, of q1 = r' + r'^2/2 and of the product
//     2^(j/128) q1) and log1p's r^8 term: its allowance is
//     2^-46 |y cube| + 1.5 2^-53 |y| r^2 + 2.1875 2^-61, and it decides
//     all but about 1.3 % of the arguments; the full stage then:
//     log x = e ln2 + log(c) + log1p(r), c from a
//     256-entry table (invc of 20 bits, so r = z invc - 1 is exact from a
//     26/27-bit split of z; |r| <= 2^-9; c = 1 on the interval that holds
//     1 in its middle), log1p to degree 8, the degree-3 tail in doubles
//     (in that interval with e = 0, r = x - 1 and the zero terms skipped).
//     Absolute error of log x: the tail's rounding and truncation, at most
//     2^-49.9 of it (2^-47 allowed), the table's 2^-106 and 2^-100 of
//     |log x| allowed, and e ln2's low part, |e| 2^-93 allowed. t = y log x
//     in double-double: its error is |y| err(log x) plus 2^-100 |t|.
//     exp(t) = 2^(k/128) exp(r'), |r'| <= ln2/256, degree 6 with r'^2
//     rounded once (2^-71.1) and truncation below 2^-72, table 2^(j/128)
//     within 2^-106: relative error below 2^-70.4, 2^-70 allowed. The test's allowance is then
//     2^-47 |y cube| + 2^-70, the other terms of |y| err(log x) and t's
//     2^-100 being below 2^-81.7 for |t| <= 745.2. Subnormal results (t in
//     [-745.2, -708.3)) are rounded to the grid of 2^-1074 by the same
//     test (round_tiny, also just below its integer estimate); near
//     overflow, up to t = 709.79, 2^ki is applied in two steps. Beyond
//     [-745.2, 709.79] results are 0 or infinity, most of them decided first
//     from a coarse log x (within 2^-9 1.0011, see fast_value).
//   a second stage of the same path, where the first cannot decide and
//     2^-47 |y cube| leads its allowance (large |y|, bases near 1): the
//     cubic term in double-double, within 2^-60 of it (log1p_cube_dd).
//   Undecided arguments are at most about 4 10^-5 of every exponent class
//   and result range (kalvex-pow-bench). power/README.md gives each bound's
//   argument and the tests that measure it at the ends of its range.
//
// Only IEEE double operations and integer arithmetic: no fused multiply-add
// (products are split by Veltkamp's method, or into 26-bit parts in the
// quick stage), no long double, no libm call
// but sqrt. The rounding mode is set to nearest, and flush-to-zero of
// results and operands (MXCSR FTZ and DAZ, FPCR FZ) cleared, for the call
// when the caller's controls are others, in one write, and restored; no
// flag is read. For normal operands flush-to-zero cannot change a result
// (subnormal results are made from their bits), so only subnormal operands
// read the controls in the nearest mode.
#include "fp_flush.h"
#include "fp_strict.h"
#include "kx_pow.h"
#include "double_double.h"
#include "power_internal.h"
#include "power_tables.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define KALVEX_POW_MXCSR 1
#endif

// Kept out of line: the stages behind the common case, so that it stays
// short, and the calls around a change of the control word.
#if defined(__GNUC__) || defined(__clang__)
#define KALVEX_POW_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define KALVEX_POW_NOINLINE __declspec(noinline)
#else
#define KALVEX_POW_NOINLINE
#endif

// Always inline: the stages of the common case, which the inlining limits of
// -O2 (the default build, mkoctfile) would otherwise leave as calls, built
// for the baseline only and about a quarter slower than the inlined form.
#if defined(__GNUC__) || defined(__clang__)
#define KALVEX_POW_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define KALVEX_POW_INLINE __forceinline
#else
#define KALVEX_POW_INLINE inline
#endif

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

// What a coarse y log x, ty within |y| 1.0625 2^-9 of it (see fast_value),
// says of the range: x^y far beyond it (rounding to infinity or to 0), or
// no decision.
enum class Range { overflow, underflow, undecided };
inline Range coarse_range(double ty, double y)
{
    const double m = std::fabs(y) * 0x1.1p-9;
    return ty - m > 709.79 ? Range::overflow : ty + m < -745.2 ? Range::underflow : Range::undecided;
}

// Raises inexact by operations on normal numbers: 1 + 2^-1000 rounded.
void raise_inexact()
{
    volatile double v = 0x1p-1000;  // kept from constant folding
    v = (v + 1) - 1;
}

// +-inf or +-0 for a result far out of range: infinity by an operation that
// overflows, as the C library does; 0 with inexact only, as the subnormal
// results are rounded, since an operation that underflows takes a microcode
// assist on current processors, about three times the cost of the whole
// call where most results underflow (large powers of bases below 1).
double out_of_range(bool overflow, bool negative)
{
    double r = 0;
    if (overflow) {
        volatile double v = 0x1p1000;
        r = v * v;
    } else {
        raise_inexact();
    }
    return negative ? -r : r;
}

using powdetail::DD;
using powdetail::Split;
using powdetail::fast_two_sum;
using powdetail::split_of;
using powdetail::two_prod;
using powdetail::two_prod_short;
using powdetail::two_square;
using powdetail::two_sum;

const std::uint64_t kLogOffset = 0x3fe6a80000000000u;  // bits of 0x1.6a8p-1, near sqrt(1/2)
const double kLn2Hi = 0x1.62e42fefa3800p-1;             // 42 bits: e * kLn2Hi exact
const double kLn2Mid = 0x1.ef35793c76730p-45;           // ln 2 - kLn2Hi, within 2^-102
const double kInvLn2N = 0x1.71547652b82fep+7;           // 128 / ln 2
const double kLn2N1 = 0x1.62e42fefc0000p-8;   // ln2/128 = N1 + N2 + N3, N1 and N2 of 35 bits
const double kLn2N2 = -0x1.c610ca86c0000p-44; // (k * N1 and k * N2 exact for |k| < 2^18),
const double kLn2N3 = -0x1.c4c67fc0d0951p-83; // N3 within 2^-140 of the rest

// x = z 2^e, z in [0x1.6a8p-1, 0x1.6a8p0), and the table's entry for z.
struct LogReduced {
    int e;
    const powdetail::LogEntry* t;
    std::uint64_t iz;  // the bits of z
    int i;             // the table's index
    bool one;          // e = 0 and i is the interval of c = 1
};

const int kOneIndex = 149;  // the table's interval of c = 1

// v with the low 27 bits of its significand cleared: its top 26 bits, whose
// products with one another are exact.
inline double top26(double v)
{
    return powdetail::double_of(bits_of(v) & ~((std::uint64_t(1) << 27) - 1));
}

LogReduced log_reduce(double x)
{
    std::uint64_t u = bits_of(x);
    int e_adjust = 0;
    if (u < (std::uint64_t(1) << 52)) {  // subnormal: scale by 2^52, exactly
        u = bits_of(x * 0x1p52);
        e_adjust = -52;
    }
    const std::uint64_t tmp = u - kLogOffset;
    const int i = static_cast<int>((tmp >> 44) & 255);
    const int e = static_cast<int>(static_cast<std::int64_t>(tmp) >> 52) + e_adjust;
    const std::uint64_t iz = u - (tmp & (std::uint64_t(0xfff) << 52));
    // tmp >> 44 is e 256 + i for e >= 0 (and far larger for e < 0).
    const bool one = e_adjust == 0 && (tmp >> 44) == static_cast<std::uint64_t>(kOneIndex);
    return {e, &powdetail::kLogTable[i], iz, i, one};
}

// The cubic term r^3 (1/3 - r/4 + ... - r^5/8) of log1p(r), r2 = r^2
// rounded.
inline double log1p_cube(double r, double r2)
{
    // Estrin's scheme keeps the dependency chain short.
    const double x1 = r, x2 = r2, x4 = x2 * x2;
    const double q = (0x1.5555555555555p-2 + x1 * -0.25) + x2 * (0.2 + x1 * -0x1.5555555555555p-3) +
                     x4 * (0x1.2492492492492p-3 + x1 * -0.125);
    return r2 * r * q;
}

// The same without its r^5/8 term, for the opening stage: the terms left
// out are below r^8/8 (1 + 2^-8), 3/8 r^5 (1.01) < 2^-46.4 of the cubic
// term for |r| <= 2^-9; with the roundings (a subset of the full form's,
// below 2^-49.9) its error is below 0.82 2^-46 of it.
inline double log1p_cube_short(double r, double r2)
{
    const double x1 = r, x2 = r2, x4 = x2 * x2;
    const double q = (0x1.5555555555555p-2 + x1 * -0.25) + x2 * (0.2 + x1 * -0x1.5555555555555p-3) +
                     x4 * 0x1.2492492492492p-3;
    return r2 * r * q;
}

// The cubic term of log1p(r) in double-double, for r = r.hi + r.lo (r.lo
// below ulp(r.hi)) and r2 = r^2 within 2^-104 of it: r^3 exactly but for
// r.lo^2 and roundings of 2^-104, times q = 1/3 + d, 1/3 in two parts and
// d = -r/4 + ... + r^6/9 - r^7/10 in doubles. d's roundings are below 3
// 2^-53 |d| < 2^-62.3 (|d| < 0.26 |r| <= 2^-10.9), 2^-60.7 of q; the
// terms left out, below r^8/11, 2^-73.9 of it. Within 2^-60 of r^3 q.
inline DD log1p_cube_dd(DD r, DD r2)
{
    const double x1 = r.hi, x2 = r2.hi, x4 = x2 * x2;
    const double d = (x1 * -0.25 + x2 * (0.2 + x1 * -0x1.5555555555555p-3)) +
                     x4 * ((0x1.2492492492492p-3 + x1 * -0.125) + x2 * (0x1.c71c71c71c71cp-4 + x1 * -0.1));
    const DD q = fast_two_sum(0x1.5555555555555p-2, d);  // 1/3 = 0x1.5555555555555p-2 + 0x1.5555555555555p-56
    const double qlo = q.lo + 0x1.5555555555555p-56;
    const DD r3 = two_prod(r2.hi, r.hi);
    const double r3lo = r3.lo + (r2.hi * r.lo + r2.lo * r.hi);
    const DD c = two_prod(r3.hi, q.hi);
    return {c.hi, c.lo + (r3.hi * qlo + r3lo * q.hi)};
}

// log x as a double-double from its reduction, and in cube the cubic term
// of log1p(r), whose 2^-47 leads the bound on its absolute error (see the
// header).

// Precise: the cubic term in double-double (log1p_cube_dd) and added to
// s2.hi exactly, so that its error is 2^-60 of it instead of 2^-47: the
// second stage for large |y|, where that term leads the bound.
// Cheap (the opening stage): r^2 is only rounded and r.hi r.lo left out, so
// that -r^2/2 costs at most 1.5 2^-53 r2 more (r2 = r.hi^2 rounded,
// returned), and the cubic term drops its r^5/8 (log1p_cube_short).
template <bool Precise, bool Cheap>
DD log_dd(const LogReduced& lr, double& cube_term, double& r2_out)
{
    const int e = lr.e;
    const powdetail::LogEntry& t = *lr.t;
    const double z = powdetail::double_of(lr.iz);
    if (e == 0 && lr.iz - kLogOffset - (std::uint64_t(kOneIndex) << 44) < (std::uint64_t(1) << 44)) {
        // x in the interval of c = 1: r = x - 1 exactly (Sterbenz), and the
        // general sum below with its zero terms (log c, e ln2, r's low
        // part, s1's low part) left out: the same values, in fewer
        // operations, so the same bound.
        const double r = z - 1;
        if (Cheap) {
            const double r2c = r * r;
            r2_out = r2c;
            const DD s2 = fast_two_sum(r, -0.5 * r2c);
            cube_term = log1p_cube_short(r, r2c);
            return fast_two_sum(s2.hi, s2.lo + cube_term);
        }
        const DD r2 = two_square(r);
        r2_out = r2.hi;
        const DD s2 = fast_two_sum(r, -0.5 * r2.hi);
        if (Precise) {
            const DD cube = log1p_cube_dd({r, 0}, r2);
            cube_term = cube.hi;
            const DD S = fast_two_sum(s2.hi, cube.hi);
            return fast_two_sum(S.hi, S.lo + ((s2.lo + -0.5 * r2.lo) + cube.lo));
        }
        cube_term = log1p_cube(r, r2.hi);
        return fast_two_sum(s2.hi, (s2.lo + -0.5 * r2.lo) + cube_term);
    }
    // r = z * invc - 1 exactly: zh (26 bits) and zl (27 bits) times the
    // 20-bit invc are exact, and zh * invc - 1 is exact by Sterbenz's lemma.
    const double zh = top26(z);
    const double zl = z - zh;
    const DD r = two_sum(zh * t.invc - 1, zl * t.invc);

    // log1p(r) = r - r^2/2 + r^3 (1/3 - r/4 + ... - r^5/8), |r| <= 2^-9;
    // the terms left out are below r^9/9, 2^-55 of the cubic term.
    const DD r2 = Cheap ? DD{r.hi * r.hi, 0} : two_square(r.hi);
    const double r2lo = r2.lo + 2 * r.hi * r.lo;  // (not in the opening stage)
    r2_out = r2.hi;

    // e ln2 - log(invc), then the terms of log1p(r) from the largest. Each
    // sum has its larger term first, so the fast form is exact: |log c| <=
    // 0.35 < ln2 (or e = 0); |a.hi| >= 2^-9 >= |r| unless a.hi = 0, as
    // |log c| > 2^-9 for c != 1; and |s1.hi| is over 1000 times r^2/2
    // (|log z| > 2^-10 outside the interval of c = 1; checked on every
    // interval's ends and 4 10^5 points each).
    const DD a = fast_two_sum(e * kLn2Hi, t.logch);
    const double alo = a.lo + (e * kLn2Mid + t.logcl);
    const DD s1 = fast_two_sum(a.hi, r.hi);
    const DD s2 = fast_two_sum(s1.hi, -0.5 * r2.hi);
    if (Precise) {
        const DD cube = log1p_cube_dd(r, {r2.hi, r2lo});
        cube_term = cube.hi;
        const DD S = fast_two_sum(s2.hi, cube.hi);
        const double lo = S.lo + ((((s1.lo + s2.lo) + (alo + r.lo)) + -0.5 * r2lo) + cube.lo);
        return fast_two_sum(S.hi, lo);
    }
    const double cube = Cheap ? log1p_cube_short(r.hi, r2.hi) : log1p_cube(r.hi, r2.hi);
    // The cubic term comes last, so that the small terms are summed while
    // it is formed; each rounding is below 2^-53 of a sum of these terms.
    // The opening stage leaves out r.hi r.lo of -r^2/2 as well: below
    // 2^-53 r2, as |r.lo| <= ulp(r.hi)/2.
    const double lo = Cheap ? ((s1.lo + s2.lo) + (alo + r.lo)) + cube
                            : (((s1.lo + s2.lo) + (alo + r.lo)) + -0.5 * r2lo) + cube;
    const DD L = fast_two_sum(s2.hi, lo);
    cube_term = cube;
    return L;
}

// Rounds hi + lo, whose relative error is below rel, when the rounding test
// decides: both ends of the error interval round to the same double.
inline bool round_dd(double hi, double lo, double rel, double& result)
{
    const double err = hi * rel;
    const double up = hi + (lo + err);
    const double down = hi + (lo - err);
    result = up;
    return up == down;
}

// Rounds (hi + lo) 2^ki, within rel hi 2^ki of x^y (|lo| < 2^-26 hi) and
// below 1.1 2^-1022, to a multiple of 2^-1074 when the test decides. Scaled
// by 2^(ki + 1074) (ki + 1074 in [-2, 52], exact) the grid is the integers:
// vh = n + f with n its integer part (vh < 2^53, so f is exact), and the
// exact value lies in [n + down, n + up]. The test asks for it strictly
// between two neighbouring integers (so x^y is not exact, which the
// accurate path settles) and on one side of their midpoint: between n and
// n + 1, or, when f = 0 and the low part is negative, between n - 1 and n.
// The second case is common near 2^-1022, where the grid of vh is coarse
// (f = 0 always from vh = 2^52 on). The result is then N 2^-1074 exactly;
// inexact is raised, as by the accurate path.
bool round_tiny(double hi, double lo, double rel, int ki, double& result)
{
    const DD R = fast_two_sum(hi, lo);
    const double s = powdetail::double_of(static_cast<std::uint64_t>(ki + 1074 + 1023) << 52);
    const double vh = R.hi * s, vl = R.lo * s, err = vh * rel;
    const double n = static_cast<double>(static_cast<std::int64_t>(vh));
    const double f = vh - n;
    const double up = f + (vl + err), down = f + (vl - err);
    double N;
    if (down > 0 && up < 1) {
        if (down > 0.5)
            N = n + 1;
        else if (up < 0.5)
            N = n;
        else
            return false;
    } else if (up < 0 && down > -1) {
        if (down > -0.5)
            N = n;
        else if (up < -0.5)
            N = n - 1;
        else
            return false;
    } else {
        return false;
    }
    // N 2^-1074 from its bits (N <= 2^52), so that no flush-to-zero of
    // results can touch it; inexact raised on its own.
    result = powdetail::double_of(static_cast<std::uint64_t>(N));
    raise_inexact();
    return true;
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
// inside the slack of the allowance.
bool half_route(double x, double y, double& result)
{
    const DD R = half_value(x, y);
    return round_dd(R.hi, R.lo, kHalfAllowance, result);
}

// The fast path's value of x^y before its rounding test: (hi + lo) 2^ki,
// |lo| < 2^-26 hi, within rel of x^y; t the high part of y log x.
struct FastValue {
    double hi, lo;  // the value, scaled by 2^-ki
    double rel;     // the bound on its relative error
    double t;       // y log x, the high part
    int ki;         // the scale
};

// The fast path for |y| < 2^65 up to its rounding: log x and y log x in
// double-double, then exp. false when the range decides, with the result
// (0 or infinity, negated if negate) in result. Cheap: the opening stage,
// which leaves out the low parts of r^2 and log1p's r^8 term (log_dd), and
// those of exp's x1, q1 and th q1 (below); the full stage runs only where
// its test cannot decide.
template <bool Precise, bool Cheap = false>
inline bool fast_value(double x, double y, bool negate, FastValue& v, double& result)
{
    // Far out of range, decided from a coarse log x = e ln2 + log c, the
    // sum the log below forms first, within 2^-9 1.0011 of it (|log1p(r)|
    // <= 2^-9 1.001, e's low part below |e| 2^-44 <= 2^-33.8, logcl and the
    // rounding of the sum below 2^-43.4): the product with y is within
    // that times |y| plus |ty| 2^-53 <= |y| 2^-43.4 of y log x, below
    // |y| 1.0625 2^-9 = m as |log x| < 746. Most integral powers of bases
    // in (0, 20] end here; the rest within m of the bounds go on to the
    // test of t.
    const LogReduced lr = log_reduce(x);
    const Range range = coarse_range(y * (lr.e * kLn2Hi + lr.t->logch), y);
    if (range != Range::undecided) {
        result = out_of_range(range == Range::overflow, negate);
        return false;
    }
    double cube, r2;
    const DD L = log_dd<Precise, Cheap>(lr, cube, r2);
    // Integral exponents of the kernel have few bits: no split of y.
    const DD tp = (bits_of(y) & ((std::uint64_t(1) << 27) - 1)) == 0 ? two_prod_short(y, L.hi) : two_prod(y, L.hi);
    // Not renormalised: |t.lo| stays below 1.5 ulp(t.hi), which the
    // reduction below absorbs (r is renormalised there).
    const DD t = {tp.hi, tp.lo + y * L.lo};
    if (!(t.hi <= 709.79 && t.hi >= -745.2)) {
        result = out_of_range(t.hi > 0, negate);
        return false;
    }

    // t = k ln2/128 + r, |r| <= ln2/256 + tiny; the constant rounds
    // t*128/ln2 to an integer in the nearest mode.
    const double kd = (t.hi * kInvLn2N + 0x1.8p52) - 0x1.8p52;
    const int k = static_cast<int>(kd);
    // r = x1 + rlo, not renormalised, so that the polynomial need not wait
    // for the low part: |rlo| < 2^-42 (|t.lo| < 1.5 ulp(t.hi), |t| < 2^10).
    // The opening stage only rounds x1, below 2^-53 |x1| <= 2^-61.53, and
    // leaves out kd N3, below 2^17.07 1.77 2^-83 = 2^-65.1: the same
    // relative errors of exp.
    const DD rr = Cheap ? DD{(t.hi - kd * kLn2N1) + -(kd * kLn2N2), 0} : two_sum(t.hi - kd * kLn2N1, -(kd * kLn2N2));
    const double x1 = rr.hi;
    const double rlo = Cheap ? t.lo : rr.lo + (t.lo - kd * kLn2N3);

    // exp(r) - 1 = r + r^2/2 + r^3 (1/6 + r/24 + r^2/120 + r^3/720); the
    // terms left out are below r^7/5040, 2^-72, and the rounding of r^2
    // costs 2^-71.1.
    const double x2 = x1 * x1;
    const double c = x1 * x2 *
                     ((0x1.5555555555555p-3 + x1 * 0x1.5555555555555p-5) +
                      x2 * (0x1.1111111111111p-7 + x1 * 0x1.6c16c16c16c17p-10));
    // 2^(j/128) (1 + q).
    const int j = k & 127;
    // floor(k / 128) without a signed division: |k| < 2^18 here.
    const int ki = static_cast<int>((static_cast<unsigned>(k) + (1u << 24)) >> 7) - (1 << 17);
    const double* T = powdetail::kExpTable[j];
    const double th = T[0], tl = T[1];
    DD h;
    double l;
    if (Cheap) {
        // q1 = x1 + x1^2/2 and p = th q1 only rounded: |x1| <= 0.0027077,
        // so |q1| < 2^-8.5 and each rounding is below 2^-53 of it, 2^-61.5
        // of th, 2^-61.496 of the result (1 + q >= 0.9972): 2^-60.496
        // more than the full stage's exp.
        const double q1 = x1 + 0.5 * x2;
        const double qlo = (rlo + rlo * (q1 + c)) + c;
        h = fast_two_sum(th, th * q1);
        l = (h.lo + (tl + tl * q1)) + th * qlo;
    } else {
        const DD q1 = fast_two_sum(x1, 0.5 * x2);  // |x1| < 1: x1^2/2 is smaller
        // exp(x1 + rlo) - 1 = q(x1) + rlo exp(x1), the rest below rlo^2.
        // c, the latest term, is added last.
        const double qlo = ((q1.lo + rlo) + rlo * (q1.hi + c)) + c;
        const DD p1 = two_prod(Split<double>{th, T[2], T[3]}, split_of(q1.hi));  // th split in the table
        h = fast_two_sum(th, p1.hi);
        l = ((h.lo + p1.lo) + (tl + tl * q1.hi)) + th * qlo;
    }

    // The rounding test takes h.hi + l as it is: |l| < 2^-26 h.hi, so
    // l +- err is rounded within 2^-79 h.hi, well inside the 2^-72 between
    // the bound of exp and its allowance.
    // The relative error: |y| err(log x) + 2^-100 |t| + 2^-70 (see the
    // header), err(log x) = 2^-47 |cube| + 2^-100 |log x| + 2^-93 |e|. As
    // |log x| >= 0.346 |e|, the terms but the first are below 2^-91.3 |t|,
    // 2^-81.7 for |t| <= 745.2, and go into the constant; the factor
    // 1 + 2^-20 covers the roundings of this sum.
    // In the precise stage the cubic term's share is 2^-60 instead. The
    // opening stage takes 2^-46 of the cubic term, below 0.0835 2^-53 r2
    // (|cube| <= r2 |r| 0.33383, |r| <= 2^-9), adds 1.5 2^-53 r2 for the
    // parts of r^2 it leaves out, both times |y| (1 + 2^-20), and to its
    // exp 2^-60.496 (q1 and th q1), 2^-61.53 (x1) and 2^-65.1 (kd N3):
    // with the 2^-70, 2.1728 2^-61, below 2.1875 2^-61. 0x1.96p-53 covers
    // 1.58347 and the two roundings of its product.
    if (Cheap)
        v.rel = std::fabs(y) * r2 * 0x1.96p-53 + 0x1.18p-60;
    else
        v.rel = std::fabs(y * cube) * (Precise ? 0x1.00001p-60 : 0x1.00001p-47) + 0x1.004p-70;
    v.hi = h.hi;
    v.lo = l;
    v.t = t.hi;
    v.ki = ki;
    return true;
}

// fast_value's rounding: false (and no result) when the test cannot decide.
inline bool round_fast(const FastValue& v, bool negate, double& result)
{
    const int ki = v.ki;
    if (v.t < -708.3) {
        if (!round_tiny(v.hi, v.lo, v.rel, ki, result))
            return false;
        if (negate)
            result = -result;
        return true;
    }
    double up;
    if (!round_dd(v.hi, v.lo, v.rel, up))
        return false;
    // 2^ki in two steps at ki = 1024, where up 2^ki overflows exactly when
    // x^y rounds to infinity (up is already rounded to 53 bits).
    if (ki > 1023)
        result = up * 0x1p1023 * 2;
    else
        result = up * powdetail::double_of(static_cast<std::uint64_t>(ki + 1023) << 52);
    if (negate)
        result = -result;
    return true;
}

// The second stage: the same path with the precise cubic term.
KALVEX_POW_NOINLINE
bool pow_fast_precise(double x, double y, bool negate, double& result)
{
    FastValue v;
    if (!fast_value<true>(x, y, negate, v, result))
        return true;
    return round_fast(v, negate, result);
}

// The full stage: fast_value and its rounding test; false (and no result)
// when the test cannot decide. Where the cubic term's 2^-47 leads the
// bound (large |y|, bases near 1) the second stage tries again first.
KALVEX_POW_NOINLINE
bool pow_fast_full(double x, double y, bool negate, double& result)
{
    FastValue v;
    if (!fast_value<false>(x, y, negate, v, result))
        return true;
    if (round_fast(v, negate, result))
        return true;
    return v.rel > 0x1p-67 && pow_fast_precise(x, y, negate, result);
}

// The fast path: the opening stage decides all but about 1.3 % of the
// arguments (its allowance is 2^-59.9 plus its r^2 term); the full stage
// takes the rest.
KALVEX_POW_NOINLINE
bool pow_fast(double x, double y, bool negate, double& result)
{
    FastValue v;
    if (!fast_value<false, true>(x, y, negate, v, result))
        return true;
    if (round_fast(v, negate, result))
        return true;
    return pow_fast_full(x, y, negate, result);
}

// The quick stage: the log/exp path for results well inside the normal
// range (|t| < 707.9), with every error term kept to one rounding of the
// low part, so that nearly all of it runs on plain products and sums.
// power/README.md gives the argument for each term; the bound is
// kQuickB |y| r^2 + kQuickC.

const double kQuickInvLn2N = 0x1.71547652b82fep+10;  // 1024 / ln 2
const double kQuickLn2N1 = 0x1.62e42ff000000p-11;    // ln2/1024 to 29 bits: kd N1 exact for |kd| < 2^24
const double kQuickLn2N2 = -0x1.718432a1b0e26p-45;   // the rest, within 2^-99.6
const double kQuickB = 0x1p-60;     // of |y| r^2: the cubic term and the sums that hold it
const double kQuickC = 0x1.2p-62;   // exp, its product with the table and the test's own rounding
const double kThird = 0x1.5555555555555p-2;

// Q(r) = 1/3 - r/4 + r^2/5 - r^3/6 + r^4/7 - r^5/8 of the cubic term
// r^3 Q(r) of log1p(r), r2 = r^2 rounded.
inline double log1p_cube_quick(double r, double r2)
{
    const double r4 = r2 * r2;
    return (0x1.5555555555555p-2 + r * -0.25) + r2 * (0.2 + r * -0x1.5555555555555p-3) +
           r4 * (0x1.2492492492492p-3 + r * -0.125);
}

// log1p(r) - r for r = a + b (a of 26 bits, rd = r rounded) as qh - ql +
// cube: qh = -a^2/2 exactly, ql = b (a + b/2), cube = r^3 Q(r); r2 = rd^2
// rounded. The cube, the last term ready, is added last.
struct Log1pTerms {
    double qh, ql, cube, r2;
};
inline Log1pTerms log1p_terms(double rd, double a, double b)
{
    const double qh = a * (-0.5 * a);
    const double ql = b * (a + 0.5 * b);
    const double r2 = rd * rd;
    const double cube = (r2 * rd) * log1p_cube_quick(rd, r2);
    return {qh, ql, cube, r2};
}

// The quick stage's value: x^y = (hi + lo) 2^ki within rel hi; or, when
// |y log x| is not well inside (-707.9, 707.9), what the range decides.
struct QuickValue {
    double hi, lo, rel;
    int ki;
    Range range;  // undecided: near the range's ends, for the later stages
};

KALVEX_POW_INLINE bool quick_value(double x, double y, QuickValue& v)
{
    const LogReduced lr = log_reduce(x);
    const powdetail::QuickLogEntry& c = powdetail::kQuickLogTable[lr.i];
    const double ed = lr.e;
    // e ln2 + log c, exact (both terms on the grid of 2^-42, below 2^10).
    const double t1 = ed * kLn2Hi + c.logc;
    // log x - t1 is below 2^-9 1.0011 (log1p(r), the parts of e ln2 and
    // log c left out), so y t1 is within m of y log x (the rounding of the
    // product included, as |log x| < 746; see fast_value): far out of
    // range, decided here, or near its ends, left to the later stages.
    const double ty = y * t1;
    if (!(std::fabs(ty) < 704)) {
        v.range = coarse_range(ty, y);
        return false;
    }

    // log x = hh + hl, hh = top26(est): est = t1 + r - r^2/2 + r^3/3 is
    // within 2^-28.9 |log x| of log x and formed straight from r, so that
    // th and kd need not wait for the low terms; hl = log x - hh, |hl| <=
    // 2^-24.9 |log x|, is summed from the largest terms down.
    const double z = powdetail::double_of(lr.iz);
    double hh, hl, r2, est;
    if (lr.one) {
        // c = 1: r = z - 1 exactly (Sterbenz) and the sum below without its
        // zero terms.
        const double r = z - 1;
        const double a = top26(r), b = r - a;
        const Log1pTerms q = log1p_terms(r, a, b);
        r2 = q.r2;
        est = r + r2 * (-0.5 + r * kThird);
        hh = top26(est);
        // a - hh exact (Sterbenz: both within 2^-9.9 |r| of r).
        hl = ((a - hh) + q.qh) + ((b - q.ql) + q.cube);
    } else {
        // r = z invc - 1 = rh + rl exactly (zh of 26 bits and zl of 27 times the
        // 20-bit invc), then rd + rlo exactly: a fast two-sum, exact when
        // |rh| >= |rl|, and otherwise |r| < 2^-23.5 on the grid of 2^-73, so
        // rd is r itself. a + b is r within 2^-78 |r|, a of 26 bits.
        const double zh = top26(z);
        const double rh = zh * c.invc - 1, rl = (z - zh) * c.invc;
        const DD rs = fast_two_sum(rh, rl);
        const double rd = rs.hi;
        const double a = top26(rd);
        const double b = (rd - a) + rs.lo;
        // log1p(r) = r - r^2/2 + r^3 Q(r), Q to r^5/8.
        const Log1pTerms q = log1p_terms(rd, a, b);
        r2 = q.r2;
        est = (t1 + rd) + r2 * (-0.5 + rd * kThird);
        hh = top26(est);
        // t1 - hh exact (both on the grid of 2^-42: |hh| > 2^-10.01 off the
        // interval of c = 1); + a exact for |a| >= 2^-17, and otherwise
        // within 2^-77.9 |log x| (an inexact sum exceeds 2^27 |a|, far
        // above r^2/2).
        const double lo1 = ed * kLn2Mid + c.logcl;
        hl = (((t1 - hh) + a) + q.qh) + (((lo1 + b) - q.ql) + q.cube);
    }
    // t = y log x = th + tl, th = yh hh exact (26-bit parts).
    const double yh = top26(y), yl = y - yh;
    const double th = yh * hh;
    const double tl = yl * hh + y * hl;
    if (!(std::fabs(th) < 707.9)) {
        v.range = Range::undecided;
        return false;
    }

    // exp(t) = 2^(k/1024) exp(r'), r' = (th - kd N1) + (tl - kd N2), kd
    // from y est (ready before th), within 2^-28.9 |t| of t, so |r'| <=
    // ln2/2048 + 2^-19.4 <= 0.00034; the first difference exact (for kd !=
    // 0, |th| >= 2^-12, so th and kd N1 lie on the grid of 2^-64, and
    // |th - kd N1| <= |r'| + |d| < 0.000384 < 2^-11). exp(r') - 1 =
    // r' + p(r'), p to degree 4; 2^(j/1024) = T0 (1 + tr), so x^y = T0 (1 +
    // q) 2^ki with q = r' + p + tr + tr r' (tr (r' - x1) left out).
    const double kd = ((y * est) * kQuickInvLn2N + 0x1.8p52) - 0x1.8p52;
    const int k = static_cast<int>(kd);
    const double x1 = th - kd * kQuickLn2N1;
    const double d = tl - kd * kQuickLn2N2;
    const double rr = x1 + d;
    const double rr2 = rr * rr;
    const double p = rr2 * ((0.5 + rr * 0x1.5555555555555p-3) + rr2 * 0x1.5555555555555p-5);
    const double* T = powdetail::kQuickExpTable[k & 1023];
    const double q = x1 + ((d + p) + (T[1] + T[1] * x1));
    v.hi = T[0];
    v.lo = T[0] * q;
    v.rel = (std::fabs(y) * r2) * kQuickB + kQuickC;
    // floor(k / 1024) without a signed shift: k + 1023 1024 > 0 for
    // |t| < 707.9.
    v.ki = static_cast<int>(static_cast<unsigned>(k + 1023 * 1024) >> 10) - 1023;
    return true;
}

// The quick stage rounded, or the range's result: false (no result) when it
// cannot decide. The result is normal: for |t| < 707.9, 2^ki is a normal
// power of two and hi + lo lies in [0.9996, 2), in [1.63, 2) where ki is
// -1022.
KALVEX_POW_INLINE bool pow_quick(double x, double y, bool negate, double& result)
{
    QuickValue v;
    if (!quick_value(x, y, v)) {
        if (v.range == Range::undecided)
            return false;
        result = out_of_range(v.range == Range::overflow, negate);
        return true;
    }
    double up;
    if (!round_dd(v.hi, v.lo, v.rel, up))
        return false;
    const double r = up * powdetail::double_of(static_cast<std::uint64_t>(v.ki + 1023) << 52);
    result = negate ? -r : r;
    return true;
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

bool fast_stage(double x, double y, StageValue& v, FastStage stage)
{
    FastValue f;
    double r;
    if (stage == FastStage::quick) {
        QuickValue q;
        if (!quick_value(x, y, q))
            return false;
        v = {q.hi, q.lo, q.ki, q.rel};
        return true;
    }
    const bool valued = stage == FastStage::opening    ? fast_value<false, true>(x, y, false, f, r)
                        : stage == FastStage::precise ? fast_value<true>(x, y, false, f, r)
                                                      : fast_value<false>(x, y, false, f, r);
    if (!valued)
        return false;
    v = {f.hi, f.lo, f.ki, f.rel};
    return true;
}

bool round_subnormal(double hi, double lo, double rel, int ki, double& result)
{
    return round_tiny(hi, lo, rel, ki, result);
}

bool decided_without_accurate_path(double x, double y)
{
    double r;
    return pow_decided(x, y, false, r);
}

}  // namespace powdetail
#endif

// The rounding mode and the flush-to-zero controls of the unit that does
// double arithmetic, read and set directly where that is cheap (MXCSR on x86
// with SSE2, FPCR on aarch64): those bits only, so flags and other control
// bits stay the caller's, and one write sets them all.
namespace {

#if defined(KALVEX_POW_MXCSR)
#define KALVEX_POW_CONTROL_REGISTER 1
const unsigned kControlMask = 0x6000u | 0x8000u | 0x0040u;  // MXCSR RC, FTZ, DAZ; 0 is to nearest, kept
inline unsigned control_bits()
{
    return _mm_getcsr() & kControlMask;
}
inline void set_control_bits(unsigned b)
{
    _mm_setcsr((_mm_getcsr() & ~kControlMask) | b);
}
#elif defined(KALVEX_FLUSH_FPCR)
#define KALVEX_POW_CONTROL_REGISTER 1
// FPCR RMode and the flush bits FZ and FIZ (flush inputs, where the
// processor has it).
const std::uint64_t kControlMask = 0xc00000u | FLUSH_BITS;
inline std::uint64_t control_bits()
{
    return fpcr() & kControlMask;
}
inline void set_control_bits(std::uint64_t b)
{
    set_fpcr((fpcr() & ~kControlMask) | b);
}
#else
inline int control_bits()
{
    const int m = std::fegetround();
    return m == FE_TONEAREST ? 0 : m;
}
inline void set_control_bits(int b)
{
    std::fesetround(b == 0 ? FE_TONEAREST : b);
}
#endif

// The same, never inlined: a call keeps the compiler from moving its
// arithmetic across the mode changes around it, whatever the flags.
KALVEX_POW_NOINLINE
double pow_nearest_call(double x, double y)
{
    return pow_nearest(x, y);
}

inline bool is_subnormal(double d)
{
    return (bits_of(d) << 1) - 1 < (std::uint64_t(1) << 53) - 1;
}

// The cheap test of the rounding mode: one + 2^-60 and one - 2^-60 are both
// 1 in the nearest mode only. The caller forms one as 1 (or NaN) from an
// operand, in a way no compiler can fold.
inline bool rounds_to_nearest(double one)
{
    return one + 0x1p-60 == one - 0x1p-60;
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
