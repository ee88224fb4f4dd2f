// kx_pow: the one power function of the kernel.
//
// Method: C's pow, which already gives the special values the kernel relies
// on (negative base with integral exponent, signed zeros, infinities, silent
// errors), with one exception handled here.
// Special cases: a NaN base gives NaN for every exponent; C's pow(NaN, 0) is
// 1, which would hide a NaN factor behind a zero lag.
// Accuracy: that of the platform's pow.
#include "fp_strict.h"
#include "kalvex.h"

#include <cmath>

namespace kalvex {

double kx_pow(double x, double y)
{
    if (std::isnan(x))
        return x + y;  // quiets a signalling NaN
    return std::pow(x, y);
}

}  // namespace kalvex
