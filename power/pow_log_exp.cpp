// kx_pow's log/exp path after its quick stage: the opening stage, the full
// one and the second, and the rounding of subnormal results. power/README.md
// gives the argument of each bound.
#include "fp_strict.h"
#include "pow_log_exp.h"
#include "double_double.h"
#include "power_internal.h"
#include "power_tables.h"

#include <cmath>
#include <cstdint>

namespace kalvex {
namespace powdetail {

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

namespace {

const double kInvLn2N = 0x1.71547652b82fep+7;           // 128 / ln 2
const double kLn2N1 = 0x1.62e42fefc0000p-8;   // ln2/128 = N1 + N2 + N3, N1 and N2 of 35 bits
const double kLn2N2 = -0x1.c610ca86c0000p-44; // (k * N1 and k * N2 exact for |k| < 2^18),
const double kLn2N3 = -0x1.c4c67fc0d0951p-83; // N3 within 2^-140 of the rest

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
// of log1p(r), whose 2^-47 leads the bound on its absolute error (see
// power/README.md).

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
    // The relative error: |y| err(log x) + 2^-100 |t| + 2^-70 (see
    // power/README.md), err(log x) = 2^-47 |cube| + 2^-100 |log x| +
    // 2^-93 |e|. As |log x| >= 0.346 |e|, the terms but the first are below
    // 2^-91.3 |t|, 2^-81.7 for |t| <= 745.2, and go into the constant; the
    // factor 1 + 2^-20 covers the roundings of this sum.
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

}  // namespace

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

#if defined(KALVEX_POW_TEST_ENTRIES)
bool fast_stage(double x, double y, StageValue& v, FastStage stage)
{
    FastValue f;
    double r;
    if (stage == FastStage::quick)
        return quick_stage(x, y, v);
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
#endif

}  // namespace powdetail
}  // namespace kalvex
