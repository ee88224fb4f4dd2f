// Cheaper routes to kx_pow's doubles for the powers the fast walk tables:
// x^0.5, x^-0.5, x^1.5, x^2.5 of each observation value and m^k for a run of
// integers k.
//
// Method. kx_pow is correctly rounded, so each power has one right double,
// the exact value v rounded to nearest (ties to even). A route forms an
// approximation hi + lo of v as two doubles with hi = RN(hi + lo), hi
// positive in [2^-900, 2^900], and knows a bound b >= |v - (hi + lo)|.
// Rounding test: hi is RN(v) when RN(hi + RN(lo e)) = hi, for a factor
// e = 1 + t with b <= t hi 2^-56 and 2^-44 <= t <= 2^-4. Why: let d be half
// the gap from hi to its neighbour on the side of lo (d >= hi 2^-55, the
// smaller gap below a power of two included). The test passing means
// |RN(lo e)| <= d (beyond d the sum rounds away from hi), so |lo| <=
// d/(e(1 - u)) and |lo| + b <= d (1 - (t - 2u)/(1 + t)) + t d/2 < d: v lies
// strictly inside the rounding interval of hi. With b = 0 (v = hi + lo) the
// test always passes, rightly. When it fails, v may be within b of a
// midpoint and the route calls kx_pow; every exact midpoint fails it (b > 0
// and RN(lo e) is beyond d), and an exactly representable v passes with
// lo = 0.
//
// Exact products: two_prod(a, b) = p + e exactly (Dekker's splitting, no
// fused multiply-add) when |a|, |b| < 2^996 and the exponents of a and b sum
// to at least -970, so that no partial product underflows. Below, u = 2^-53.
//
// x^0.5: sqrt(x), correctly rounded by IEEE 754, for positive normal x and
// +infinity. Everything else goes to kx_pow: pow(-0, 0.5) = +0 where sqrt
// gives -0, pow(-inf, 0.5) = +inf where sqrt gives NaN, negative x and NaN
// keep kx_pow's NaN, and subnormal x stays clear of a flush-to-zero mode.
//
// x^1.5, x^2.5, x^-0.5 for 2^-300 <= x < 2^301 (all else goes to kx_pow),
// so that results and intermediates stay far from underflow and overflow.
// s = sqrt(x); the residual r = x - s*s is a double (the remainder of a
// correctly rounded square root is representable) and comes out exactly as
// (x - p) - e from two_prod(s, s) = p + e, x - p being exact by Sterbenz's
// lemma. |r| <= 2.01u s^2. With q = RN(1/s), sqrt(x) = s + sg + n1 for
// sg = RN(r RN(q/2)) (r/(2s) to (2u + u^2) relative) and |n1| <= 2.53u^2 s
// (2.02u^2 s for sg, 0.51u^2 s for the Taylor remainder of
// s sqrt(1 + r/s^2)).
// - x^1.5 = x sqrt(x): x s = h + e exactly, lo = RN(e + RN(x sg)). Error:
//   x n1, RN(x sg) and the sum give (2.53 + 1.01 + 2.02)u^2 x s <= 5.6u^2 hi.
// - x^2.5 = x x^1.5, from the hi + lo of x^1.5 before its test (within
//   5.6u^2 of it): x hi = h + e exactly, lo' = RN(e + RN(x lo)). Roundings
//   u^2 and 2.02u^2 relative: error <= 8.7u^2 hi'.
// - x^-0.5 = 1/sqrt(x): rho = 1 - s q is a double (the remainder of a
//   correctly rounded quotient) and comes out exactly from two_prod(s, q).
//   1/sqrt(x) = q/((1 - rho)(1 + tau)) with tau = (sg + n1)/s,
//   |rho|, |tau| <= 1.01u, which is q (1 + rho - tau) up to 3.1u^2 q.
//   c = RN(rho - RN(sg q)) is rho - tau up to 6.6u^2 (sg q differs from sg/s
//   by sg rho/s; n1/s; two roundings), lo = RN(q c) adds 2.1u^2 q:
//   error <= 11.9u^2 hi.
// Each is within b = 2^-98 hi, more than 20 times its bound, and is tested
// with t = 2^-40.
//
// m^k for k = k_begin .. k_end-1: a double-double value P of |m|^k, seeded
// at k_begin by binary powering (its factors scaled by powers of 2^600),
// then carried in four interleaved chains
// (k, k+1, k+2, k+3) that are multiplied by |m|^4 while they stay within
// [2^-400, 2^400], and then in one chain multiplied by |m| and kept within
// [2^-300, 2^300] by exact scaling with 2^600 (fill_one_chain), down to
// underflow and up to overflow; the sign is that of m for odd k. A product
// of double-double values (ah + al)(bh + bl), |al| <= u|ah|, |bl| <= u|bh|:
// two_prod(ah, bh) = p + e exactly, lo = RN(RN(RN(ah bl) + RN(al bh)) + e),
// renormalised exactly, has relative error at most d0 = 8.01u^2 < 2^-102
// (dropped al bl u^2; roundings u^2, u^2, 2u^2, 3u^2; a low-order term
// that underflows adds at most 2^-1074, far below the bound). Relative
// errors of the factors multiply, so P built by any tree of such products
// from the exact |m| is within (1 + d0)^(k-1) - 1 <= 1.01 (k - 1) d0 of
// |m|^k for k <= 2^53, so within b = k 2^-100 hi, more than three times
// that; the test takes t = K 2^-43 for any K from k to 2^39, here k or the
// last k of a run (k = 0 is exact: P = 1). Results below 2^-1022 are
// rounded to the subnormal grid with their own test (scaled_entry). The
// factors stay within [2^-800, 2^800] and |m| within [2^-500, 2^500], where
// all products are exact. Every other entry is kx_pow's: zero, subnormal,
// huge, infinite or NaN m, negative k, k > 2^39, seeds beyond 2^6000 or
// 2^-6000, failed tests. Going up from k >= 1, once a power is 0
// (|m| < 1) or infinity (|m| > 1) every later power is too, since |m|^k is
// monotone and RN rounds exactly the values <= 2^-1075 to 0 and those from
// the overflow threshold on to infinity; the rest of the run is that value,
// signed by parity.
//
// Rounding mode: the routes assume round-to-nearest, which the kernel runs
// in; fill_integer_powers checks it and otherwise calls kx_pow for every
// entry (half_powers' callers do the same).
// Accuracy: the double kx_pow gives, in every bit.
#include "pow_routes.h"

#include <cfenv>
#include <cmath>
#include <cstring>

#include "double_double.h"
#include "kx_pow.h"
#include "power_internal.h"

namespace kalvex {

namespace {

using powdetail::bits_of;
using powdetail::DD;
using powdetail::DDT;
using powdetail::fast_two_sum;
using powdetail::Split;
using powdetail::split_of;
using powdetail::two_prod;
const auto& from_bits = powdetail::double_of;

// The rounding test of the header comment: true when v.hi is the double
// nearest to every value within t v.hi 2^-56 of v.hi + v.lo, e = 1 + t.
inline bool rounds_to_hi(DD v, double e)
{
    return v.hi + v.lo * e == v.hi;
}

// Routes to x^1.5, x^2.5 and x^-0.5 take 2^-300 <= x < 2^301: biased
// exponent 723 .. 1323 and sign bit clear (so no NaN, infinity or zero).
inline bool in_root_range(double x)
{
    const std::uint64_t e = bits_of(x) >> 52;
    return e >= 1023 - 300 && e <= 1023 + 300;
}

inline double sqrt_of(double x)
{
    return std::sqrt(x);
}

#if defined(__GNUC__) || defined(__clang__)
// Two values at a time in the vector unit where there is one.
typedef double V2 __attribute__((vector_size(2 * sizeof(double))));
#define KALVEX_ROUTE_VECTORS 1

inline V2 sqrt_of(V2 x)
{
    return V2{std::sqrt(x[0]), std::sqrt(x[1])};
}
#endif

// sqrt(x) = s + sg to 2.53u^2 s, and q = RN(1/s), with x, s and q split.
template <class T>
struct Root {
    Split<T> x;
    Split<T> s;
    Split<T> q;
    T sg;
};

template <class T>
inline Root<T> root_of(T x)
{
    const T s = sqrt_of(x);
    const T q = 1.0 / s;
    const Root<T> rt = {split_of(x), split_of(s), split_of(q), s};
    const DDT<T> p = two_prod(rt.s, rt.s);
    const T r = (x - p.hi) - p.lo;  // exact
    return {rt.x, rt.s, rt.q, r * (0.5 * q)};
}

// The rounding test's factor for the routes of half exponents.
constexpr double half_test_factor = 1 + 0x1p-40;

inline double checked(DD v, double y, double x)
{
    return rounds_to_hi(v, half_test_factor) ? v.hi : kx_pow(x, y);
}

// x^1.5 as hi + lo, before the rounding test.
template <class T>
inline DDT<T> three_halves_dd(const Root<T>& rt)
{
    const DDT<T> h = two_prod(rt.x, rt.s);
    return fast_two_sum(h.hi, h.lo + rt.x.v * rt.sg);
}

// x^2.5 = x x^1.5 as hi + lo, from x^1.5 as hi + lo.
template <class T>
inline DDT<T> five_halves_dd(const Root<T>& rt, DDT<T> v15)
{
    const DDT<T> h = two_prod(rt.x, split_of(v15.hi));
    return fast_two_sum(h.hi, h.lo + rt.x.v * v15.lo);
}

// x^-0.5 as hi + lo, before the rounding test.
template <class T>
inline DDT<T> minus_half_dd(const Root<T>& rt)
{
    const T q = rt.q.v;
    const DDT<T> p = two_prod(rt.s, rt.q);
    const T rho = (1.0 - p.hi) - p.lo;  // exact
    const T c = rho - rt.sg * q;
    return fast_two_sum(q, q * c);
}

inline double minus_half_from(const Root<double>& rt)
{
    return checked(minus_half_dd(rt), -0.5, rt.x.v);
}

inline bool root_is_exact(double x)
{
    return x >= 0x1p-1022 && x <= 0x1.fffffffffffffp+1023;
}

// Integer powers.

// Largest k the double-double route serves (the test's t stays <= 2^-4).
constexpr std::int64_t route_k_limit = std::int64_t{1} << 39;
// Largest k that is an exact double, so that its parity is the exponent's.
constexpr std::int64_t exact_k_limit = std::int64_t{1} << 53;

inline DD mul(DD x, DD y)
{
    const DD p = two_prod(x.hi, y.hi);
    return fast_two_sum(p.hi, (x.hi * y.lo + x.lo * y.hi) + p.lo);
}

inline DD mul(DD x, double a)
{
    const DD p = two_prod(x.hi, a);
    return fast_two_sum(p.hi, x.lo * a + p.lo);
}

// Keeps x.hi within [2^-300, 2^300] by exact scaling: x 2^-S is the value.
inline void rescale(DD& x, std::int64_t& S)
{
    while (x.hi < 0x1p-300) {
        x = {x.hi * 0x1p600, x.lo * 0x1p600};
        S += 600;
    }
    while (x.hi > 0x1p300) {
        x = {x.hi * 0x1p-600, x.lo * 0x1p-600};
        S -= 600;
    }
}

// a^K (a in [2^-500, 2^500], 0 <= K <= 2^39) as p 2^-S, a double-double
// value with p.hi within [2^-300, 2^300], by binary powering with every
// factor scaled into that range; false when |S| passes 6000, far beyond
// underflow and overflow.
bool seed_power(double a, std::int64_t K, DD& p, std::int64_t& S)
{
    p = {1.0, 0.0};
    S = 0;
    DD sq = {a, 0.0};
    std::int64_t Ssq = 0;
    rescale(sq, Ssq);
    bool started = false;
    for (;;) {
        if (K & 1) {
            p = started ? mul(p, sq) : sq;
            S = started ? S + Ssq : Ssq;
            started = true;
            rescale(p, S);
        }
        K >>= 1;
        if (K == 0)
            return true;
        sq = mul(sq, sq);
        Ssq *= 2;
        rescale(sq, Ssq);
        if (Ssq > 6000 || Ssq < -6000 || S > 6000 || S < -6000)
            return false;
    }
}

// Entry k (0 <= k <= 2^39) from p, a double-double value of |base|^k within
// the bound of the header comment, or from kx_pow when the test fails; e is
// the test's factor for k (test_factor).
inline double power_entry(double base, bool negative, std::int64_t k, DD p, double e)
{
    if (rounds_to_hi(p, e))
        return negative && (k & 1) ? -p.hi : p.hi;
    return kx_pow(base, static_cast<double>(k));
}

// 1 + K 2^-43: the rounding test's factor for every k <= K <= 2^39.
inline double test_factor(std::int64_t K)
{
    return 1 + static_cast<double>(K) * 0x1p-43;
}

// v is +-0 or +-infinity, told from its bits: a comparison would take a
// subnormal v for 0 under a flush-to-zero of operands.
inline bool zero_or_infinite(double v)
{
    const std::uint64_t m = bits_of(v) << 1;
    return m == 0 || m == std::uint64_t(0x7ff) << 53;
}

// Entries k .. k_end-1 by kx_pow, out pointing at entry k; with settle, once
// a power from k >= 1 on is 0 or infinite, the rest follow from the parity
// of k (this needs kx_pow's round-to-nearest, so only in that mode).
void fill_by_kx_pow(double base, std::int64_t k, std::int64_t k_end, double* out,
                    std::ptrdiff_t step, bool settle)
{
    const bool negative = std::signbit(base);
    bool settled = false;
    double magnitude = 0.0;
    for (; k < k_end; ++k, out += step) {
        if (settled && k <= exact_k_limit) {
            *out = negative && (k & 1) ? -magnitude : magnitude;
            continue;
        }
        const double v = kx_pow(base, static_cast<double>(k));
        *out = v;
        if (settle && k >= 1 && k <= exact_k_limit && zero_or_infinite(v)) {
            settled = true;
            magnitude = std::fabs(v);
        }
    }
}

// The rest of a run from k on: entries whose magnitude is 0 (from |m| < 1)
// or infinity (from |m| > 1), signed by the parity of k.
void fill_settled(double base, double magnitude, std::int64_t k, std::int64_t k_end,
                  double* out, std::ptrdiff_t step)
{
    const bool negative = std::signbit(base);
    for (; k < k_end && k <= exact_k_limit; ++k, out += step)
        *out = negative && (k & 1) ? -magnitude : magnitude;
    fill_by_kx_pow(base, k, k_end, out, step, false);
}

// 2^n for -1022 <= n <= 1023.
inline double two_to(int n)
{
    return from_bits(static_cast<std::uint64_t>(1023 + n) << 52);
}

// Entry k (1 <= k <= 2^39) from p 2^-S, a double-double value of |m|^k
// within k 2^-100 p.hi 2^-S, S a multiple of 600 (p.hi within [2^-800,
// 2^800]); false when the rounding test fails. Where the result is normal
// or overflows, the test of the header comment runs on p (scaling by 2^S
// commutes with rounding; at 2^-1022 it assumes the smaller gap below) and
// p.hi 2^-S is formed by exact steps of 2^-600 or 2^600. Below 2^-1022 the
// result is a multiple of 2^-1074: z = p.hi 2^(1074-S) < 2^52 and zl =
// p.lo 2^(1074-S) are exact, n = (z + 2^52) - 2^52 is z rounded to an
// integer and z - n is exact (Sterbenz, or n = 0). The value lies within
// 0.5 of n, strictly, when |RN(z - n + zl)| + k 2^-99 z + 2^-52 < 0.5
// (the last term covers the rounding of the sum; the comparison is safe by
// monotonicity as in the header comment); then it is n 2^-1074.
bool scaled_entry(DD p, std::int64_t S, std::int64_t k, double e, double& v)
{
    if (S >= 2400) {  // below 2^800 2^-2400: rounds to 0
        v = 0.0;
        return true;
    }
    if (S <= 0 || p.hi >= two_to(static_cast<int>(S) - 1022)) {
        if (!rounds_to_hi(p, e))
            return false;
        v = p.hi;
        for (std::int64_t n = S; n > 0; n -= 600)
            v *= 0x1p-600;
        for (std::int64_t n = S; n < 0; n += 600)
            v *= 0x1p600;
        return true;
    }
    const double f = two_to(1074 - static_cast<int>(S));
    const double z = p.hi * f, zl = p.lo * f;
    const double n = (z + 0x1p52) - 0x1p52;
    const double r = (z - n) + zl;
    if (!(std::fabs(r) + (z * (static_cast<double>(k) * 0x1p-99) + 0x1p-52) < 0.5))
        return false;
    v = from_bits(static_cast<std::uint64_t>(n));  // n 2^-1074 from its bits, clear of flush-to-zero
    return true;
}

// Entries k .. k_end-1 from p 2^-S, a double-double value of |base|^k with
// p.hi within [2^-800, 2^800], by one chain multiplied by |base| once per
// entry and kept within [2^-300, 2^300] by exact scaling (a low part lost to
// underflow in scaling down is below 2^-1000 of the value), so that results
// down to underflow and up to overflow come from it.
void fill_one_chain(double base, bool negative, std::int64_t k, std::int64_t k_end,
                    double* out, std::ptrdiff_t step, DD p, std::int64_t S)
{
    const double a = std::fabs(base);
    for (; k < k_end; ++k, out += step) {
        if (k > route_k_limit) {
            fill_by_kx_pow(base, k, k_end, out, step, true);
            return;
        }
        double v;
        if (k == 0)
            v = 1.0;  // p = 1 exactly
        else if (scaled_entry(p, S, k, test_factor(k), v))
            v = negative && (k & 1) ? -v : v;
        else
            v = kx_pow(base, static_cast<double>(k));
        *out = v;
        if (k >= 1 && zero_or_infinite(v)) {
            fill_settled(base, std::fabs(v), k + 1, k_end, out + step, step);
            return;
        }
        rescale(p, S);
        p = mul(p, a);
    }
}

}  // namespace

double pow_half(double x)
{
    return root_is_exact(x) || x == INFINITY ? std::sqrt(x) : kx_pow(x, 0.5);
}

#if defined(KALVEX_POW_TEST_ENTRIES)
RouteValue half_route_value(double x, double y)
{
    const Root<double> rt = root_of(x);
    const DD v = y == -0.5 ? minus_half_dd(rt) : y == 1.5 ? three_halves_dd(rt) : five_halves_dd(rt, three_halves_dd(rt));
    return {v.hi, v.lo};
}

bool integer_seed_value(double a, std::int64_t k, RouteValue& v, std::int64_t& S)
{
    DD p;
    if (!seed_power(a, k, p, S))
        return false;
    v = {p.hi, p.lo};
    return true;
}

RouteValue run_product(RouteValue x, RouteValue y)
{
    const DD p = mul(DD{x.hi, x.lo}, DD{y.hi, y.lo});
    return {p.hi, p.lo};
}

RouteValue run_product(RouteValue x, double a)
{
    const DD p = mul(DD{x.hi, x.lo}, a);
    return {p.hi, p.lo};
}

double pow_minus_half(double x)
{
    return in_root_range(x) ? minus_half_from(root_of(x)) : kx_pow(x, -0.5);
}

double pow_three_halves(double x)
{
    return in_root_range(x) ? checked(three_halves_dd(root_of(x)), 1.5, x) : kx_pow(x, 1.5);
}

double pow_five_halves(double x)
{
    if (!in_root_range(x))
        return kx_pow(x, 2.5);
    const Root<double> rt = root_of(x);
    return checked(five_halves_dd(rt, three_halves_dd(rt)), 2.5, x);
}
#endif

namespace {

// half_powers for x in the routes' range.
inline HalfPowers half_powers_in_range(double x)
{
    const Root<double> rt = root_of(x);
    const DD v15 = three_halves_dd(rt);
    HalfPowers w;
    w.p05 = rt.s.v;
    w.pm05 = minus_half_from(rt);
    w.p15 = checked(v15, 1.5, x);
    w.p25 = checked(five_halves_dd(rt, v15), 2.5, x);
    return w;
}

}  // namespace

HalfPowers half_powers(double x)
{
    HalfPowers w;
    if (in_root_range(x)) {
        w = half_powers_in_range(x);
    } else {
        w.p05 = pow_half(x);
        w.pm05 = kx_pow(x, -0.5);
        w.p15 = kx_pow(x, 1.5);
        w.p25 = kx_pow(x, 2.5);
    }
    return w;
}

void fill_half_powers(const double* x, std::int64_t n, double* p05, double* pm05, double* p15,
                      double* p25)
{
    auto store = [&](std::int64_t j, const HalfPowers& w) {
        p05[j] = w.p05;
        pm05[j] = w.pm05;
        p15[j] = w.p15;
        p25[j] = w.p25;
    };
    std::int64_t i = 0;
#if KALVEX_ROUTE_VECTORS
    // Pairs of values in range go through the same steps in the lanes of a
    // vector, two pairs at a time, so that the processor overlaps them; each
    // lane gets its own rounding test.
    constexpr int W = 4;
    for (; i + W <= n; i += W) {
        bool all = true;
        for (int l = 0; l < W; ++l)
            all = all && in_root_range(x[i + l]);
        if (!all) {
            for (int l = 0; l < W; ++l)
                store(i + l, half_powers(x[i + l]));
            continue;
        }
        for (int g = 0; g < W; g += 2) {
            const V2 xv = {x[i + g], x[i + g + 1]};
            const Root<V2> rt = root_of(xv);
            const DDT<V2> v15 = three_halves_dd(rt);
            const DDT<V2> v25 = five_halves_dd(rt, v15);
            const DDT<V2> vm05 = minus_half_dd(rt);
            for (int l = 0; l < 2; ++l) {
                const double xl = x[i + g + l];
                store(i + g + l, {rt.s.v[l], checked({vm05.hi[l], vm05.lo[l]}, -0.5, xl),
                                  checked({v15.hi[l], v15.lo[l]}, 1.5, xl),
                                  checked({v25.hi[l], v25.lo[l]}, 2.5, xl)});
            }
        }
    }
#endif
    for (; i < n; ++i)
        store(i, half_powers(x[i]));
}

void fill_integer_powers(double base, std::int64_t k_begin, std::int64_t k_end, double* out,
                         std::ptrdiff_t step)
{
    std::int64_t k = k_begin;
    const double a = std::fabs(base);
    if (std::fegetround() != FE_TONEAREST) {
        fill_by_kx_pow(base, k, k_end, out, step, false);
        return;
    }
    if (!(a >= 0x1p-500 && a <= 0x1p500)) {
        fill_by_kx_pow(base, k, k_end, out, step, true);
        return;
    }
    for (; k < k_end && k < 0; ++k, out += step)
        *out = kx_pow(base, static_cast<double>(k));
    if (k >= k_end)
        return;
    const bool negative = base < 0;
    DD p;
    std::int64_t S;
    if (k > route_k_limit || !seed_power(a, k, p, S)) {
        fill_by_kx_pow(base, k, k_end, out, step, true);
        return;
    }

    // Four chains, for k, k+1, k+2, k+3, each advancing by a^4, so that their
    // products overlap, while they stay within [2^-400, 2^400]; one chain for
    // the rest.
    constexpr int W = 4;
    if (S == 0 && k_end - k >= 2 * W && k_end <= route_k_limit && a >= 0x1p-100 &&
        a <= 0x1p100) {
        const DD a2 = two_prod(a, a);
        const DD a4 = mul(a2, a2);
        DD c[W];
        c[0] = p;
        for (int l = 1; l < W; ++l)
            c[l] = mul(c[l - 1], a);
        // |a|^k is monotone in k: the outer chains bound the others.
        auto inside = [&c] {
            return c[0].hi >= 0x1p-400 && c[0].hi <= 0x1p400 && c[W - 1].hi >= 0x1p-400 &&
                   c[W - 1].hi <= 0x1p400;
        };
        const double e = test_factor(k_end - 1);
        for (; inside() && k + W <= k_end; k += W, out += W * step) {
            for (int l = 0; l < W; ++l)
                out[l * step] = power_entry(base, negative, k + l, c[l], e);
            for (int l = 0; l < W; ++l)
                c[l] = mul(c[l], a4);
        }
        p = c[0];  // a^k, within [2^-800, 2^800]
    }
    fill_one_chain(base, negative, k, k_end, out, step, p, S);
}

}  // namespace kalvex
