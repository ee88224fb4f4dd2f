// The power function's special values, one table for every test that holds
// kx_pow to them (the power tests, and the kernel's tests, which also run
// where the power tests are left out).
#ifndef KALVEX_POW_SPECIAL_H
#define KALVEX_POW_SPECIAL_H

#include <limits>

namespace powspecial {

struct Case {
    double x, y, expected;
};

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double tiny = 0x1p-1074, big = 0x1.fffffffffffffp1023;

// x, y, kx_pow(x, y); the sign of a zero or infinity counts.
constexpr Case cases[] = {
    // A NaN base stays NaN at every exponent, 0 included.
    {qnan, 0.0, qnan}, {qnan, -0.0, qnan}, {-qnan, 1.0, qnan}, {qnan, qnan, qnan}, {qnan, inf, qnan},
    {qnan, 2.0, qnan}, {qnan, -0.5, qnan},
    // Base 1, exponent 0, NaN exponents.
    {1.0, qnan, 1.0}, {1.0, inf, 1.0}, {1.0, -inf, 1.0}, {2.0, qnan, qnan}, {0.0, qnan, qnan},
    {-1.0, qnan, qnan}, {2.0, 0.0, 1.0}, {2.0, -0.0, 1.0}, {0.5, 0.0, 1.0}, {inf, 0.0, 1.0},
    {-inf, 0.0, 1.0}, {-inf, -0.0, 1.0}, {0.0, 0.0, 1.0}, {-0.0, 0.0, 1.0},
    // Base 1 with finite exponents of every route: those with routes of their
    // own, short and long ones, huge and subnormal ones.
    {1.0, 0.5, 1.0}, {1.0, -0.5, 1.0}, {1.0, 1.5, 1.0}, {1.0, 2.5, 1.0}, {1.0, 2.0, 1.0},
    {1.0, -1.0, 1.0}, {1.0, 3.0, 1.0}, {1.0, 3000.0, 1.0}, {1.0, -0x1.8p40, 1.0}, {1.0, 0x1.fffffffffffffp64, 1.0},
    {1.0, 0x1p65, 1.0}, {1.0, 1e300, 1.0}, {1.0, -1.7e-300, 1.0}, {1.0, 0x1p-1074, 1.0}, {1.0, 0.1, 1.0},
    // Infinite exponents.
    {-1.0, inf, 1.0}, {-1.0, -inf, 1.0}, {0.5, inf, 0.0}, {0.5, -inf, inf}, {-0.5, inf, 0.0},
    {2.0, inf, inf}, {-2.0, inf, inf}, {2.0, -inf, 0.0}, {-0.0, -inf, inf}, {0.0, inf, 0.0},
    // Zero bases: -0 or -infinity only for base -0 and an odd exponent.
    {0.0, 3.0, 0.0}, {0.0, 2.5, 0.0}, {-0.0, 3.0, -0.0}, {-0.0, 4.0, 0.0}, {-0.0, 2.0, 0.0},
    {-0.0, 0.5, 0.0}, {-0.0, 0x1p60, 0.0}, {0.0, -3.0, inf}, {-0.0, -3.0, -inf}, {-0.0, -1.0, -inf},
    {-0.0, -4.0, inf}, {0.0, -0.5, inf}, {-0.0, -0.5, inf},
    // Infinite bases.
    {inf, 0.5, inf}, {inf, 1.5, inf}, {inf, -0.5, 0.0}, {inf, tiny, inf}, {-inf, 3.0, -inf},
    {-inf, 4.0, inf}, {-inf, 2.0, inf}, {-inf, 0.5, inf}, {-inf, -3.0, -0.0}, {-inf, -4.0, 0.0},
    {-inf, -2.0, 0.0}, {-inf, -0.5, 0.0},
    // Negative bases: NaN for a non-integral exponent, the sign of an odd one
    // (|y| >= 2^53 is even), overflow to an infinity of that sign.
    {-2.0, 0.5, qnan}, {-2.0, -1.5, qnan}, {-8.0, 1.0 / 3, qnan}, {-tiny, 0.5, qnan},
    {-big, 1e-300, qnan}, {-1.0, 3.0, -1.0}, {-1.0, 0x1p53, 1.0}, {-1.0, 0x1p53 - 1, -1.0},
    {-2.0, 3.0, -8.0}, {-2.0, 4.0, 16.0}, {-big, 3.0, -inf}, {-big, 2.0, inf}, {-1e200, 3.0, -inf},
    {-1e200, 2.0, inf}, {-tiny, 3.0, -0.0}, {-tiny, -3.0, -inf},
    // Positive finite bases: overflow, underflow, exact cases.
    {big, 2.0, inf}, {1e300, 2.0, inf}, {tiny, 2.0, 0.0}, {tiny, -2.0, inf}, {2.0, -1075.0, 0.0},
    {2.0, -1100.0, 0.0}, {2.0, 1e300, inf}, {2.0, -1e300, 0.0}, {0.5, 1e300, 0.0}, {2.0, tiny, 1.0},
    {4.0, 0.5, 2.0}, {4.0, 1.5, 8.0},
};

}  // namespace powspecial

#endif
