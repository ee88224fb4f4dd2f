// The accurate path of kx_pow: x^y rounded to nearest-even for x > 0 finite,
// x != 1, y finite and nonzero, reached when the fast path cannot decide.
//
// Exact and halfway cases. Write x = mx * 2^ex with mx odd and y = my / 2^k
// with my odd (k <= 0 for integral y). x^y is a rational number only if it
// is a dyadic one, r^n * 2^s with r odd and n >= 0 (a rational power of a
// dyadic number with an odd factor in its denominator is not dyadic), which
// happens exactly when
//   - mx = 1 and ex * y is an integer: x^y = 2^(ex*y);
//   - y is a positive integer: x^y = mx^y * 2^(ex*y);
//   - y = my / 2^k > 0 with 1 <= k <= 5, mx a perfect 2^k-th power r^(2^k)
//     and 2^k dividing ex (r >= 3 and mx < 2^53 leave no room for k > 5).
// When r^n < 2^64 the integer is formed exactly and rounded once
// (round_scaled), which settles every representable and every halfway
// result, since both have an odd part of at most 54 bits. Every other x^y
// is irrational, or dyadic with an odd part of more than 64 bits, and so is
// neither a double nor a midpoint between two doubles.
//
// Loop (Ziv's strategy). With F fraction bits of unsigned 32-bit limbs:
//   log x = e*ln2 + 2*atanh(s), x = u*2^e, u in [0.707, 1.415),
//           s = (u-1)/(u+1), |s| < 0.172, so each term gains 5 bits;
//   ln2   from a 2048-bit constant, truncated;
//   t     = y * log x, exactly from the 53-bit integer of y, then shifted;
//   x^y   = 2^k * exp(r), r = t - k*ln2 in [0, ln2), exp(r) by its Taylor
//           series (all terms positive, exp(r) in [1, 2)).
// Error bound, in units u = 2^-F, each truncation costing at most one u:
//   atanh(s): s has error <= 1, s^2 <= 1.35, each power of s stays within
//     3 (the error is multiplied by s^2 < 0.03 at every step), each term
//     within 2, at most F/5 + 2 terms: 2*atanh(s) within F + 16;
//   ln2: within 1 (F + 8 is used);
//   log x: within (|e| + 1) * (F + 16);
//   t: within |y| * err(log x) + 2 (the shift truncates);
//   r: within err(t) + (|k| + 1) * (F + 8);
//   exp(r): each Taylor term within 3 (its error is multiplied by r/i < 1
//     and one truncation added per multiply and per division), at most F + 2
//     terms, and exp(r + d) - exp(r) <= 2.01 |d|: within 2.01 err(r) +
//     3 (F + 2) + 2.
// The bound is formed in doubles with a margin. The result rounds safely
// when the distance of exp(r) to the nearest midpoint between two
// neighbouring results exceeds the bound; otherwise F doubles, from 128 up
// to 2048 (the last round takes its rounding as it comes). Since the exact
// and halfway cases are caught before, the exact value is never a midpoint,
// so a high enough precision always decides. F = 128 decides all but 2 of
// 8771 published hard-to-round binary64 cases, F = 256 all of them.
#include "fp_strict.h"
#include "power_internal.h"

#include <cmath>
#include <cstdint>

namespace kalvex {
namespace powdetail {

namespace {

typedef std::uint32_t limb;
typedef std::uint64_t dlimb;

const int kFirstFraction = 128;  // fraction bits of the first round
const int kLastFraction = 2048;  // fraction bits of the last round
const int kMaxLimbs = kLastFraction / 32 + 1;

int bit_length64(std::uint64_t v)
{
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// --- fixed-point numbers: n limbs, least significant first, the top limb
// the integer part, so value = integer of the limbs * 2^(-32 (n-1)).

void set_zero(limb* a, int n)
{
    for (int i = 0; i < n; ++i)
        a[i] = 0;
}

void copy(limb* a, const limb* b, int n)
{
    for (int i = 0; i < n; ++i)
        a[i] = b[i];
}

bool is_zero(const limb* a, int n)
{
    for (int i = 0; i < n; ++i)
        if (a[i])
            return false;
    return true;
}

int compare(const limb* a, const limb* b, int n)
{
    for (int i = n - 1; i >= 0; --i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

void add(limb* a, const limb* b, int n)
{
    dlimb c = 0;
    for (int i = 0; i < n; ++i) {
        c += static_cast<dlimb>(a[i]) + b[i];
        a[i] = static_cast<limb>(c);
        c >>= 32;
    }
}

// a -= b for a >= b.
void subtract(limb* a, const limb* b, int n)
{
    dlimb borrow = 0;
    for (int i = 0; i < n; ++i) {
        const dlimb d = static_cast<dlimb>(a[i]) - b[i] - borrow;
        a[i] = static_cast<limb>(d);
        borrow = (d >> 32) & 1;
    }
}

// a = b - a for b >= a.
void subtract_from(limb* a, const limb* b, int n)
{
    dlimb borrow = 0;
    for (int i = 0; i < n; ++i) {
        const dlimb d = static_cast<dlimb>(b[i]) - a[i] - borrow;
        a[i] = static_cast<limb>(d);
        borrow = (d >> 32) & 1;
    }
}

// Signed addition of magnitudes with signs: (a, an) += (b, bn).
void add_signed(limb* a, bool& an, const limb* b, bool bn, int n)
{
    if (an == bn) {
        add(a, b, n);
    } else if (compare(a, b, n) >= 0) {
        subtract(a, b, n);
    } else {
        subtract_from(a, b, n);
        an = bn;
    }
}

// Full product of a (na limbs) and b (nb limbs) into p (na + nb limbs).
void multiply_full(limb* p, const limb* a, int na, const limb* b, int nb)
{
    for (int i = 0; i < na + nb; ++i)
        p[i] = 0;
    for (int i = 0; i < na; ++i) {
        dlimb c = 0;
        const dlimb ai = a[i];
        if (!ai)
            continue;
        for (int j = 0; j < nb; ++j) {
            c += ai * b[j] + p[i + j];
            p[i + j] = static_cast<limb>(c);
            c >>= 32;
        }
        p[i + nb] = static_cast<limb>(c);
    }
}

// r = a * b, truncated to n limbs (r may be a or b). The integer parts must
// keep the product below 2^32.
void multiply(limb* r, const limb* a, const limb* b, int n)
{
    limb p[2 * kMaxLimbs];
    multiply_full(p, a, n, b, n);
    for (int i = 0; i < n; ++i)
        r[i] = p[i + n - 1];
}

void multiply_small(limb* a, limb s, int n)
{
    dlimb c = 0;
    for (int i = 0; i < n; ++i) {
        c += static_cast<dlimb>(a[i]) * s;
        a[i] = static_cast<limb>(c);
        c >>= 32;
    }
}

void divide_small(limb* a, limb d, int n)
{
    dlimb rem = 0;
    for (int i = n - 1; i >= 0; --i) {
        const dlimb cur = (rem << 32) | a[i];
        a[i] = static_cast<limb>(cur / d);
        rem = cur % d;
    }
}

// a = num / den for integers 0 <= num < den < 2^55, truncated.
void divide_integers(limb* a, std::uint64_t num, std::uint64_t den, int n)
{
    std::uint64_t r = num;
    a[n - 1] = 0;
    for (int i = n - 2; i >= 0; --i) {
        limb w = 0;
        for (int step = 0; step < 4; ++step) {
            r <<= 8;
            const std::uint64_t q = r / den;
            r -= q * den;
            w = (w << 8) | static_cast<limb>(q);
        }
        a[i] = w;
    }
}

// An approximation of a (within a relative 2^-50 or so).
double to_double(const limb* a, int n)
{
    double v = 0;
    double scale = 1;
    for (int i = n - 1; i >= 0 && i >= n - 3; --i) {
        v += a[i] * scale;
        scale *= 0x1p-32;
    }
    return v;
}

// 2 * atanh(v) = sum 2 v^(2j+1) / (2j+1) into a, given v in a.
void twice_atanh(limb* a, int n)
{
    limb z[kMaxLimbs], p[kMaxLimbs], term[kMaxLimbs];
    multiply(z, a, a, n);
    copy(p, a, n);
    for (limb d = 3;; d += 2) {
        multiply(p, p, z, n);
        if (is_zero(p, n))
            break;
        copy(term, p, n);
        divide_small(term, d, n);
        add(a, term, n);
    }
    add(a, a, n);
}

// ln 2 to 2048 bits, truncated, most significant limb first (generated
// with MPFR).
const limb kLn2Bits[kLastFraction / 32] = {
    0xb17217f7u, 0xd1cf79abu, 0xc9e3b398u, 0x03f2f6afu, 0x40f34326u, 0x7298b62du, 0x8a0d175bu, 0x8baafa2bu,
    0xe7b87620u, 0x6debac98u, 0x559552fbu, 0x4afa1b10u, 0xed2eae35u, 0xc1382144u, 0x27573b29u, 0x1169b825u,
    0x3e96ca16u, 0x224ae8c5u, 0x1acbda11u, 0x317c387eu, 0xb9ea9bc3u, 0xb136603bu, 0x256fa0ecu, 0x7657f74bu,
    0x72ce87b1u, 0x9d6548cau, 0xf5dfa6bdu, 0x38303248u, 0x655fa187u, 0x2f20e3a2u, 0xda2d97c5u, 0x0f3fd5c6u,
    0x07f4ca11u, 0xfb5bfb90u, 0x610d30f8u, 0x8fe551a2u, 0xee569d6du, 0xfc1efa15u, 0x7d2e23deu, 0x1400b396u,
    0x17460775u, 0xdb8990e5u, 0xc943e732u, 0xb479cd33u, 0xcccc4e65u, 0x9393514cu, 0x4c1a1e0bu, 0xd1d6095du,
    0x25669b33u, 0x3564a337u, 0x6a9c7f8au, 0x5e148e82u, 0x074db601u, 0x5cfe7aa3u, 0x0c480a54u, 0x17350d2cu,
    0x955d5179u, 0xb1e17b9du, 0xae313cdbu, 0x6c606cb1u, 0x078f735du, 0x1b2db31bu, 0x5f50b518u, 0x5064c18bu,
};

// ln 2 with n - 1 fraction limbs, truncated (within one unit).
void ln2_fixed(limb* a, int n)
{
    a[n - 1] = 0;
    for (int i = 0; i < n - 1; ++i)
        a[n - 2 - i] = kLn2Bits[i];
}

// Odd significand and exponent: d = m * 2^e, m odd (d > 0 finite).
void odd_parts(double d, std::uint64_t& m, int& e)
{
    const std::uint64_t u = bits_of(d);
    const int be = static_cast<int>(u >> 52);
    m = u & ((std::uint64_t(1) << 52) - 1);
    if (be) {
        m |= std::uint64_t(1) << 52;
        e = be - 1075;
    } else {
        e = -1074;
    }
    while (!(m & 1)) {
        m >>= 1;
        ++e;
    }
}

// r^n if below 2^64, else 0.
std::uint64_t small_power(std::uint64_t r, std::int64_t n)
{
    std::uint64_t p = 1;
    for (std::int64_t i = 0; i < n; ++i) {
        if (p > UINT64_MAX / r)
            return 0;
        p *= r;
    }
    return p;
}

// Whether m (odd, < 2^53) is a square; its root in root.
bool odd_square_root(std::uint64_t m, std::uint64_t& root)
{
    std::uint64_t s = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(m)));
    while (s * s > m)
        --s;
    while ((s + 1) * (s + 1) <= m)
        ++s;
    root = s;
    return s * s == m;
}

// The dyadic cases of x^y (see the header); false when x^y is not dyadic or
// its odd part has more than 64 bits.
bool exact_case(double x, double y, bool negate, double& result)
{
    std::uint64_t mx, my;
    int ex, ey;
    odd_parts(x, mx, ex);
    odd_parts(std::fabs(y), my, ey);
    const bool yneg = y < 0;
    if (mx == 1) {
        // 2^(ex*y), ex != 0 and |ex| <= 1074: beyond the range once
        // |y| >= 2^11, which the loop's range test settles; ex * y is an
        // integer only if 2^-ey divides ex (my is odd).
        if (bit_length64(my) + ey > 11)
            return false;
        std::int64_t prod;
        if (ey >= 0) {
            prod = (static_cast<std::int64_t>(my) << ey) * ex;
        } else {
            if (-ey > 11 || ex % (1 << -ey) != 0)
                return false;
            prod = static_cast<std::int64_t>(my) * (ex / (1 << -ey));
        }
        if (yneg)
            prod = -prod;
        if (prod > 2000 || prod < -2000)
            return false;
        result = round_scaled(1, static_cast<int>(prod));
        if (negate)  // a sign change, not a product: no flush-to-zero touches it
            result = -result;
        return true;
    }
    if (yneg)
        return false;
    std::uint64_t r = mx;
    int er = ex;
    if (ey < 0) {
        if (ey < -5)
            return false;
        for (int i = 0; i < -ey; ++i) {
            if (er & 1)
                return false;
            std::uint64_t root;
            if (!odd_square_root(r, root))
                return false;
            r = root;
            er /= 2;
        }
        ey = 0;
    }
    // x^y = r^n * 2^(er*n), n = my * 2^ey.
    if (ey > 6)
        return false;
    const std::int64_t n = static_cast<std::int64_t>(my) << ey;
    if (n > 64)
        return false;
    const std::uint64_t p = small_power(r, n);
    if (!p)
        return false;
    const std::int64_t s = er * n;
    if (s > 2000 || s < -2200)
        result = s > 0 ? HUGE_VAL : 0.0;
    else
        result = round_scaled(p, static_cast<int>(s));
    if (negate)
        result = -result;
    return true;
}

// --- one round of the loop, stage by stage; each stage's error bound is in
// units of 2^-F, F = 32 (n - 1), as the header argues it.

// A fixed-point value of n limbs with its sign and its error bound.
struct Fixed {
    limb v[kMaxLimbs];  // the magnitude
    bool neg;           // the sign
    double err;         // the bound on its error, in units of 2^-F
};

// x = u 2^e with u = m/2^52 in [0.707, 1.415), and s = (u - 1)/(u + 1) as
// the quotient of integers num/den (exact), negative when sneg.
struct Reduced {
    std::uint64_t num, den;
    bool sneg;
    int e;
};

Reduced reduce_argument(double x)
{
    std::uint64_t u = bits_of(x);
    int e0 = static_cast<int>(u >> 52);
    std::uint64_t m = u & ((std::uint64_t(1) << 52) - 1);
    if (e0) {
        m |= std::uint64_t(1) << 52;
    } else {
        e0 = 1;
        while (!(m >> 52)) {
            m <<= 1;
            --e0;
        }
    }
    Reduced rd;
    rd.e = e0 - 1023;  // x = (m / 2^52) * 2^e
    if (m > 6369051672525772u) {  // m / 2^52 > sqrt(2)
        rd.num = (std::uint64_t(1) << 53) - m;
        rd.den = m + (std::uint64_t(1) << 53);
        rd.sneg = true;
        ++rd.e;
    } else {
        rd.num = m - (std::uint64_t(1) << 52);
        rd.den = m + (std::uint64_t(1) << 52);
        rd.sneg = false;
    }
    return rd;
}

// log x = 2 atanh(s) + e ln2: within (|e| + 1) (F + 16).
void log_fixed(const Reduced& rd, const limb* ln2, int n, double fb, Fixed& L)
{
    limb tmp[kMaxLimbs];
    divide_integers(L.v, rd.num, rd.den, n);
    twice_atanh(L.v, n);
    L.neg = rd.sneg;
    copy(tmp, ln2, n);
    multiply_small(tmp, static_cast<limb>(rd.e < 0 ? -rd.e : rd.e), n);
    add_signed(L.v, L.neg, tmp, rd.e < 0, n);
    L.err = (std::fabs(static_cast<double>(rd.e)) + 1) * (fb + 16);
}

// t = y log x: the 53-bit integer of y times L, then shifted; within
// |y| err(L) + 2. 0 when |t| passes 2^10 (far beyond the range), t's sign
// in neg; 1 otherwise.
int product_fixed(const Fixed& L, double y, int n, int F, Fixed& t)
{
    const std::uint64_t yb = bits_of(y);
    const int bey = static_cast<int>((yb >> 52) & 0x7ff);
    std::uint64_t ym = yb & ((std::uint64_t(1) << 52) - 1);
    int eyy;
    if (bey) {
        ym |= std::uint64_t(1) << 52;
        eyy = bey - 1075;
    } else {
        eyy = -1074;
    }
    t.neg = L.neg != (y < 0);
    limb ymw[2] = {static_cast<limb>(ym), static_cast<limb>(ym >> 32)};
    limb P[kMaxLimbs + 2];
    multiply_full(P, L.v, n, ymw, 2);
    int top = n + 1;
    while (top >= 0 && !P[top])
        --top;
    set_zero(t.v, n);
    if (top >= 0) {
        int bits = 32 * top;
        for (limb w = P[top]; w; w >>= 1)
            ++bits;
        // |t| = P * 2^(eyy - F): its integer part has bits - F + eyy bits.
        if (bits - F + eyy > 10)
            return 0;
        // t's limb i is bits [32 i - eyy, ...) of P.
        for (int i = 0; i < n; ++i) {
            const long long lo = 32LL * i - eyy;  // bit of P at bit 0 of limb i
            limb w = 0;
            if (lo + 32 <= 0 || lo >= 32LL * (n + 2)) {
                w = 0;
            } else {
                const long long q = lo >= 0 ? lo / 32 : -((-lo + 31) / 32);
                const int sh = static_cast<int>(lo - 32 * q);
                const limb a0 = (q >= 0 && q < n + 2) ? P[q] : 0;
                const limb a1 = (q + 1 >= 0 && q + 1 < n + 2) ? P[q + 1] : 0;
                const dlimb both = (static_cast<dlimb>(a1) << 32) | a0;
                w = static_cast<limb>(both >> sh);
            }
            t.v[i] = w;
        }
    }
    t.err = std::fabs(y) * L.err * (1 + 0x1p-40) + 2;
    return 1;
}

const double kInvLn2 = 1.4426950408889634;  // 1/ln 2, rounded

// r = t - k ln2 in [0, ln2) with k = trunc(t / ln2) corrected; within
// err(t) + (|k| + 1) (F + 8). Returns k.
long reduce_exponent(const Fixed& t, const limb* ln2, int n, double fb, Fixed& r)
{
    limb tmp[kMaxLimbs];
    const double td = to_double(t.v, n) * (t.neg ? -1.0 : 1.0);
    long k = static_cast<long>(td * kInvLn2);
    copy(r.v, t.v, n);
    r.neg = t.neg;
    copy(tmp, ln2, n);
    multiply_small(tmp, static_cast<limb>(k < 0 ? -k : k), n);
    add_signed(r.v, r.neg, tmp, k >= 0, n);
    while (r.neg && !is_zero(r.v, n)) {
        add_signed(r.v, r.neg, ln2, false, n);
        --k;
    }
    r.neg = false;
    while (compare(r.v, ln2, n) >= 0) {
        subtract(r.v, ln2, n);
        ++k;
    }
    r.err = t.err + (std::fabs(static_cast<double>(k)) + 1) * (fb + 8);
    return k;
}

// E = exp(r) in [1, 2) by its Taylor series, k raised by one when the
// truncations carry E to 2; within 2.01 err(r) + 3 (F + 2) + 2.
void exp_fixed(const Fixed& r, int n, double fb, Fixed& E, long& k)
{
    limb p[kMaxLimbs];
    set_zero(E.v, n);
    E.v[n - 1] = 1;
    E.neg = false;
    copy(p, E.v, n);
    for (limb i = 1;; ++i) {
        multiply(p, p, r.v, n);
        divide_small(p, i, n);
        if (is_zero(p, n))
            break;
        add(E.v, p, n);
    }
    E.err = 2.01 * r.err + 3 * (fb + 2) + 2;
    if (E.v[n - 1] >= 2) {  // only by the truncation errors near r = ln2
        for (int i = 0; i < n - 1; ++i)
            E.v[i] = (E.v[i] >> 1) | (E.v[i + 1] << 31);
        E.v[n - 1] >>= 1;
        ++k;
        E.err = E.err / 2 + 1;
    }
}

// E 2^k rounded to a double (52 fraction bits, fewer for subnormal
// results), negated when negate; false when E's distance to the nearest
// midpoint does not exceed its error bound, unless force is set, which
// takes the rounding as it comes (ties to even).
bool round_fixed(const Fixed& E, long k, bool negate, int n, int F, bool force, double& result)
{
    const double inf = HUGE_VAL;
    if (k >= 1024) {
        result = negate ? -inf : inf;
        return true;
    }
    // Keep f fraction bits of E: 52, fewer for subnormal results.
    const long f = k >= -1022 ? 52 : 1074 + k;
    if (f <= -3) {
        result = negate ? -0.0 : 0.0;
        return true;
    }
    // The tail is the low pos bits of E; the midpoint is bit pos-1.
    const int pos = F - static_cast<int>(f);
    limb tail[kMaxLimbs + 1];
    for (int i = 0; i <= n; ++i)
        tail[i] = i < n ? E.v[i] : 0;
    std::uint64_t M = 0;
    for (int b = F + 1; b >= pos; --b) {  // bits of E from the top down to pos
        M <<= 1;
        if (b < 32 * n)
            M |= (E.v[b / 32] >> (b % 32)) & 1;
    }
    // Clear bits >= pos in tail.
    for (int b = 32 * n - 1; b >= pos && b >= 0; --b)
        tail[b / 32] &= ~(static_cast<limb>(1) << (b % 32));
    limb half[kMaxLimbs + 1];
    for (int i = 0; i <= n; ++i)
        half[i] = 0;
    half[(pos - 1) / 32] = static_cast<limb>(1) << ((pos - 1) % 32);
    const int cmp = compare(tail, half, n + 1);
    limb dist[kMaxLimbs + 1];
    copy(dist, tail, n + 1);
    if (cmp > 0)
        subtract(dist, half, n + 1);
    else
        subtract_from(dist, half, n + 1);
    // dist in units of 2^-F, a little below its value; errE < 2^100, so
    // any limb from the fourth up decides.
    bool far = false;
    for (int i = 4; i <= n; ++i)
        far = far || dist[i] != 0;
    double dd = 0;
    for (int i = 3; i >= 0; --i)
        dd = dd * 0x1p32 + dist[i];
    if (!force && !far && !(dd * (1 - 0x1p-40) > E.err * (1 + 0x1p-40) + 1))
        return false;
    if (cmp > 0 || (cmp == 0 && (M & 1)))
        ++M;
    result = compose(M, static_cast<int>(k - f));
    if (negate)
        result = -result;
    return true;
}

// One round at n limbs; false when the bound does not decide, unless force
// is set, which takes the rounding as it comes (ties to even).
bool accurate_round(double x, double y, bool negate, int n, bool force, double& result)
{
    const int F = 32 * (n - 1);
    const double fb = F;
    limb ln2[kMaxLimbs];
    ln2_fixed(ln2, n);
    Fixed L, t, r, E;
    log_fixed(reduce_argument(x), ln2, n, fb, L);
    if (!product_fixed(L, y, n, F, t)) {
        result = t.neg ? 0.0 : HUGE_VAL;
        if (negate)
            result = -result;
        return true;
    }
    long k = reduce_exponent(t, ln2, n, fb, r);
    exp_fixed(r, n, fb, E, k);
    return round_fixed(E, k, negate, n, F, force, result);
}

}  // namespace

double compose(std::uint64_t M, int q)
{
    if (M == 0)
        return 0.0;
    while (M < (std::uint64_t(1) << 52) && q > -1074) {
        M <<= 1;
        --q;
    }
    if (M >= (std::uint64_t(1) << 53)) {
        M >>= 1;
        ++q;
    }
    if (M < (std::uint64_t(1) << 52))
        return double_of(M);  // subnormal: q == -1074
    const int biased = q + 52 + 1023;
    if (biased >= 2047)
        return HUGE_VAL;
    return double_of((static_cast<std::uint64_t>(biased) << 52) | (M - (std::uint64_t(1) << 52)));
}

double round_scaled(std::uint64_t P, int s)
{
    const int len = bit_length64(P);
    if (len + s - 1 >= 1024)
        return HUGE_VAL;
    int drop = len - 53;
    if (-1074 - s > drop)
        drop = -1074 - s;
    if (drop <= 0)
        return compose(P, s);
    if (drop > 64)
        return 0.0;  // P * 2^s < 2^(64 + s) <= 2^-1075 / 2
    std::uint64_t M, rem, half;
    if (drop == 64) {
        M = 0;
        rem = P;
        half = std::uint64_t(1) << 63;
    } else {
        M = P >> drop;
        rem = P & ((std::uint64_t(1) << drop) - 1);
        half = std::uint64_t(1) << (drop - 1);
    }
    if (rem > half || (rem == half && (M & 1)))
        ++M;
    return compose(M, s + drop);
}

double pow_accurate(double x, double y, bool negate)
{
    double result;
    if (exact_case(x, y, negate, result))
        return result;
    for (int F = kFirstFraction;; F *= 2) {
        const int n = F / 32 + 1;
        if (accurate_round(x, y, negate, n, F >= kLastFraction, result))
            return result;
    }
}

}  // namespace powdetail
}  // namespace kalvex
