// kx_pow's quick stage: the log/exp path for results well inside the normal
// range (|t| < 707.9), with every error term kept to one rounding of the
// low part, so that nearly all of it runs on plain products and sums.
// power/README.md gives the argument for each term; the bound is
// kQuickB |y| r^2 + kQuickC. Always inlined: the common case of kx_pow
// (power.cpp) runs through it.
#ifndef KALVEX_POW_QUICK_H
#define KALVEX_POW_QUICK_H

#include "fp_strict.h"
#include "double_double.h"
#include "pow_log_exp.h"
#include "pow_versions.h"
#include "power_internal.h"
#include "power_tables.h"

#include <cmath>
#include <cstdint>

namespace kalvex {
namespace powdetail {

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

template <Encoding E = Encoding::sse2>
KALVEX_POW_INLINE bool quick_value(double x, double y, QuickValue& v)
{
    const LogReduced lr = log_reduce(x);
    const powdetail::QuickLogEntry& c = powdetail::kQuickLogTable[lr.i];
    const double ed = lr.e;
    // e ln2 + log c, exact (both terms on the grid of 2^-42, below 2^10).
    const double t1 = ed * kLn2Hi + c.logc;

    // log x = hh + hl, hh = top26_in<E>(est): est = t1 + r - r^2/2 + r^3/3 is
    // within 2^-28.9 |log x| of log x and formed straight from r, so that
    // th and kd need not wait for the low terms; hl = log x - hh, |hl| <=
    // 2^-24.9 |log x|, is summed from the largest terms down.
    const double z = powdetail::double_of(lr.iz);
    double hh, hl, r2, est;
    if (lr.one) {
        // c = 1: r = z - 1 exactly (Sterbenz) and the sum below without its
        // zero terms.
        const double r = z - 1.0;
        const double a = top26_in<E>(r), b = r - a;
        const Log1pTerms q = log1p_terms(r, a, b);
        r2 = q.r2;
        est = r + r2 * (-0.5 + r * kThird);
        hh = top26_in<E>(est);
        // a - hh exact (Sterbenz: both within 2^-9.9 |r| of r).
        hl = ((a - hh) + q.qh) + ((b - q.ql) + q.cube);
    } else {
        // r = z invc - 1 = rh + rl exactly (zh of 26 bits and zl of 27 times the
        // 20-bit invc), then rd + rlo exactly: a fast two-sum, exact when
        // |rh| >= |rl|, and otherwise |r| < 2^-23.5 on the grid of 2^-73, so
        // rd is r itself. a + b is r within 2^-78 |r|, a of 26 bits.
        const double zh = top26_in<E>(z);
        const double rh = zh * c.invc - 1.0, rl = (z - zh) * c.invc;
        const DD rs = fast_two_sum(rh, rl);
        const double rd = rs.hi;
        const double a = top26_in<E>(rd);
        const double b = (rd - a) + rs.lo;
        // log1p(r) = r - r^2/2 + r^3 Q(r), Q to r^5/8.
        const Log1pTerms q = log1p_terms(rd, a, b);
        r2 = q.r2;
        est = (t1 + rd) + r2 * (-0.5 + rd * kThird);
        hh = top26_in<E>(est);
        // t1 - hh exact (both on the grid of 2^-42: |hh| > 2^-10.01 off the
        // interval of c = 1); + a exact for |a| >= 2^-17, and otherwise
        // within 2^-77.9 |log x| (an inexact sum exceeds 2^27 |a|, far
        // above r^2/2).
        const double lo1 = ed * kLn2Mid + c.logcl;
        hl = (((t1 - hh) + a) + q.qh) + (((lo1 + b) - q.ql) + q.cube);
    }
    // t = y log x = th + tl, th = yh hh exact (26-bit parts).
    const double yh = top26_in<E>(y), yl = y - yh;
    const double th = yh * hh;
    // Beyond the range: log x - t1 is below 2^-9 1.0011 (log1p(r), the
    // parts of e ln2 and log c left out), so y t1 is within m of y log x
    // (the rounding of the product included, as |log x| < 746; see
    // fast_value): far out of range, decided here, or near its ends, left
    // to the later stages.
    if (KALVEX_POW_RARE(!(std::fabs(th) < 707.9))) {
        v.range = coarse_range(y * t1, y);
        return false;
    }

    // exp(t) = 2^(k/1024) exp(r'), r' = (th - kd N1) + (tl - kd N2), kd
    // from y est (ready before th), within 2^-28.9 |t| of t, so |r'| <=
    // ln2/2048 + 2^-19.4 <= 0.00034; the first difference exact (for kd !=
    // 0, |th| >= 2^-12, so th and kd N1 lie on the grid of 2^-64, and
    // |th - kd N1| <= |r'| + |d| < 0.000384 < 2^-11). exp(r') - 1 =
    // r' + p(r'), p to degree 4; 2^(j/1024) = T0 (1 + tr), so x^y = T0 (1 +
    // q) 2^ki with q = r' + p + tr + tr r' (tr (r' - x1) left out).
    const double kds = (y * est) * kQuickInvLn2N + 0x1.8p52;
    const double kd = kds - 0x1.8p52;
    // k from kds's bits (1.5 2^52 + k), sooner than from kd.
    const int k = static_cast<int>(static_cast<std::uint32_t>(bits_of(kds)));
    const double x1 = th - kd * kQuickLn2N1;
    const double d = (yl * hh - kd * kQuickLn2N2) + y * hl;
    const double rr = x1 + d;
    const double rr2 = rr * rr;
    const double p = rr2 * ((0.5 + rr * 0x1.5555555555555p-3) + rr2 * 0x1.5555555555555p-5);
    const double* T = powdetail::kQuickExpTable[k & 1023];
    const double q = (x1 + (d + (T[1] + T[1] * x1))) + p;
    v.hi = T[0];
    v.lo = T[0] * q;
    v.rel = (std::fabs(y) * r2) * kQuickB + kQuickC;
    // floor(k / 1024) without a signed shift: k + 1023 1024 > 0 for
    // |t| < 707.9.
    v.ki = static_cast<int>(static_cast<unsigned>(k + 1023 * 1024) >> 10) - 1023;
    return true;
}

#if defined(KALVEX_POW_FUSED)
// a b + c rounded once: only in kx_pow's fused version, whose functions are
// built for processors that have the instruction (power.cpp).
KALVEX_POW_INLINE double fused_mul_add(double a, double b, double c)
{
    return __builtin_fma(a, b, c);
}

const double kFusedLn2L1 = 0x1.62e42fefa39efp-11;  // ln2/1024 rounded: kd L1 exact within the fma
const double kFusedLn2L2 = 0x1.abc9e3b39803fp-66;  // the rest, within 2^-120.4
const double kFusedC = 0x1.2p-62;  // exp, the roundings of q and of the test, the terms in |t|
const double kFusedGrid = 0x1.8p11;  // v + kFusedGrid - kFusedGrid: v on the grid of 2^-41 (|v| < 1024)

// Q(r) of log1p_cube_quick as (1/3 - r/4) + r2 ((1/5 - r/6) + r2 (1/7 -
// r/8)), each fma one rounding.
KALVEX_POW_INLINE double log1p_cube_fused(double r, double r2)
{
    return fused_mul_add(r2,
                         fused_mul_add(r2, fused_mul_add(r, -0.125, 0x1.2492492492492p-3),
                                       fused_mul_add(r, -0x1.5555555555555p-3, 0.2)),
                         fused_mul_add(r, -0.25, 0x1.5555555555555p-2));
}

// The fused version's quick value: x^y = hi (1 + q) 2^ki within rel hi;
// tiny when the result is below 1.1 2^-1022 (t < -708.3), to be rounded on
// the subnormal grid.
struct FusedValue {
    double hi, q, rel;
    int ki;
    bool tiny;
    Range range;  // undecided: beyond the stage's range, for the later stages
};

// The range of the fused quick stage in k = kd, the nearest integer to
// (y est) 1024/ln2: t in (-745.2, 707.9) and, below kTinyK (t about
// -708.32), results below 1.1 2^-1022; from kTinyK on, ki >= -1022 and
// T0 >= 2^(115/1024).
const int kFusedMinK = -1100900, kFusedMaxK = 1045800, kTinyK = -1046413;

// The quick stage with fused multiply-adds, for t = y log x in (-745.2,
// 707.9): the method of quick_value, but every exact product a product
// and one fma, est formed from rh, kd's product with ln2/1024 exact inside
// its fma, and results down to the subnormal range. power/README.md gives
// the bound, kQuickB |y| r^2 + kFusedC.
KALVEX_POW_INLINE bool quick_value_fused(double x, double y, FusedValue& v)
{
    const LogReduced lr = log_reduce(x);
    const powdetail::QuickLogEntry& c = powdetail::kQuickLogTable[lr.i];
    const double ed = lr.e;
    const double t1 = fused_mul_add(ed, kLn2Hi, c.logc);  // exact, as in quick_value
    const double z = powdetail::double_of(lr.iz);
    double est, hh, hl, r2;
    if (KALVEX_POW_RARE(lr.one)) {
        // r = z - 1 exactly, r^2 = r2 + r2l exactly; hh = est, so that r -
        // hh is exact (Sterbenz).
        const double r = z - 1.0;
        r2 = r * r;
        const double r2l = fused_mul_add(r, r, -r2);
        const double cube = (r2 * r) * log1p_cube_fused(r, r2);
        est = fused_mul_add(r2, fused_mul_add(r, kThird, -0.5), r);
        hh = est;
        hl = fused_mul_add(r2, -0.5, r - hh) + fused_mul_add(r2l, -0.5, cube);
    } else {
        // z invc = p + pl exactly, rh = p - 1 exact (Sterbenz): r = z invc -
        // 1 = rh + pl exactly, |pl| <= 2^-53.
        const double p = z * c.invc;
        const double pl = fused_mul_add(z, c.invc, -p);
        const double rh = p - 1.0;
        // r^2/2 = s/2 + sl/2 + rh pl + pl^2/2 (rh^2 = s + sl exactly; the
        // last term, below 2^-107, left out). The cubic term C(r) =
        // C(rh) + pl s, within pl s rh of it.
        const double s = rh * rh;
        const double sl = fused_mul_add(rh, rh, -s);
        r2 = s;
        const double cube = (s * rh) * log1p_cube_fused(rh, s);
        est = fused_mul_add(s, fused_mul_add(rh, kThird, -0.5), t1 + rh);
        hh = top26_in<Encoding::vex>(est);
        // t1 - hh exact (both on the grid of 2^-42), + rh exact (the grid
        // of 2^-53, the sum below 2^-14); then lo1 + pl (1 - rh + s) - sl/2
        // + the cube.
        const double lo1 = fused_mul_add(ed, kLn2Mid, c.logcl);
        hl = fused_mul_add(s, -0.5, (t1 - hh) + rh) +
             (fused_mul_add(sl, -0.5, fused_mul_add(pl, s - rh, lo1 + pl)) + cube);
    }
    // kd the nearest integer to (y est) 1024/ln2 (y est is ready before
    // th); t = y log x = th + tl0 + y hl, y hh = th + tl0 exactly; th - kd
    // L1 exact (on the grid of 2^-64, below 2^-11); d = t - th - kd L2, y
    // hl added last.
    const double kds = fused_mul_add(y * est, kQuickInvLn2N, 0x1.8p52);
    const double kd = kds - 0x1.8p52;
    // k from kds's bits, 1.5 2^52 + k (sooner than from kd), tested on all
    // of them: beyond the range, the coarse y t1 (within |y| 1.0625 2^-9 of
    // y log x, see quick_value) tells results far out of range from those
    // near its ends, for the later stages.
    const std::uint64_t kbits = bits_of(kds);
    if (KALVEX_POW_RARE(kbits - (bits_of(0x1.8p52) + kFusedMinK) >= std::uint64_t(kFusedMaxK - kFusedMinK))) {
        v.range = coarse_range(y * t1, y);
        return false;
    }
    const int k = static_cast<int>(static_cast<std::uint32_t>(kbits));
    const double th = y * hh;
    const double tl0 = fused_mul_add(y, hh, -th);
    const double x1 = fused_mul_add(kd, -kFusedLn2L1, th);
    const double d = fused_mul_add(y, hl, fused_mul_add(kd, -kFusedLn2L2, tl0));
    const double rr = x1 + d;
    const double rr2 = rr * rr;
    const double* T = powdetail::kQuickExpTable[k & 1023];
    // q = x1 + d + p(rr) + T1 (1 + x1), p to degree 4 (T1 (d + p) left out).
    const double pr = fused_mul_add(rr2, 0x1.5555555555555p-5, fused_mul_add(rr, 0x1.5555555555555p-3, 0.5));
    v.hi = T[0];
    v.q = fused_mul_add(rr2, pr, rr + fused_mul_add(T[1], x1, T[1]));
    v.rel = fused_mul_add(std::fabs(y) * r2, kQuickB, kFusedC);
    // floor(k / 1024) without a signed shift: k + 2047 1024 > 0.
    v.ki = static_cast<int>(static_cast<unsigned>(k + 2047 * 1024) >> 10) - 2047;
    v.tiny = k < kTinyK;
    return true;
}
#endif

// The quick stage rounded, or the range's result: false (no result) when it
// cannot decide. The result is normal: for |t| < 707.9, 2^ki is a normal
// power of two and hi + lo lies in [0.9996, 2), in [1.63, 2) where ki is
// -1022.
KALVEX_POW_INLINE bool pow_quick_plain(double x, double y, bool negate, double& result)
{
    QuickValue v;
    if (!quick_value<Encoding::sse2>(x, y, v)) {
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

#if defined(KALVEX_POW_FUSED)
// The fused quick stage's rounding test: T0 (1 + (q +- rel)), each end one
// fma after q +- rel is rounded. When both ends round alike, so does T0 (1
// + q) (between them), whose rounding, scaled, is the result: one fma of
// hs = T0 2^ki, whose product is exact inside it, for the normal results.
KALVEX_POW_INLINE bool round_fused(const FusedValue& v, double& result)
{
    // up >= down (monotone roundings, rel >= 0): they differ when up > down.
    const double up = fused_mul_add(v.hi, v.q + v.rel, v.hi);
    if (up > fused_mul_add(v.hi, v.q - v.rel, v.hi))
        return false;
    const double hs = v.hi * powdetail::double_of(static_cast<std::uint64_t>(v.ki + 1023) << 52);
    result = fused_mul_add(hs, v.q, hs);
    return true;
}

// The fused quick stage rounded, or the range's result: false (no result)
// when it cannot decide; results below 1.1 2^-1022 rounded on the
// subnormal grid (round_tiny) from T0 + T0 q.
KALVEX_POW_INLINE bool pow_quick_fused(double x, double y, bool negate, double& result)
{
    FusedValue v;
    if (!quick_value_fused(x, y, v)) {
        if (v.range == Range::undecided)
            return false;
        result = out_of_range(v.range == Range::overflow, negate);
        return true;
    }
    if (v.tiny) {
        if (!round_tiny(v.hi, v.hi * v.q, v.rel, v.ki, result))
            return false;
    } else if (!round_fused(v, result)) {
        return false;
    }
    result = negate ? -result : result;
    return true;
}
#endif

template <bool Fused>
KALVEX_POW_INLINE bool pow_quick(double x, double y, bool negate, double& result)
{
#if defined(KALVEX_POW_FUSED)
    if constexpr (Fused)
        return pow_quick_fused(x, y, negate, result);
#endif
    return pow_quick_plain(x, y, negate, result);
}

}  // namespace powdetail
}  // namespace kalvex

#endif
