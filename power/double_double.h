// The double-double primitives of the power units: error-free sums and
// products of doubles (Dekker's and Knuth's, no fused multiply-add), on
// doubles or on vectors of doubles whose lanes follow the same operations.
// Each is exact where stated, as long as nothing overflows and no partial
// product underflows (the callers keep their operands in range).
#ifndef KALVEX_DOUBLE_DOUBLE_H
#define KALVEX_DOUBLE_DOUBLE_H

namespace kalvex {
namespace powdetail {

// An unevaluated sum hi + lo.
template <class T>
struct DDT {
    T hi;
    T lo;
};
typedef DDT<double> DD;

// a = hi + lo with hi of at most 26 significant bits and lo of at most 27
// (Veltkamp's splitting); v is a itself.
template <class T>
struct Split {
    T v;
    T hi;
    T lo;
};

template <class T>
inline Split<T> split_of(T a)
{
    const T c = 134217729.0 * a;  // 2^27 + 1
    const T hi = c - (c - a);
    return {a, hi, a - hi};
}

// a b = hi + lo exactly.
template <class T>
inline DDT<T> two_prod(Split<T> a, Split<T> b)
{
    const T p = a.v * b.v;
    return {p, ((a.hi * b.hi - p) + a.hi * b.lo + a.lo * b.hi) + a.lo * b.lo};
}

inline DD two_prod(double a, double b)
{
    return two_prod(split_of(a), split_of(b));
}

// a b = hi + lo exactly, for a of at most 26 significant bits.
inline DD two_prod_short(double a, double b)
{
    const Split<double> s = split_of(b);
    const double p = a * b;
    return {p, (a * s.hi - p) + a * s.lo};
}

// a a = hi + lo exactly.
inline DD two_square(double a)
{
    const Split<double> s = split_of(a);
    const double p = a * a;
    return {p, ((s.hi * s.hi - p) + 2 * s.hi * s.lo) + s.lo * s.lo};
}

// a + b = hi + lo exactly.
inline DD two_sum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b = hi + lo exactly, for |a| >= |b| (or a = 0).
template <class T>
inline DDT<T> fast_two_sum(T a, T b)
{
    const T s = a + b;
    return {s, b - (s - a)};
}

}  // namespace powdetail
}  // namespace kalvex

#endif
