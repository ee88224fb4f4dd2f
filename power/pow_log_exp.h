// What the quick stage of kx_pow's log/exp path (pow_quick.h) and its later
// stages (pow_log_exp.cpp) share: the reduction of x, the coarse test of the
// range, results out of range and the rounding test; and the later stages'
// entry. power/README.md gives the argument of each.
#ifndef KALVEX_POW_LOG_EXP_H
#define KALVEX_POW_LOG_EXP_H

#include "fp_strict.h"
#include "power_internal.h"
#include "power_tables.h"

#include <cmath>
#include <cstdint>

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

// A test that is rarely true, for the layout of the common case.
#if defined(__GNUC__) || defined(__clang__)
#define KALVEX_POW_RARE(c) __builtin_expect(!!(c), 0)
#else
#define KALVEX_POW_RARE(c) (c)
#endif

namespace kalvex {
namespace powdetail {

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
inline void raise_inexact()
{
    volatile double v = 0x1p-1000;  // kept from constant folding
    v = (v + 1) - 1;
}

// +-inf or +-0 for a result far out of range: infinity by an operation that
// overflows, as the C library does; 0 with inexact only, as the subnormal
// results are rounded, since an operation that underflows takes a microcode
// assist on current processors, about three times the cost of the whole
// call where most results underflow (large powers of bases below 1).
inline double out_of_range(bool overflow, bool negative)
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

const std::uint64_t kLogOffset = 0x3fe6a80000000000u;  // bits of 0x1.6a8p-1, near sqrt(1/2)
const double kLn2Hi = 0x1.62e42fefa3800p-1;             // 42 bits: e * kLn2Hi exact
const double kLn2Mid = 0x1.ef35793c76730p-45;           // ln 2 - kLn2Hi, within 2^-102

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

// The forms of the vector instructions a version is built with: SSE2's
// (the baseline) or AVX's (the avx and fused versions), for the steps
// written out by hand.
enum class Encoding { sse2, vex };

// top26 as one AND of the register on x86-64 (the portable form moves the
// value to an integer register and back: three instructions, about seven
// cycles).
template <Encoding E>
KALVEX_POW_INLINE double top26_in(double v)
{
#if defined(__x86_64__) && defined(__GNUC__)
    const double mask = powdetail::double_of(~((std::uint64_t(1) << 27) - 1));
    if constexpr (E == Encoding::sse2) {
        __asm__("andpd %1, %0" : "+x"(v) : "x"(mask));
        return v;
    } else {
        double r;
        __asm__("vandpd %2, %1, %0" : "=x"(r) : "x"(v), "x"(mask));
        return r;
    }
#else
    return top26(v);
#endif
}

inline LogReduced log_reduce(double x)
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

// Rounds (hi + lo) 2^ki (|lo| <= |hi|) below 1.1 2^-1022, within rel hi
// 2^ki of x^y, on the subnormal grid when the test decides
// (pow_log_exp.cpp).
bool round_tiny(double hi, double lo, double rel, int ki, double& result);

// The opening, full and second stages (pow_log_exp.cpp), out of line, for x
// > 0 finite, x != 1 and 0 < |y| < 2^65 where the quick stage cannot decide:
// x^y, negated if negate, in result; false (and no result) when none of them
// decides.
bool pow_fast(double x, double y, bool negate, double& result);

}  // namespace powdetail
}  // namespace kalvex

#endif
