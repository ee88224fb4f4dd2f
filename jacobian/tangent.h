// A double with its partial derivatives, and the rules by which every
// operation of the kernel's formulas forms them (jacobian/README.md states
// the rules and their operation order; this is their one implementation).
//
// Tan<Mask> carries a value and one partial per direction whose bit is in
// Mask. A partial whose bit is not in Mask is structurally zero: it is left
// out of every rule, never multiplied out, so 0 * inf cannot make a NaN that
// the value does not have. Data, constants and counts are plain doubles
// (Mask 0). Masks are types, so which terms a rule forms is fixed at compile
// time; where a power's exponent may be 0 (x^0 has a structurally zero
// derivative) the caller chooses between two shapes.
#ifndef KALVEX_TANGENT_H
#define KALVEX_TANGENT_H

#include "fp_strict.h"
#include "kx_pow.h"

namespace kalvex {

// At most five directions: m1, m2, P1 inside the walk, P1, P2, P3, P4, P7
// in the assembly.
enum : int { TAN_DIRECTIONS = 5 };

template <unsigned Mask>
struct Tan {
    double v;
    double d[TAN_DIRECTIONS];  // d[k] is meaningful only when bit k of Mask is set
};

// A direction's variable itself: value v, partial 1 in direction bit.
template <unsigned Bit>
inline Tan<Bit> tan_seed(double v)
{
    Tan<Bit> t{};
    t.v = v;
    for (int k = 0; k < TAN_DIRECTIONS; ++k)
        if (Bit & (1u << k))
            t.d[k] = 1.0;
    return t;
}

// Sum: d(u + v) = du + dv.
template <unsigned A, unsigned B>
inline Tan<A | B> operator+(const Tan<A>& x, const Tan<B>& y)
{
    Tan<A | B> r{};
    r.v = x.v + y.v;
    for (int k = 0; k < TAN_DIRECTIONS; ++k) {
        const unsigned b = 1u << k;
        if ((A & b) && (B & b))
            r.d[k] = x.d[k] + y.d[k];
        else if (A & b)
            r.d[k] = x.d[k];
        else if (B & b)
            r.d[k] = y.d[k];
    }
    return r;
}

// Difference: d(u - v) = du - dv; with du left out, -dv.
template <unsigned A, unsigned B>
inline Tan<A | B> operator-(const Tan<A>& x, const Tan<B>& y)
{
    Tan<A | B> r{};
    r.v = x.v - y.v;
    for (int k = 0; k < TAN_DIRECTIONS; ++k) {
        const unsigned b = 1u << k;
        if ((A & b) && (B & b))
            r.d[k] = x.d[k] - y.d[k];
        else if (A & b)
            r.d[k] = x.d[k];
        else if (B & b)
            r.d[k] = -y.d[k];
    }
    return r;
}

// Negation: d(-u) = -du.
template <unsigned A>
inline Tan<A> operator-(const Tan<A>& x)
{
    Tan<A> r{};
    r.v = -x.v;
    for (int k = 0; k < TAN_DIRECTIONS; ++k)
        if (A & (1u << k))
            r.d[k] = -x.d[k];
    return r;
}

// Product: d(u v) = du v + u dv, in this order; a term with a left-out
// partial is itself left out.
template <unsigned A, unsigned B>
inline Tan<A | B> operator*(const Tan<A>& x, const Tan<B>& y)
{
    Tan<A | B> r{};
    r.v = x.v * y.v;
    for (int k = 0; k < TAN_DIRECTIONS; ++k) {
        const unsigned b = 1u << k;
        if ((A & b) && (B & b))
            r.d[k] = x.d[k] * y.v + x.v * y.d[k];
        else if (A & b)
            r.d[k] = x.d[k] * y.v;
        else if (B & b)
            r.d[k] = x.v * y.d[k];
    }
    return r;
}

// Quotient q = u/v: dq = (du - q dv)/v; with du left out, -(q dv)/v; with
// dv left out, du/v.
template <unsigned A, unsigned B>
inline Tan<A | B> operator/(const Tan<A>& x, const Tan<B>& y)
{
    Tan<A | B> r{};
    const double q = x.v / y.v;
    r.v = q;
    for (int k = 0; k < TAN_DIRECTIONS; ++k) {
        const unsigned b = 1u << k;
        if ((A & b) && (B & b))
            r.d[k] = (x.d[k] - q * y.d[k]) / y.v;
        else if (A & b)
            r.d[k] = x.d[k] / y.v;
        else if (B & b)
            r.d[k] = -(q * y.d[k]) / y.v;
    }
    return r;
}

// A plain double (data, a constant, a count) on either side: a Tan<0>.
template <unsigned A>
inline Tan<A> operator+(const Tan<A>& x, double y) { return x + Tan<0>{y, {}}; }
template <unsigned A>
inline Tan<A> operator+(double x, const Tan<A>& y) { return Tan<0>{x, {}} + y; }
template <unsigned A>
inline Tan<A> operator-(const Tan<A>& x, double y) { return x - Tan<0>{y, {}}; }
template <unsigned A>
inline Tan<A> operator-(double x, const Tan<A>& y) { return Tan<0>{x, {}} - y; }
template <unsigned A>
inline Tan<A> operator*(const Tan<A>& x, double y) { return x * Tan<0>{y, {}}; }
template <unsigned A>
inline Tan<A> operator*(double x, const Tan<A>& y) { return Tan<0>{x, {}} * y; }
template <unsigned A>
inline Tan<A> operator/(const Tan<A>& x, double y) { return x / Tan<0>{y, {}}; }
template <unsigned A>
inline Tan<A> operator/(double x, const Tan<A>& y) { return Tan<0>{x, {}} / y; }

// Power with a count exponent k != 0: d(x^k) = (k x^(k-1)) dx, x^(k-1)
// from kx_pow. A caller whose exponent may be 0 takes power_zero there.
template <unsigned A>
inline Tan<A> power(const Tan<A>& x, double k)
{
    Tan<A> r{};
    r.v = kx_pow(x.v, k);
    const double slope = k * kx_pow(x.v, k - 1);
    for (int k2 = 0; k2 < TAN_DIRECTIONS; ++k2)
        if (A & (1u << k2))
            r.d[k2] = slope * x.d[k2];
    return r;
}

// x^0: kx_pow's value (1, or NaN for a NaN x), with a structurally zero
// derivative, also at x = 0.
template <unsigned A>
inline Tan<0> power_zero(const Tan<A>& x)
{
    return Tan<0>{kx_pow(x.v, 0.0), {}};
}

// A running sum of record R and its partials: the term's value is added to
// field f of s, and each partial the term has to field f of d[k] (a sum's
// partials start at +0.0 like the sum; a left-out partial adds nothing).
// Holds is the sum's partials; a term carries at most those.
template <unsigned Holds, unsigned A, class R>
inline void add_term(R& s, R* d, double R::*f, const Tan<A>& t)
{
    static_assert((A & ~Holds) == 0, "a term carries a partial its sum does not hold");
    s.*f += t.v;
    for (int k = 0; k < TAN_DIRECTIONS; ++k)
        if (A & (1u << k))
            d[k].*f += t.d[k];
}

// Field f of record s with the partials of d named by Mask.
template <unsigned Mask, class R>
inline Tan<Mask> field(const R& s, const R* d, double R::*f)
{
    Tan<Mask> t{};
    t.v = s.*f;
    for (int k = 0; k < TAN_DIRECTIONS; ++k)
        if (Mask & (1u << k))
            t.d[k] = d[k].*f;
    return t;
}

}  // namespace kalvex

#endif
