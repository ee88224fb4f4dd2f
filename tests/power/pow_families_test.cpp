// Constructed near-midpoint arguments (pow_midpoints.h) against MPFR, bit
// for bit, over every binade where they exist: through kx_pow and through
// the fast walk's routes that give the same powers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx_pow.h"
#include "pow_cases.h"
#include "pow_midpoints.h"
#include "pow_routes.h"

namespace {

using powcases::same;

// The runtime may report 0 when it can't tell the number of cores, so that case falls back to 2
// threads. Larger counts are capped at 8: a 4-core machine gives 4, a 16-core one 8.
unsigned test_threads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 2 : (n > 8 ? 8 : n);
}

// Every x of xs through f against MPFR's x^y on the test's threads; the
// first few differences are reported.
template <class F>
std::uint64_t mismatches(const std::vector<double>& xs, double y, const char* what, F f)
{
    std::vector<powcases::Args> args;
    for (double x : xs)
        args.push_back({x, y});
    std::mutex m;
    int shown = 0;
    // The callback runs on several threads at once, so f must be callable concurrently. It returns
    // true for a match and false for a difference.
    return powcases::count_failures(args, test_threads(), [&](const powcases::Args& a) {
        const double got = f(a.first), want = powcases::reference_pow(a.first, a.second);
        if (same(got, want))
            return true;
        // Taken after a difference is found, so matching arguments don't wait on it. It guards
        // both the shared counter and the failure report.
        std::lock_guard<std::mutex> lock(m);
        if (shown++ < 8)
            ADD_FAILURE() << std::hexfloat << what << "(" << a.first << ", " << a.second << ") = " << got
                          << ", MPFR " << want;
        return false;
    });
}

TEST(PowMidpoints, MinusHalfFamilyIsWhatItSays)
{
    // Guards the generator: each solution's x^-1/2 lies within 2^-71 of a
    // midpoint of the doubles (measured with MPFR at 300 bits).
    const auto sols = powmid::minus_half_solutions(2, 20, 72);
    // Two starts of 20 solutions each. A walk returns early if X or N leaves its range, so a
    // shortfall would show here.
    ASSERT_EQ(sols.size(), 40u);
    mpfr_t x, r, mid;
    mpfr_inits2(300, x, r, mid, static_cast<mpfr_ptr>(nullptr));
    for (const auto& s : sols) {
        // The search at 72 bits keeps |d| < 2^(K-72), so the offset is below 2^-72 and this bound
        // has a factor of 2 to spare.
        EXPECT_LT(std::fabs(s.offset), 0x1p-71);
        // X has at most 53 bits, so the cast and the halving for odd K are exact. The halving
        // makes K + e even, which the closed form of the midpoint needs.
        mpfr_set_d(x, std::ldexp(static_cast<double>(s.X), -(s.K & 1)), MPFR_RNDN);
        mpfr_rec_sqrt(r, x, MPFR_RNDN);
        // the midpoint N 2^-(K+e)/2 with e = -(K & 1)
        mpfr_set_ui(mid, s.N, MPFR_RNDN);
        // K = 159 gives e = -1 and the midpoint N 2^-79; K = 160 gives e = 0 and N 2^-80.
        mpfr_div_2ui(mid, mid, (s.K - (s.K & 1)) / 2, MPFR_RNDN);
        mpfr_sub(r, r, mid, MPFR_RNDN);
        mpfr_div(r, r, mid, MPFR_RNDN);
        // The inverse square root halves the relative offset: below 2^-72 in X N^2 becomes about
        // 2^-73 here, inside the bound.
        EXPECT_LT(std::fabs(mpfr_get_d(r, MPFR_RNDN)), 0x1p-72);
    }
    mpfr_clears(x, r, mid, static_cast<mpfr_ptr>(nullptr));
}

TEST(PowMidpoints, MinusHalfEveryBinade)
{
    const std::vector<double> xs = powmid::minus_half_arguments(1);
    EXPECT_EQ(mismatches(xs, -0.5, "kx_pow", [](double x) { return kalvex::kx_pow(x, -0.5); }), 0u);
}

TEST(PowMidpoints, MinusHalfThroughTheFastWalkRoutes)
{
    const std::vector<double> xs = powmid::minus_half_arguments(1);
    std::vector<double> p05(xs.size()), pm05(xs.size()), p15(xs.size()), p25(xs.size());
    kalvex::fill_half_powers(xs.data(), static_cast<std::int64_t>(xs.size()), p05.data(), pm05.data(),
                             p15.data(), p25.data());
    EXPECT_EQ(mismatches(xs, -0.5, "pow_minus_half", [](double x) { return kalvex::pow_minus_half(x); }), 0u);
    EXPECT_EQ(mismatches(xs, -0.5, "half_powers", [](double x) { return kalvex::half_powers(x).pm05; }), 0u);
    std::size_t bad = 0;
    // half_powers has just been compared with MPFR on these arguments, so equal bits carry that
    // result over to the array routine without a second reference run.
    for (std::size_t i = 0; i < xs.size(); ++i)
        bad += !same(pm05[i], kalvex::half_powers(xs[i]).pm05);
    EXPECT_EQ(bad, 0u) << "fill_half_powers against half_powers";
}

TEST(PowMidpoints, HalfPowerFamiliesAreWhatTheySay)
{
    // Each base's x^(p/2) lies within 2^-64 of a midpoint, by MPFR.
    for (int p : {1, 3, 5}) {
        powcases::Rng g(p);
        std::vector<powmid::HalfPowerBase> bases;
        // With m = 12 the search accepts roots within 2^-12 of an odd integer at 54 bits. The
        // check below allows 2^-11, which leaves room for the search's truncated square root.
        powmid::search_half_power(p, 12, 20, g, bases);
        mpfr_t x, r, f;
        mpfr_inits2(300, x, r, f, static_cast<mpfr_ptr>(nullptr));
        for (const auto& b : bases) {
            mpfr_set_d(x, std::ldexp(static_cast<double>(b.X), b.parity), MPFR_RNDN);
            // r first holds the exponent, exact as 0.5, 1.5 or 2.5, and is then overwritten by the
            // power.
            mpfr_set_d(r, p / 2.0, MPFR_RNDN);
            mpfr_pow(r, x, r, MPFR_RNDN);
            // r scaled to [2^53, 2^54) is within 2^-11 of an odd integer,
            // a midpoint between doubles of 53 bits.
            mpfr_mul_2si(r, r, 54 - mpfr_get_exp(r), MPFR_RNDN);
            // At this scale an even integer is itself a 53-bit double, so closeness to an integer
            // is not enough: its parity is tested too.
            mpfr_rint(f, r, MPFR_RNDN);
            mpz_t n;
            mpz_init(n);
            mpfr_get_z(n, f, MPFR_RNDN);
            const bool odd = mpz_odd_p(n);
            mpz_clear(n);
            mpfr_sub(f, r, f, MPFR_RNDN);
            EXPECT_TRUE(odd && std::fabs(mpfr_get_d(f, MPFR_RNDN)) < 0x1p-11) << "p = " << p << ", X = " << b.X;
        }
        mpfr_clears(x, r, f, static_cast<mpfr_ptr>(nullptr));
    }
}

TEST(PowMidpoints, HalfPowersEveryBinade)
{
    const double ys[] = {0.5, 1.5, 2.5};
    for (int p : {1, 3, 5}) {
        // Integer division maps p = 1, 3, 5 to the indices 0, 1, 2.
        const double y = ys[p / 2];
        // The thread count sets both the seeds and the solutions per thread (8 threads find 21
        // each, 168 in all), so the arguments differ between machines with different counts.
        const std::vector<double> xs = powmid::half_power_arguments(p, 1, test_threads());
        // A lower bound, because the size depends on the thread count. Without it an almost empty
        // list would pass the comparisons below.
        EXPECT_GT(xs.size(), 100000u);
        EXPECT_EQ(mismatches(xs, y, "kx_pow", [y](double x) { return kalvex::kx_pow(x, y); }), 0u);
        EXPECT_EQ(mismatches(xs, y, "half_powers",
                             [p](double x) {
                                 const kalvex::HalfPowers w = kalvex::half_powers(x);
                                 return p == 1 ? w.p05 : p == 3 ? w.p15 : w.p25;
                             }),
                  0u);
    }
}

TEST(PowMidpoints, IntegerPowersOfFiftyFourToSixtyFourBits)
{
    powcases::Rng g(9);
    std::vector<std::pair<std::uint64_t, int>> rn;
    powmid::exact_integer_powers(20000, g, rn);
    // The constructed part adds at most 20000 pairs, so more than 20000 must come from the full
    // enumeration for n >= 4.
    EXPECT_GT(rn.size(), 40000u);
    std::vector<powcases::Args> args;
    for (const auto& c : rn) {
        // r 2^e for a few e with the result normal, and negative bases.
        for (int i = 0; i < 3; ++i) {
            const int span = 900 / c.second;
            const int e = static_cast<int>(powcases::below(g, 2 * span + 1)) - span - 32;
            // r has at most 32 bits, so the cast loses nothing and x keeps r as its significand.
            const double x = std::ldexp(static_cast<double>(c.first), e);
            args.push_back({i == 2 ? -x : x, static_cast<double>(c.second)});
        }
    }
    std::mutex m;
    int shown = 0;
    const std::uint64_t bad = powcases::count_failures(args, test_threads(), [&](const powcases::Args& a) {
        const double x = a.first, y = a.second;
        const double want = powcases::reference_pow(x, y);
        // kx_pow, and the fast walk's runs around k = y.
        double run[7];
        // The end of the run is exclusive: y = 2 asks for the exponents -1 to 5, seven values,
        // with x^2 at run[3].
        kalvex::fill_integer_powers(x, static_cast<std::int64_t>(y) - 3, static_cast<std::int64_t>(y) + 4, run);
        const double got = kalvex::kx_pow(x, y);
        if (same(got, want) && same(run[3], want))
            return true;
        std::lock_guard<std::mutex> lock(m);
        if (shown++ < 8)
            ADD_FAILURE() << std::hexfloat << "(" << x << ", " << y << "): kx_pow " << got << ", run " << run[3]
                          << ", MPFR " << want;
        return false;
    });
    // Reports stop after eight, so this count is what shows the full extent of a failure.
    EXPECT_EQ(bad, 0u);
}

}  // namespace
