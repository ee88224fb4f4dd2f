// Constructed near-midpoint arguments (pow_midpoints.h) against MPFR, bit
// for bit, over every binade where they exist: through kx_pow and through
// the fast walk's routes that give the same powers.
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
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bad{0};
    std::mutex m;
    int shown = 0;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < test_threads(); ++t)
        pool.emplace_back([&] {
            powcases::mpfr_binary64();
            for (std::size_t i; (i = next++) < xs.size();) {
                const double got = f(xs[i]), want = powcases::reference_pow(xs[i], y);
                if (same(got, want))
                    continue;
                ++bad;
                std::lock_guard<std::mutex> lock(m);
                if (shown++ < 8)
                    ADD_FAILURE() << std::hexfloat << what << "(" << xs[i] << ", " << y << ") = " << got
                                  << ", MPFR " << want;
            }
            mpfr_free_cache();
        });
    for (auto& th : pool)
        th.join();
    return bad;
}

// The -1/2 family: solutions from several starts, at 2^-73 and closer.
std::vector<powmid::MinusHalf> minus_half_solutions(int starts, int per_start, int bits)
{
    std::vector<std::vector<powmid::MinusHalf>> found(starts);
    std::vector<std::thread> pool;
    for (int s = 0; s < starts; ++s)
        pool.emplace_back([&, s] {
            powcases::Rng g(77 + s);
            const std::uint64_t N0 = (std::uint64_t(1) << 53) + powcases::below(g, std::uint64_t(1) << 53);
            powmid::search_minus_half(N0, bits, per_start, found[s]);
        });
    for (auto& th : pool)
        th.join();
    std::vector<powmid::MinusHalf> all;
    for (const auto& f : found)
        all.insert(all.end(), f.begin(), f.end());
    return all;
}

TEST(PowMidpoints, MinusHalfFamilyIsWhatItSays)
{
    // Guards the generator: each solution's x^-1/2 lies within 2^-71 of a
    // midpoint of the doubles (measured with MPFR at 300 bits).
    const auto sols = minus_half_solutions(2, 20, 72);
    ASSERT_EQ(sols.size(), 40u);
    mpfr_t x, r, mid;
    mpfr_inits2(300, x, r, mid, static_cast<mpfr_ptr>(nullptr));
    for (const auto& s : sols) {
        EXPECT_LT(std::fabs(s.offset), 0x1p-71);
        mpfr_set_d(x, std::ldexp(static_cast<double>(s.X), -(s.K & 1)), MPFR_RNDN);
        mpfr_rec_sqrt(r, x, MPFR_RNDN);
        // the midpoint N 2^-(K+e)/2 with e = -(K & 1)
        mpfr_set_ui(mid, s.N, MPFR_RNDN);
        mpfr_div_2ui(mid, mid, (s.K - (s.K & 1)) / 2, MPFR_RNDN);
        mpfr_sub(r, r, mid, MPFR_RNDN);
        mpfr_div(r, r, mid, MPFR_RNDN);
        EXPECT_LT(std::fabs(mpfr_get_d(r, MPFR_RNDN)), 0x1p-72);
    }
    mpfr_clears(x, r, mid, static_cast<mpfr_ptr>(nullptr));
}

std::vector<double> minus_half_arguments()
{
    std::vector<double> xs;
    for (const auto& s : minus_half_solutions(8, 40, 72))
        powmid::place(s.X, s.K & 1, 0x1p-1074, HUGE_VAL, xs);
    // And the deep ones near powers of two, 2^-80 and closer.
    powmid::near_power_of_two(1 << 10, 0x1p-1074, 0x1p-900, xs);
    powmid::near_power_of_two(1 << 10, 0x1p900, HUGE_VAL, xs);
    return xs;
}

TEST(PowMidpoints, MinusHalfEveryBinade)
{
    const std::vector<double> xs = minus_half_arguments();
    EXPECT_EQ(mismatches(xs, -0.5, "kx_pow", [](double x) { return kalvex::kx_pow(x, -0.5); }), 0u);
}

TEST(PowMidpoints, MinusHalfThroughTheFastWalkRoutes)
{
    const std::vector<double> xs = minus_half_arguments();
    std::vector<double> p05(xs.size()), pm05(xs.size()), p15(xs.size()), p25(xs.size());
    kalvex::fill_half_powers(xs.data(), static_cast<std::int64_t>(xs.size()), p05.data(), pm05.data(),
                             p15.data(), p25.data());
    EXPECT_EQ(mismatches(xs, -0.5, "pow_minus_half", [](double x) { return kalvex::pow_minus_half(x); }), 0u);
    EXPECT_EQ(mismatches(xs, -0.5, "half_powers", [](double x) { return kalvex::half_powers(x).pm05; }), 0u);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < xs.size(); ++i)
        bad += !same(pm05[i], kalvex::half_powers(xs[i]).pm05);
    EXPECT_EQ(bad, 0u) << "fill_half_powers against half_powers";
}

}  // namespace
