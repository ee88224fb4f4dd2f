// kx_pow against MPFR, bit for bit: every argument class the kernel uses,
// general pairs, constructed near-halfway and exact cases, negative bases,
// subnormal results and the range thresholds; the special values; the same
// result in every rounding mode; and the public pow input lists when the
// shared directory holds them.
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx_pow.h"
#include "pow_cases.h"
#include "pow_special.h"

namespace {

using powcases::Args;
using powcases::same;

// Each test evaluates kx_pow on argument pairs and compares the result through same() with a
// second source: reference_pow for drawn, named and listed pairs, a fixed table for special
// values, and kx_pow's own results in the default rounding mode for the other modes. Random pairs
// come from powcases generators started from fixed seeds. Two tests change the thread's
// floating-point state, its exception flags or its rounding mode, and both put it back before they
// end because later tests run in the same process.
const double inf = std::numeric_limits<double>::infinity();
const double qnan = std::numeric_limits<double>::quiet_NaN();

// hardware_concurrency may return 0 when the count is unknown, which gives 2 threads here; 4 cores
// give 4, and 16 are capped at 8.
unsigned test_threads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 2 : (n > 8 ? 8 : n);
}

// Checks count draws of every class, reporting the first few differences.
void check_against_mpfr(std::uint64_t count_per_kind, std::uint64_t seed)
{
    // The callback may run on several threads at once, so one lock covers both the counter and the
    // failure message.
    std::mutex m;
    int shown = 0;
    const std::uint64_t bad = powcases::run_parallel(count_per_kind, seed, test_threads(), [&](const Args& a) {
        const double got = kalvex::kx_pow(a.first, a.second);
        const double want = powcases::reference_pow(a.first, a.second);
        // Matching results leave before the lock, so threads contend only over differences.
        if (same(got, want))
            return true;
        std::lock_guard<std::mutex> lock(m);
        // The counter rises on every difference but only the first ten are printed; later ones
        // still return false and so still count as bad. hexfloat shows the exact double.
        if (shown++ < 10)
            ADD_FAILURE() << std::hexfloat << "kx_pow(" << a.first << ", " << a.second << ") = " << got
                          << ", MPFR " << want;
        return false;
    });
    EXPECT_EQ(bad, 0u);
}

TEST(PowMpfr, EveryArgumentClass)
{
    // 9 classes x 120000 draws: a little over 10^6 arguments.
    check_against_mpfr(120000, 1);
}

TEST(PowMpfr, ClassesAreWhatTheySay)
{
    // Guards the generators: each class must hit what it is named after.
    powcases::Rng g(5);
    int subnormal = 0, halfway_exact = 0, huge_even = 0, over = 0;
    for (int i = 0; i < 2000; ++i) {
        const Args s = powcases::draw(powcases::subnormal, g);
        const double v = powcases::reference_pow(s.first, s.second);
        // Counts nonzero results below 2^-1022, the smallest normal double: 2^-1074 counts, while
        // a result rounded to 0 does not.
        subnormal += v != 0 && std::fabs(v) < 0x1p-1022;
        const Args t = powcases::draw(powcases::thresholds, g);
        over += std::isinf(powcases::reference_pow(t.first, t.second));
        const Args n = powcases::draw(powcases::negative_integer, g);
        // Every double of magnitude 2^53 or more is an even integer, so these exponents must turn
        // a negative base into a positive result.
        huge_even += std::fabs(n.second) >= 0x1p53;
        const Args e = powcases::draw(powcases::exact, g);
        mpfr_t x, y, r;
        // The null pointer ends the variadic list, and the cast gives it the pointer type that
        // MPFR reads there.
        mpfr_inits2(200, x, y, r, static_cast<mpfr_ptr>(nullptr));
        mpfr_set_d(x, e.first, MPFR_RNDN);
        mpfr_set_d(y, e.second, MPFR_RNDN);
        const int inex = mpfr_pow(r, x, y, MPFR_RNDN);
        // inex == 0 says that the 200-bit power is exact. At most 54 significant bits then means
        // it is either a double or the midpoint of two: 3^33 needs 53 bits, and 3^34, which is
        // odd, needs 54.
        halfway_exact += inex == 0 && mpfr_min_prec(r) <= 54;
        mpfr_clears(x, y, r, static_cast<mpfr_ptr>(nullptr));
    }
    // These are floors, not exact counts: at least 1501 of the 2000 draws must be subnormal, but
    // only 101 need overflow.
    EXPECT_GT(subnormal, 1500);
    EXPECT_GT(over, 100);
    EXPECT_GT(huge_even, 300);
    EXPECT_GT(halfway_exact, 1000);
}

TEST(PowMpfr, NamedExactCases)
{
    // Neighbouring entries straddle a boundary. 0.5^1074 is the smallest subnormal, while 0.5^1075
    // is half of it and ties to even, giving 0; 2^1023 is finite, while 2^1024 overflows.
    const Args cases[] = {
        {3.0, 20.0},           {3.0, 33.0},          {3.0, 34.0},   {5.0, 23.0},         {0.5, 1074.0},
        {0.5, 1075.0},         {0.5, 1073.0},        {2.0, -1075.0}, {2.0, -1074.0},     {2.0, 1023.0},
        {2.0, 1024.0},         {0x1p-537, 2.0},      {9.0, 0.5},    {9.0, 1.5},          {9.0, -0.5},
        {0x1.2p3, 2.5},        {16.0, 0.25},         {16.0, -0.75}, {0x1.8p0, 2.0},      {0x1.0000001p0, 2.0},
        {0x1.fffffffffffffp-1, 0x1p62}, {-3.0, 0x1p53}, {-0x1.0000000000001p0, 0x1p60},
        {-0x1.fffffffffffffp-1, -0x1p61}, {-2.0, 1023.0}, {-2.0, 1024.0}, {-2.0, -1075.0}, {-2.0, -1073.0},
        {0x1p-1074, 0.5},      {0x1p-1074, 1.0},     {0x1p-1074, -1.0}, {0x1.8p-1073, 1.0}, {10.0, 22.0},
        {10.0, 23.0},          {10.0, -1.0},         {0x1.6ae5d36cfb9e6p+0, 0.5},
    };
    powcases::mpfr_binary64();
    for (const Args& c : cases) {
        const double got = kalvex::kx_pow(c.first, c.second);
        const double want = powcases::reference_pow(c.first, c.second);
        EXPECT_TRUE(same(got, want)) << std::hexfloat << "kx_pow(" << c.first << ", " << c.second << ") = " << got
                                     << ", MPFR " << want;
    }
}

TEST(PowSpecial, Table)
{
    for (const powspecial::Case& c : powspecial::cases) {
        const double v = kalvex::kx_pow(c.x, c.y);
        EXPECT_TRUE(same(v, c.expected)) << "kx_pow(" << c.x << ", " << c.y << ") = " << v << ", expected "
                                         << c.expected << (std::signbit(c.expected) ? " (negative)" : "");
    }
}

// Results out of range raise what kx_pow.h says: overflow and inexact for
// infinity; inexact only for 0, as for the subnormal results (no operation
// that underflows), both where the quick stage decides from its coarse log
// and where the fast path does, near the end of the range.
TEST(PowFlags, ResultsOutOfRange)
{
    struct Case {
        double x, y, expected;
        int flags;
    };
    // An odd exponent keeps the sign of a negative base, hence -0.0 for 2001 and -inf for 1101.
    // 0.5^1076 is a quarter of the smallest subnormal, just past the end of the range; 2^-1074 to
    // the power -1.5 is 2^1611.
    const Case cases[] = {
        {0.5, 2000, 0.0, FE_INEXACT},           {-0.5, 2001, -0.0, FE_INEXACT},
        {10, -400, 0.0, FE_INEXACT},            {0.5, 1076, 0.0, FE_INEXACT},
        {2, 1100, inf, FE_OVERFLOW | FE_INEXACT}, {-2, 1101, -inf, FE_OVERFLOW | FE_INEXACT},
        {0x1p-1074, -1.5, inf, FE_OVERFLOW | FE_INEXACT},
    };
    // No case expects underflow, yet it is watched so that raising it breaks the equality below.
    const int watched = FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT;
    for (const Case& c : cases) {
        // Exception flags are sticky, so without this a case would inherit those of the one
        // before.
        std::feclearexcept(FE_ALL_EXCEPT);
        const double v = kalvex::kx_pow(c.x, c.y);
        // Read straight after the call, before the comparison and message formatting can raise
        // flags of their own.
        const int flags = std::fetestexcept(watched);
        EXPECT_TRUE(same(v, c.expected)) << "kx_pow(" << c.x << ", " << c.y << ") = " << v;
        EXPECT_EQ(flags, c.flags) << "kx_pow(" << c.x << ", " << c.y << ")";
    }
    std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(PowRounding, EveryModeGivesTheNearestResult)
{
    const int modes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST};
    powcases::Rng g(11);
    std::vector<Args> args;
    for (int k = 0; k < powcases::kind_count; ++k)
        for (int i = 0; i < 300; ++i)
            args.push_back(powcases::draw(static_cast<powcases::Kind>(k), g));
    std::vector<double> nearest;
    // The reference results are computed before any mode change.
    for (const Args& a : args)
        nearest.push_back(kalvex::kx_pow(a.first, a.second));
    for (int mode : modes) {
        // A mode that cannot be set ends the test here, rather than passing under the previous
        // mode.
        ASSERT_EQ(std::fesetround(mode), 0);
        int bad = 0;
        for (std::size_t i = 0; i < args.size(); ++i)
            bad += !same(kalvex::kx_pow(args[i].first, args[i].second), nearest[i]);
        // Read before the reset, so it shows the mode kx_pow left behind. The checks follow the
        // reset, so a directed mode never reaches the test framework.
        const int after = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(bad, 0) << "mode " << mode;
        EXPECT_EQ(after, mode) << "the caller's mode is restored";
    }
}

// The public pow input lists, when the shared directory holds them.
TEST(PowMpfr, PublicInputLists)
{
    const std::string dir = KALVEX_POW_CASES_DIR;
    const char* names[] = {"worstcases.txt", "glibc.txt", "glibc-special.txt", "arm.txt"};
    powcases::mpfr_binary64();
    int files = 0, lines = 0, bad = 0;
    for (const char* name : names) {
        std::ifstream in(dir + "/" + name);
        // Each list is optional; the test is skipped only when none of them opens.
        if (!in)
            continue;
        ++files;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string xs, ys;
            fields >> xs >> ys;
            // strtod also reads hexadecimal floats, inf and nan, which stream extraction into a
            // double does not reliably accept.
            const double x = std::strtod(xs.c_str(), nullptr), y = std::strtod(ys.c_str(), nullptr);
            ++lines;
            const double got = kalvex::kx_pow(x, y), want = powcases::reference_pow(x, y);
            // bad++ runs only on a difference, so bad counts them all while at most ten are
            // printed across all the lists.
            if (!same(got, want) && bad++ < 10)
                ADD_FAILURE() << name << ": " << line << std::hexfloat << " gives " << got << ", MPFR " << want;
        }
    }
    if (files == 0)
        GTEST_SKIP() << "no pow input lists in " << dir;
    EXPECT_EQ(bad, 0) << "of " << lines << " lines";
}

}  // namespace
