// kx_pow's versions (power/pow_versions.h) against one another: every
// version this processor runs gives the baseline's doubles bit for bit on
// arguments of every kind, the ends of the fused quick stage's range
// included; and the loader takes the fused version where the processor has
// fused multiply-add. No MPFR, so cross builds run it too (the MPFR tests
// run on each version through --pow-version).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kx_pow.h"
#include "pow_versions.h"

namespace {

using kalvex::powdetail::PowFunction;
using kalvex::powdetail::PowVersion;
using kalvex::powdetail::pow_version_function;

typedef std::mt19937_64 Rng;

std::uint64_t bits(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

double from_bits(std::uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

double uniform(Rng& g, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(g);
}

// y with x^y near e^t, moved by up to 16 ulps.
double exponent_near(double x, double t, Rng& g)
{
    double y = t / std::log(x);
    const int steps = static_cast<int>(g() % 33) - 16;
    for (int i = 0; i < std::abs(steps); ++i)
        y = std::nextafter(y, steps > 0 ? HUGE_VAL : -HUGE_VAL);
    return y;
}

struct Pair {
    double x, y;
};

// Arguments of every kind kx_pow's paths tell apart.
std::vector<Pair> arguments()
{
    Rng g(27);
    std::vector<Pair> a;
    for (int i = 0; i < 100000; ++i) {
        // General pairs, and integers with bases in (0, 20].
        a.push_back({std::exp(uniform(g, -745, 709)), uniform(g, -40, 40)});
        a.push_back({uniform(g, 0, 20) + 1e-300, static_cast<double>(static_cast<int>(g() % 6001) - 3000)});
        a.push_back({uniform(g, 0, 20), static_cast<double>(static_cast<int>(g() % 41) - 20)});
        // Bases near 1 and large exponents, results anywhere in range, and
        // far beyond it (y log x up to 2^64, where no coarse test of y t1
        // sees it: t1 is 0 around 1).
        const double near = 1 + uniform(g, -1, 1) * std::ldexp(1.0, -static_cast<int>(g() % 52));
        if (near != 1) {
            a.push_back({near, exponent_near(near, uniform(g, -746, 710), g)});
            a.push_back({near, exponent_near(near, std::ldexp(uniform(g, -1, 1), static_cast<int>(g() % 65)), g)});
        }
        // Results at the ends of every stage's range: the fused quick
        // stage's (707.9, -745.2, and its subnormal rounding below -708.3),
        // the coarse test's, overflow and the subnormal range.
        static const double ts[] = {709.78, 709.7, 707.9, 707.89, 704, -704, -707.9, -708.3,
                                    -708.4, -711.2, -741.3, -744.4, -745.1, -745.2, -745.13};
        const double x = std::exp(uniform(g, -300, 300));
        if (x != 1)
            a.push_back({x, exponent_near(x, ts[g() % 15], g)});
        // The half-integral exponents in every binade, and exponents next
        // to them.
        static const double hs[] = {0.5, -0.5, 1.5, 2.5};
        const double hx = std::ldexp(uniform(g, 1, 2), static_cast<int>(g() % 2098) - 1074);
        const double hy = hs[g() % 4];
        a.push_back({hx, g() % 4 ? hy : std::nextafter(hy, g() % 2 ? 10.0 : -10.0)});
        // Any bits: negative and subnormal operands, zeros, infinities, NaNs.
        a.push_back({from_bits(g()), from_bits(g())});
        a.push_back({from_bits(g()), static_cast<double>(static_cast<int>(g() % 64) - 32)});
    }
    // Exact powers and exact halfway results.
    for (int b = 2; b < 200; ++b)
        for (int n = -40; n <= 80; ++n)
            a.push_back({static_cast<double>(b), static_cast<double>(n)});
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (double x : {0.0, -0.0, 1.0, -1.0, inf, -inf, nan, 0x1p-1074, 0x1p-1022, 0x1.fffffffffffffp1023, 2.0})
        for (double y : {0.0, -0.0, 1.0, -1.0, 2.0, 0.5, -0.5, 1.5, 2.5, inf, -inf, nan, 0x1p65, -0x1p-1074, 3.0})
            a.push_back({x, y});
    return a;
}

TEST(PowVersions, EveryVersionGivesTheBaselinesDoubles)
{
    const PowFunction base = pow_version_function(PowVersion::baseline);
    ASSERT_NE(base, nullptr);
    const std::vector<Pair> args = arguments();
    int compared = 0;
    for (PowVersion v : {PowVersion::avx, PowVersion::fused}) {
        const PowFunction f = pow_version_function(v);
        if (!f)
            continue;
        ++compared;
        int shown = 0;
        std::uint64_t differ = 0;
        for (const Pair& p : args) {
            const double a = base(p.x, p.y), b = f(p.x, p.y);
            if (bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)))
                continue;
            ++differ;
            if (shown++ < 10)
                ADD_FAILURE() << std::hexfloat << kalvex::powdetail::pow_version_name(v) << ": kx_pow(" << p.x << ", "
                              << p.y << ") = " << b << ", the baseline's " << a;
        }
        EXPECT_EQ(differ, 0u) << kalvex::powdetail::pow_version_name(v) << " on " << args.size() << " arguments";
    }
    std::printf("%zu arguments, %d versions besides the baseline\n", args.size(), compared);
}

// Whether this processor has fused multiply-add (every aarch64 one does).
bool processor_has_fma()
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
#elif defined(__aarch64__)
    return true;
#else
    return false;
#endif
}

TEST(PowVersions, TheLoaderTakesTheFusedVersionWhereTheProcessorHasFma)
{
    if (!kalvex::powdetail::pow_version_built(PowVersion::fused))
        GTEST_SKIP() << "this build has no fused version";
    const PowFunction fused = pow_version_function(PowVersion::fused);
    EXPECT_EQ(fused != nullptr, processor_has_fma());
    if (processor_has_fma())
        EXPECT_EQ(pow_version_function(PowVersion::automatic), fused);
    else
        EXPECT_NE(pow_version_function(PowVersion::automatic), nullptr);
}

}  // namespace
