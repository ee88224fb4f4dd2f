// kx_pow: the correctly rounded power function of kalvex, a library of its
// own that needs nothing from the kernel.
//
// kx_pow(x, y) is x^y rounded to the nearest double (ties to even) for
// every pair of doubles, whatever the caller's rounding mode, with C's
// special values except that a NaN base gives NaN for every exponent, 0
// included. The caller's floating-point environment is given back as it
// was, but for the exception flags C raises for poles, invalid results and
// overflow, and inexact (results that underflow raise inexact only). The
// method and the error argument of each path are in power/README.md.
#ifndef KALVEX_KX_POW_H
#define KALVEX_KX_POW_H

namespace kalvex {

double kx_pow(double x, double y);

}  // namespace kalvex

#endif
