// kx_pow under the caller's flush-to-zero controls (MXCSR FTZ and DAZ on
// x86, FPCR FZ on aarch64), alone and with a directed rounding mode: the
// same doubles as with the controls clear, subnormal results and operands
// included, and the caller's controls given back. Needs no MPFR, so that it
// runs in the cross builds too; the doubles with the controls clear are
// checked against MPFR in the other power tests.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fp_flush.h"
#include "kx_pow.h"
#include "pow_routes.h"
#include "power_internal.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define KALVEX_TEST_MXCSR 1
#endif

namespace {

#if defined(KALVEX_TEST_MXCSR)
typedef unsigned Control;
const Control kFlushResults = 0x8000u;   // MXCSR FTZ
const Control kFlushOperands = 0x0040u;  // MXCSR DAZ
const Control kFlushMask = kFlushResults | kFlushOperands;
Control flush_controls()
{
    return _mm_getcsr() & kFlushMask;
}
void set_flush_controls(Control c)
{
    _mm_setcsr((_mm_getcsr() & ~kFlushMask) | c);
}
#elif defined(KALVEX_FLUSH_FPCR)
typedef std::uint64_t Control;
const Control kFlushResults = 0x1000000u;  // FPCR FZ: results and operands
const Control kFlushOperands = 0x1000000u;
const Control kFlushMask = kFlushResults;
Control flush_controls()
{
    return kalvex::fpcr() & kFlushMask;
}
void set_flush_controls(Control c)
{
    kalvex::set_fpcr((kalvex::fpcr() & ~kFlushMask) | c);
}
#define KALVEX_TEST_FPCR 1
#endif

using kalvex::powdetail::bits_of;
using kalvex::powdetail::double_of;

bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b);
}

// Pairs whose operands or results are subnormal, or whose work is near the
// subnormal range, and a few ordinary ones.
std::vector<std::pair<double, double>> arguments()
{
    std::vector<std::pair<double, double>> a = {
        {0x1p-1074, 0.5}, {0x1p-1074, -0.5}, {0x1p-1074, 1.0}, {0x1p-1074, -1.0}, {0x1p-1074, 2.0},
        {0x1p-1023, -1.0}, {-0x1p-1023, -1.0}, {-0x1p-1074, 0.5}, {-0x1p-1074, 3.0}, {0x1p1023, -1.0},
        {0x1.8p1022, -1.0}, {0x1p-520, 2.0}, {0x1.3p-530, 2.0}, {0.5, 1074.0}, {0.5, 1050.0},
        {2.0, -1060.0}, {3.0, -670.0}, {0x1p-700, 1.5}, {0x1.4p-420, 2.5}, {0x1p-1000, 1.0625},
        {2.0, 0x1p-1074}, {-2.0, 0x1p-1074}, {0x1p-1074, 0x1p-1074}, {10.0, -320.0}, {1.5, 2.5},
        {0.3, 7.0}, {20.0, 0.5}, {0x1.fffffffffffffp-1023, 0.5}, {0x0.0000000000003p-1022, 1.5},
    };
    std::mt19937_64 g(12);
    std::uniform_real_distribution<double> t(-745.0, -700.0), lx(-30.0, 30.0);
    const double ys[] = {0.5, -0.5, 1.0, 2.0, -1.0, 1.5, 2.5, 3.0, 0.3, -0.01, 0.75};
    for (int i = 0; i < 3000; ++i) {
        const double sub = double_of(1 + g() % ((std::uint64_t(1) << 52) - 1));
        a.push_back({sub, ys[g() % 11]});
        double x = std::exp(lx(g));
        if (x == 1)
            x = 2;
        a.push_back({x, t(g) / std::log(x)});  // subnormal results
        a.push_back({x, std::round(t(g) / std::log(x))});
    }
    return a;
}

TEST(PowFlushToZero, SameDoublesAndControlsGivenBack)
{
    const auto args = arguments();
    std::vector<double> clear;
    for (const auto& p : args)
        clear.push_back(kalvex::kx_pow(p.first, p.second));
    EXPECT_EQ(bits_of(clear[0]), bits_of(0x1p-537));

    const Control settings[] = {kFlushResults, kFlushOperands, kFlushResults | kFlushOperands};
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO};
    for (Control c : settings)
        for (int mode : modes) {
            ASSERT_EQ(std::fesetround(mode), 0);
            set_flush_controls(c);
            ASSERT_EQ(flush_controls(), c);
            int bad = 0;
            double first_x = 0, first_y = 0, first_got = 0;
            for (std::size_t i = 0; i < args.size(); ++i) {
                const double v = kalvex::kx_pow(args[i].first, args[i].second);
                if (!same(v, clear[i]) && bad++ == 0) {
                    first_x = args[i].first;
                    first_y = args[i].second;
                    first_got = v;
                }
            }
            const double pinned = kalvex::kx_pow(0x1p-1074, 0.5);
            const Control after = flush_controls();
            const int mode_after = std::fegetround();
            set_flush_controls(0);
            std::fesetround(FE_TONEAREST);
            EXPECT_EQ(bits_of(pinned), bits_of(0x1p-537)) << "controls " << c << ", mode " << mode;
            EXPECT_EQ(bad, 0) << std::hexfloat << "controls " << c << ", mode " << mode << ": first kx_pow("
                              << first_x << ", " << first_y << ") = " << first_got;
            EXPECT_EQ(after, c) << "the caller's flush controls are given back";
            EXPECT_EQ(mode_after, mode) << "the caller's rounding mode is given back";
        }
}

TEST(PowFlushToZero, FastWalkRoutesGiveKxPowsDoubles)
{
    // Integer runs into the subnormal range and the half powers of
    // subnormal values, with results flushed.
    const double bases[] = {0.5, 0.7, -0.6, 0x1.8p-3};
    std::vector<double> runs_clear, runs_flushed;
    for (double b : bases) {
        double out[200];
        kalvex::fill_integer_powers(b, 900, 1100, out);
        runs_clear.insert(runs_clear.end(), out, out + 200);
    }
    const double xs[] = {0x1p-1074, 0x1.8p-1060, 0x0.fffffffffffffp-1022, 0x1p-1022, 0x1p-1000};
    std::vector<double> halves_clear;
    for (double x : xs) {
        const kalvex::HalfPowers w = kalvex::half_powers(x);
        halves_clear.insert(halves_clear.end(), {w.p05, w.pm05, w.p15, w.p25});
    }
    set_flush_controls(kFlushResults | kFlushOperands);
    for (double b : bases) {
        double out[200];
        kalvex::fill_integer_powers(b, 900, 1100, out);
        runs_flushed.insert(runs_flushed.end(), out, out + 200);
    }
    std::vector<double> halves_flushed;
    for (double x : xs) {
        const kalvex::HalfPowers w = kalvex::half_powers(x);
        halves_flushed.insert(halves_flushed.end(), {w.p05, w.pm05, w.p15, w.p25});
    }
    set_flush_controls(0);
    int bad = 0;
    for (std::size_t i = 0; i < runs_clear.size(); ++i)
        bad += !same(runs_clear[i], runs_flushed[i]);
    for (std::size_t i = 0; i < halves_clear.size(); ++i)
        bad += !same(halves_clear[i], halves_flushed[i]);
    EXPECT_EQ(bad, 0);
    EXPECT_GT(runs_clear[150], 0.0);  // 0.5^1050 is subnormal, not flushed
}

}  // namespace
