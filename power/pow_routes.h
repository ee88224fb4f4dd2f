// Internal: cheaper evaluations of the powers the fast walk tables. Each
// returns exactly the double kx_pow returns for the same arguments, as long
// as the rounding mode is round-to-nearest (the callers check it once and
// otherwise call kx_pow); pow_routes.cpp gives the argument for each.
#ifndef KALVEX_POW_ROUTES_H
#define KALVEX_POW_ROUTES_H

#include <cstddef>
#include <cstdint>

#include "fp_strict.h"

namespace kalvex {

double pow_half(double x);  // kx_pow(x, 0.5)

// The four powers of one observation value, sharing one square root.
struct HalfPowers {
    double p05;   // kx_pow(x, 0.5)
    double pm05;  // kx_pow(x, -0.5)
    double p15;   // kx_pow(x, 1.5)
    double p25;   // kx_pow(x, 2.5)
};
HalfPowers half_powers(double x);

// half_powers of x[0 .. n-1] into p05, pm05, p15 and p25.
void fill_half_powers(const double* x, std::int64_t n, double* p05, double* pm05, double* p15,
                      double* p25);

// out[(k - k_begin) * step] = kx_pow(base, double(k)) for k_begin <= k <
// k_end, any k_begin; nothing when k_end <= k_begin. A negative step fills
// downwards from out.
void fill_integer_powers(double base, std::int64_t k_begin, std::int64_t k_end, double* out,
                         std::ptrdiff_t step = 1);

#if defined(KALVEX_POW_TEST_ENTRIES)
// Entry points for the tests, only in the power library's test build
// (kalvex_pow_testing, see power/CMakeLists.txt).

double pow_minus_half(double x);    // kx_pow(x, -0.5)
double pow_three_halves(double x);  // kx_pow(x, 1.5)
double pow_five_halves(double x);   // kx_pow(x, 2.5)

// The routes' values before their rounding tests, for the tests that
// measure their errors against the bounds argued in pow_routes.cpp.
struct RouteValue {
    double hi, lo;
};

// x^y as hi + lo for y = -0.5, 1.5 or 2.5 and x in [2^-300, 2^301),
// within 2^-98 hi.
RouteValue half_route_value(double x, double y);

// a^k (a in [2^-500, 2^500], 0 <= k <= 2^39) as (hi + lo) 2^-S by binary
// powering, the seed of a run, within k 2^-100 hi; false beyond 2^+-6000.
bool integer_seed_value(double a, std::int64_t k, RouteValue& v, std::int64_t& S);

// One step of a run: the product of double-double values (hi + lo with
// |lo| <= 2^-53 |hi|) the chains take, within 8.01 2^-106 of the exact
// product of its operands.
RouteValue run_product(RouteValue x, RouteValue y);
RouteValue run_product(RouteValue x, double a);
#endif

}  // namespace kalvex

#endif
