// Cheaper routes to kx_pow's doubles for the powers the fast walk tables:
// x^0.5, x^-0.5, x^1.5, x^2.5 of each observation value and m^k for a run of
// integers k.
//
// Method. kx_pow is correctly rounded, so each power has one right double,
// the exact value v rounded to nearest (ties to even). A route forms an
// approximation hi + lo of v as two doubles with hi = RN(hi + lo), and a
// bound b >= |v - (hi + lo)|. hi is RN(v) when v lies strictly inside the
// rounding interval of hi: lo + b < dup and lo - b > -ddown, where dup and
// ddown are half the gaps from hi to its neighbours above and below (ddown =
// dup/2 when hi is a power of two). The two sums are rounded, which keeps the
// test safe: rounding is monotone and dup, -ddown are doubles, so when
// lo + b >= dup the rounded sum is >= dup as well. When the test fails, v is
// within b of a midpoint and the route calls kx_pow; every exact midpoint
// fails it (b > 0). An exactly representable v passes with lo = 0.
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
// lemma. |r| <= 2.01u s^2, and sqrt(x) = s + sg + n1 with sg = RN(r/(2s))
// and |n1| <= 1.52u^2 s (1.005u^2 s for rounding sg, 0.51u^2 s for the
// Taylor remainder of s sqrt(1 + r/s^2)).
// - x^1.5 = x sqrt(x): x s = h + e exactly, lo = RN(e + RN(x sg)). Error:
//   x n1, RN(x sg) and the sum give (1.52 + 1.005 + 2.02)u^2 x s <= 4.6u^2 hi.
// - x^2.5 = x^2 sqrt(x): x x = a2 + b2 and a2 s = h + e exactly,
//   lo = RN(RN(e + RN(a2 sg)) + RN(b2 s)). Error: dropped b2 sg (1.005u^2)
//   and x^2 n1 (1.53u^2), roundings 1.005u^2, u^2, 2.02u^2, 3.03u^2 of a2 s:
//   <= 9.7u^2 hi.
// - x^-0.5 = 1/sqrt(x): q = RN(1/s); rho = 1 - s q is a double (the
//   remainder of a correctly rounded quotient) and comes out exactly from
//   two_prod(s, q). 1/sqrt(x) = q/((1 - rho)(1 + tau)) with tau =
//   (sg + n1)/s, |rho|, |tau| <= 1.01u, which is q (1 + rho - tau) up to
//   3.1u^2 q. c = RN(rho - RN(sg q)) is rho - tau up to 5.6u^2 (sg q differs
//   from sg/s by sg rho/s, n1, two roundings), lo = RN(q c) adds 2.1u^2 q:
//   error <= 10.9u^2 hi.
// Each uses b = 2^-98 hi (exact), more than 30 times its bound.
//
// m^k for k = k_begin .. k_end-1: a double-double value P of |m|^k, seeded
// at k_begin by binary powering, then multiplied by |m| once per step; the
// sign is that of m for odd k. A product of double-double values
// (ah + al)(bh + bl), |al| <= u|ah|, |bl| <= u|bh|: two_prod(ah, bh) = p + e
// exactly, lo = RN(RN(RN(ah bl) + RN(al bh)) + e), renormalised exactly, has
// relative error at most d0 = 8.01u^2 < 2^-102 (dropped al bl u^2;
// roundings u^2, u^2, 2u^2, 3u^2; a low-order term that underflows adds at
// most 2^-1074, far below the bound). Relative errors of the factors
// multiply, so P built by any tree of such products from the exact |m| is
// within (1 + d0)^(k-1) - 1 <= 1.01 (k - 1) d0 of |m|^k for k <= 2^53: the
// route uses b = k 2^-100 hi, more than three times that. P serves while its
// hi stays within [2^-900, 2^900] and |m| within [2^-500, 2^500], where all
// its products are exact. Every other entry is kx_pow's: zero, subnormal,
// huge, infinite or NaN m, negative k, k > 2^53, results near underflow or
// overflow, failed tests. Going up from k >= 1, once kx_pow gives 0
// (|m| < 1) or infinity (|m| > 1) every later power does too, since |m|^k is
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

#include "kalvex.h"

namespace kalvex {

namespace {

std::uint64_t bits_of(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double from_bits(std::uint64_t b)
{
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

constexpr std::uint64_t exponent_mask = 0x7ff0000000000000u;
constexpr std::uint64_t fraction_mask = 0x000fffffffffffffu;

// An unevaluated sum hi + lo.
struct DD {
    double hi;
    double lo;
};

// p + e = a b exactly, under the conditions in the header comment.
inline DD two_prod(double a, double b)
{
    const double split = 134217729.0;  // 2^27 + 1
    const double ca = split * a, cb = split * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    const double p = a * b;
    const double e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return {p, e};
}

// s + t = a + b exactly with s = RN(a + b), for |a| >= |b|.
inline DD fast_two_sum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

// True when hi, positive and at least 2^-968, is RN(v) for every v within b
// of hi + lo (hi = RN(hi + lo)).
inline bool rounds_to_hi(double hi, double lo, double b)
{
    const std::uint64_t h = bits_of(hi);
    const double dup = from_bits((h & exponent_mask) - (std::uint64_t{53} << 52));
    const double ddown = (h & fraction_mask) != 0 ? dup : dup * 0.5;
    return lo + b < dup && lo - b > -ddown;
}

// Routes to x^1.5, x^2.5 and x^-0.5 take 2^-300 <= x < 2^301: biased
// exponent 723 .. 1323 and sign bit clear (so no NaN, infinity or zero).
inline bool in_root_range(double x)
{
    const std::uint64_t e = bits_of(x) >> 52;
    return e >= 1023 - 300 && e <= 1023 + 300;
}

// sqrt(x) = s + sg to 1.52u^2 s.
struct Root {
    double s;
    double sg;
};

inline Root root_of(double x)
{
    const double s = std::sqrt(x);
    const DD p = two_prod(s, s);
    const double r = (x - p.hi) - p.lo;  // exact
    return {s, r / (s + s)};
}

inline double checked(DD v, double y, double x)
{
    return rounds_to_hi(v.hi, v.lo, v.hi * 0x1p-98) ? v.hi : kx_pow(x, y);
}

inline double three_halves_from(double x, Root rt)
{
    const DD h = two_prod(x, rt.s);
    return checked(fast_two_sum(h.hi, h.lo + x * rt.sg), 1.5, x);
}

inline double five_halves_from(double x, Root rt)
{
    const DD x2 = two_prod(x, x);
    const DD h = two_prod(x2.hi, rt.s);
    const double lo = (h.lo + x2.hi * rt.sg) + x2.lo * rt.s;
    return checked(fast_two_sum(h.hi, lo), 2.5, x);
}

inline double minus_half_from(double x, Root rt)
{
    const double q = 1 / rt.s;
    const DD p = two_prod(rt.s, q);
    const double rho = (1 - p.hi) - p.lo;  // exact
    const double c = rho - rt.sg * q;
    return checked(fast_two_sum(q, q * c), -0.5, x);
}

inline bool root_is_exact(double x)
{
    return x >= 0x1p-1022 && x <= 0x1.fffffffffffffp+1023;
}

// Integer powers.

constexpr std::int64_t exact_k_limit = std::int64_t{1} << 53;

inline bool in_power_range(double h)
{
    return h >= 0x1p-900 && h <= 0x1p900;
}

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

// a^K (a in [2^-500, 2^500], 0 <= K <= 2^53) as a double-double by binary
// powering; false when a value leaves the range where products are exact.
bool seed_power(double a, std::int64_t K, DD& p)
{
    p = {1.0, 0.0};
    DD sq = {a, 0.0};
    bool started = false;
    for (;;) {
        if (K & 1) {
            p = started ? mul(p, sq) : sq;
            started = true;
            if (!in_power_range(p.hi))
                return false;
        }
        K >>= 1;
        if (K == 0)
            return true;
        sq = mul(sq, sq);
        if (!in_power_range(sq.hi))
            return false;
    }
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
        if (settle && k >= 1 && k <= exact_k_limit && (v == 0 || std::isinf(v))) {
            settled = true;
            magnitude = std::fabs(v);
        }
    }
}

}  // namespace

double pow_half(double x)
{
    return root_is_exact(x) || x == INFINITY ? std::sqrt(x) : kx_pow(x, 0.5);
}

double pow_minus_half(double x)
{
    return in_root_range(x) ? minus_half_from(x, root_of(x)) : kx_pow(x, -0.5);
}

double pow_three_halves(double x)
{
    return in_root_range(x) ? three_halves_from(x, root_of(x)) : kx_pow(x, 1.5);
}

double pow_five_halves(double x)
{
    return in_root_range(x) ? five_halves_from(x, root_of(x)) : kx_pow(x, 2.5);
}

HalfPowers half_powers(double x)
{
    HalfPowers w;
    if (in_root_range(x)) {
        const Root rt = root_of(x);
        w.p05 = rt.s;
        w.pm05 = minus_half_from(x, rt);
        w.p15 = three_halves_from(x, rt);
        w.p25 = five_halves_from(x, rt);
    } else {
        w.p05 = pow_half(x);
        w.pm05 = kx_pow(x, -0.5);
        w.p15 = kx_pow(x, 1.5);
        w.p25 = kx_pow(x, 2.5);
    }
    return w;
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
    bool ok = k <= exact_k_limit && seed_power(a, k, p);
    for (; k < k_end; ++k, out += step) {
        if (!ok || k > exact_k_limit) {
            fill_by_kx_pow(base, k, k_end, out, step, true);
            return;
        }
        const double b = p.hi * (static_cast<double>(k) * 0x1p-100);
        if (rounds_to_hi(p.hi, p.lo, b))
            *out = negative && (k & 1) ? -p.hi : p.hi;
        else
            *out = kx_pow(base, static_cast<double>(k));
        p = mul(p, a);
        ok = in_power_range(p.hi);
    }
}

}  // namespace kalvex
