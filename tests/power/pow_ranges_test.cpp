// Each stage of kx_pow and of the fast walk's routes, measured at the ends
// of its range: the value a stage hands to its rounding test is compared
// with x^y at 300 bits (MPFR), and the test fails where the error passes
// the allowance the rounding test takes. The subnormal rounding step is
// checked on its own (a decision must be right for every value within the
// allowance), and the accurate path on the extreme arguments.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx_pow.h"
#include "pow_cases.h"
#include "pow_routes.h"
#include "power_internal.h"

namespace {

using powcases::Args;
using powcases::Rng;
using powcases::below;
using powcases::from_bits;
using powcases::bits;
using kalvex::powdetail::StageValue;

unsigned test_threads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 2 : (n > 8 ? 8 : n);
}

// |(hi + lo) 2^scale - x^y| / x^y, x^y at 300 bits; with relative_lo the
// value is hi (1 + lo) 2^scale instead.
double relative_error(double x, double y, double hi, double lo, long scale, bool relative_lo = false)
{
    mpfr_t e, a, t;
    mpfr_inits2(300, e, a, t, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_set_d(t, y, MPFR_RNDN);
    mpfr_pow(e, a, t, MPFR_RNDN);
    if (relative_lo) {
        mpfr_set_d(a, lo, MPFR_RNDN);
        mpfr_add_ui(a, a, 1, MPFR_RNDN);
        mpfr_mul_d(a, a, hi, MPFR_RNDN);  // exact at 300 bits
    } else {
        mpfr_set_d(a, hi, MPFR_RNDN);
        mpfr_add_d(a, a, lo, MPFR_RNDN);  // exact at 300 bits
    }
    if (scale >= 0)
        mpfr_mul_2ui(a, a, static_cast<unsigned long>(scale), MPFR_RNDN);
    else
        mpfr_div_2ui(a, a, static_cast<unsigned long>(-scale), MPFR_RNDN);
    mpfr_sub(a, a, e, MPFR_RNDN);
    mpfr_div(a, a, e, MPFR_RNDN);
    const double r = std::fabs(mpfr_get_d(a, MPFR_RNDN));
    mpfr_clears(e, a, t, static_cast<mpfr_ptr>(nullptr));
    return r;
}

// A stage's value for one argument: false when the stage does not give one
// (decided by its range test).
struct Measured {
    double error, allowance;
};
typedef std::function<bool(const Args&, Measured&)> Stage;

struct Summary {
    std::uint64_t measured = 0, over = 0;
    double worst = 0;  // error / allowance, largest
    Args worst_at{0, 0};
};

// Every argument through the stage on the test's threads, MPFR at its
// default exponent range (values of 2^-1100 and below included).
Summary measure(const std::vector<Args>& args, const Stage& stage)
{
    std::atomic<std::size_t> next{0};
    std::mutex m;
    Summary total;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < test_threads(); ++t)
        pool.emplace_back([&] {
            mpfr_set_emin(mpfr_get_emin_min());
            mpfr_set_emax(mpfr_get_emax_max());
            Summary mine;
            for (std::size_t i; (i = next++) < args.size();) {
                Measured r;
                if (!stage(args[i], r))
                    continue;
                ++mine.measured;
                const double ratio = r.error / r.allowance;
                mine.over += !(ratio <= 1);
                if (!(ratio <= mine.worst)) {
                    mine.worst = ratio;
                    mine.worst_at = args[i];
                }
            }
            mpfr_free_cache();
            std::lock_guard<std::mutex> lock(m);
            total.measured += mine.measured;
            total.over += mine.over;
            if (!(mine.worst <= total.worst)) {
                total.worst = mine.worst;
                total.worst_at = mine.worst_at;
            }
        });
    for (auto& th : pool)
        th.join();
    return total;
}

void expect_within(const Summary& s, std::uint64_t at_least, const char* what)
{
    EXPECT_GE(s.measured, at_least) << what;
    EXPECT_EQ(s.over, 0u) << what << std::hexfloat << ": worst error " << s.worst << " of the allowance at ("
                          << s.worst_at.first << ", " << s.worst_at.second << ")";
    ::testing::Test::RecordProperty(std::string(what) + " worst", std::to_string(s.worst));
    std::printf("%s: %llu arguments, worst error %.3g of the allowance\n", what,
                static_cast<unsigned long long>(s.measured), s.worst);
}

// count doubles with random significands in [2^lo, 2^hi), plus both ends'
// nearest neighbours.
void binades(int lo, int hi, int count, Rng& g, std::vector<double>& xs)
{
    for (int i = 0; i < count; ++i) {
        const int e = lo + static_cast<int>(below(g, static_cast<std::uint64_t>(hi - lo)));
        xs.push_back(std::ldexp(1 + static_cast<double>(below(g, std::uint64_t(1) << 52)) * 0x1p-52, e));
    }
    for (int e : {lo, hi})
        for (int d = -2; d <= 2; ++d)
            xs.push_back(from_bits(bits(std::ldexp(1.0, e)) + static_cast<std::uint64_t>(d)));
}

std::vector<Args> with_exponent(const std::vector<double>& xs, double y, double lo, double hi)
{
    std::vector<Args> a;
    for (double x : xs)
        if (x > lo && x <= hi)
            a.push_back({x, y});
    return a;
}

bool half_stage(const Args& a, Measured& r)
{
    const StageValue v = kalvex::powdetail::half_stage(a.first, a.second);
    r = {relative_error(a.first, a.second, v.hi, v.lo, v.scale), v.rel};
    return true;
}

TEST(PowRanges, HalfIntegralRoutesAtTheirEnds)
{
    Rng g(3);
    {
        // x^-1/2: the route takes every x up to 2^1000, scaled below 2^-500.
        std::vector<double> xs;
        binades(-1074, -1064, 20000, g, xs);
        binades(-1000, -990, 20000, g, xs);
        binades(-510, -490, 20000, g, xs);
        binades(990, 1000, 20000, g, xs);
        binades(-2, 2, 5000, g, xs);
        for (int i = 0; i < 5000; ++i)
            xs.push_back(from_bits(1 + below(g, (std::uint64_t(1) << 52) - 1)));  // subnormal
        expect_within(measure(with_exponent(xs, -0.5, 0, 0x1p1000), half_stage), 90000, "x^-1/2 route");
    }
    {
        std::vector<double> xs;
        binades(-600, -590, 20000, g, xs);
        binades(590, 600, 20000, g, xs);
        binades(-2, 2, 5000, g, xs);
        expect_within(measure(with_exponent(xs, 1.5, 0x1p-600, 0x1p600), half_stage), 45000, "x^3/2 route");
    }
    {
        std::vector<double> xs;
        binades(-380, -370, 20000, g, xs);
        binades(370, 380, 20000, g, xs);
        binades(-2, 2, 5000, g, xs);
        expect_within(measure(with_exponent(xs, 2.5, 0x1p-380, 0x1p380), half_stage), 45000, "x^5/2 route");
    }
}

using kalvex::powdetail::FastStage;

bool log_exp_stage(const Args& a, Measured& r, FastStage stage)
{
    StageValue v;
    if (!kalvex::powdetail::fast_stage(a.first, a.second, v, stage))
        return false;
    r = {relative_error(a.first, a.second, v.hi, v.lo, v.scale, v.relative_lo), v.rel};
    return true;
}

bool quick_stage(const Args& a, Measured& r)
{
    return log_exp_stage(a, r, FastStage::quick);
}

bool opening_stage(const Args& a, Measured& r)
{
    return log_exp_stage(a, r, FastStage::opening);
}

bool fast_stage(const Args& a, Measured& r)
{
    return log_exp_stage(a, r, FastStage::full);
}

bool precise_stage(const Args& a, Measured& r)
{
    return log_exp_stage(a, r, FastStage::precise);
}

// Every stage of the log/exp path on the same arguments, each at least on
// its count of them (the quick stage's range is the narrowest).
void expect_log_exp_stages_within(const std::vector<Args>& args, std::uint64_t quick_at_least,
                                  std::uint64_t at_least, const std::string& what)
{
    expect_within(measure(args, quick_stage), quick_at_least, (what + ", quick stage").c_str());
    expect_within(measure(args, opening_stage), at_least, (what + ", opening stage").c_str());
    expect_within(measure(args, fast_stage), at_least, what.c_str());
    expect_within(measure(args, precise_stage), at_least, (what + ", second stage").c_str());
}

// y for which x^y is e^t, nudged by up to 32 ulps.
double exponent_near(double x, double t, Rng& g)
{
    double y = t / std::log(x);
    const int steps = static_cast<int>(below(g, 65)) - 32;
    for (int i = 0; i < std::abs(steps); ++i)
        y = std::nextafter(y, steps > 0 ? HUGE_VAL : -HUGE_VAL);
    return y;
}

// Bases at the ends of the reduction: subnormal and huge x, the ends of
// the log table's intervals (z = 0x1.6a8p-1 + i 2^-8 in each binade), and
// the interval of c = 1 around 1.
double extreme_base(Rng& g)
{
    switch (below(g, 5)) {
    case 0:
        return from_bits(1 + below(g, (std::uint64_t(1) << 52) - 1));
    case 1:
        return std::ldexp(1 + static_cast<double>(below(g, std::uint64_t(1) << 52)) * 0x1p-52,
                          1000 + static_cast<int>(below(g, 24)));
    case 2: {
        const double z = 0x1.6a8p-1 + static_cast<double>(below(g, 257)) * 0x1p-8;
        const double x = std::ldexp(z, static_cast<int>(below(g, 200)) - 100);
        return from_bits(bits(x) + below(g, 9) - 4);
    }
    case 3: {  // ends of the interval of c = 1 (index 149 of the table) and 1 +- a few ulps
        const double ends[] = {0x1.6a8p-1 + 149 * 0x1p-8, 0x1.6a8p-1 + 150 * 0x1p-8, 1.0};
        const double x = from_bits(bits(ends[below(g, 3)]) + below(g, 2001) - 1000);
        return x == 1 ? 0x1.0000000000001p0 : x;
    }
    default:
        return std::exp(powcases::uniform(g, -700, 700));
    }
}

TEST(PowRanges, LogExpPathAtItsEnds)
{
    Rng g(4);
    std::vector<Args> args;
    // t = y log x at the thresholds: overflow, the switch to the subnormal
    // rounding, the smallest subnormal, and the middle.
    const double ts[] = {709.78, 709.7, -708.3, -708.4, -745.1, -744.4, -1.0, 1e-9, 0.5};
    for (int i = 0; i < 120000; ++i) {
        const double x = extreme_base(g);
        if (x == 1)
            continue;
        args.push_back({x, exponent_near(x, ts[below(g, 9)], g)});
    }
    // Huge exponents with bases near 1 (|y| up to 2^64).
    for (int i = 0; i < 20000; ++i) {
        const int k = 1 + static_cast<int>(below(g, 52));
        const double x = 1 + powcases::uniform(g, -1, 1) * std::ldexp(1.0, -k);
        if (x == 1)
            continue;
        args.push_back({x, exponent_near(x, powcases::uniform(g, -745, 709), g)});
    }
    expect_log_exp_stages_within(args, 55000, 130000, "log/exp path");
}

TEST(PowRanges, IntegerExponentsAtTheirEnds)
{
    Rng g(5);
    std::vector<Args> args;
    for (int i = 0; i < 80000; ++i) {
        double x = powcases::kernel_base(g);
        double y;
        switch (below(g, 3)) {
        case 0:
            y = static_cast<double>(3 + below(g, 5000));
            break;
        case 1:  // integers at the ends of the range: results near overflow and underflow
            y = std::round(exponent_near(x, below(g, 2) ? 709.7 : -744.9, g));
            break;
        default:  // bases near 1, integers up to 2^53
            x = 1 + powcases::uniform(g, -1, 1) * std::ldexp(1.0, -20 - static_cast<int>(below(g, 32)));
            y = std::round(exponent_near(x, powcases::uniform(g, -745, 709), g));
            if (!(std::fabs(y) < 0x1p53))
                y = 0x1p53 - 1;
            break;
        }
        if (x == 1 || y == 0 || y == 1 || y == 2 || y == -1)
            continue;
        args.push_back({x, below(g, 8) ? y : -y});
    }
    expect_log_exp_stages_within(args, 34000, 50000, "integer exponents");
}

// The quick stage at the ends of its range: |y log x| up to 707.9 (and the
// coarse test at 704), every kind of extreme base, exponents whose split
// into 26-bit parts leaves the most behind, and large |y| with bases near 1,
// where the r^2 term of the allowance leads.
TEST(PowRanges, QuickStageAtItsEnds)
{
    Rng g(9);
    std::vector<Args> args;
    const double ts[] = {707.89, -707.89, 703.9, -703.9, 1e-12, -0.3, 40.0};
    for (int i = 0; i < 150000; ++i) {
        const double x = extreme_base(g);
        if (x == 1)
            continue;
        double y = exponent_near(x, ts[below(g, 7)], g);
        if (below(g, 4) == 0)  // the low 27 bits of the significand all set
            y = from_bits(bits(y) | ((std::uint64_t(1) << 27) - 1));
        args.push_back({x, y});
    }
    for (int i = 0; i < 30000; ++i) {
        const double x = 1 + powcases::uniform(g, -1, 1) * std::ldexp(1.0, -9 - static_cast<int>(below(g, 44)));
        if (x == 1)
            continue;
        args.push_back({x, exponent_near(x, powcases::uniform(g, -707.9, 707.9), g)});
    }
    // The fused version's quick stage goes on to the subnormal range (the
    // baseline's leaves these to the later stages): its end at -745.2, the
    // coarse test's at -741.3, and the switch to the subnormal rounding.
    const double tiny[] = {-708.2, -708.31, -708.4, -711.2, -741.2, -741.4, -745.1, -745.19};
    std::uint64_t extra = 0;
    for (int i = 0; i < 40000; ++i) {
        const double x = extreme_base(g);
        if (x == 1)
            continue;
        args.push_back({x, exponent_near(x, tiny[below(g, 8)], g)});
        ++extra;
    }
    kalvex::powdetail::StageValue v;
    const bool fused_range = kalvex::powdetail::quick_stage(0.5, 1075.0, v);  // t = -745.1
    expect_within(measure(args, quick_stage), 130000 + (fused_range ? extra * 3 / 4 : 0), "quick stage");
}

// A subnormal rounding decision is right when both ends of the allowance
// round, on the subnormal grid, to the result.
double subnormal_rounded(const mpfr_t v)
{
    if (mpfr_cmp_d(v, 0x1p-1022) >= 0)
        return mpfr_get_d(v, MPFR_RNDN);
    mpfr_t n;
    mpfr_init2(n, 300);
    mpfr_mul_2ui(n, v, 1074, MPFR_RNDN);
    mpfr_rint(n, n, MPFR_RNDN);  // to the grid of 2^-1074, ties to even
    const double d = std::ldexp(mpfr_get_d(n, MPFR_RNDN), -1074);
    mpfr_clear(n);
    return d;
}

TEST(PowRanges, SubnormalRoundingDecidesOnlyWhatIsDecided)
{
    // Values (hi + lo) 2^ki in [2^-1076, 1.1 2^-1022], hi in [0.99, 2.01],
    // |lo| < 2^-26 hi, placed at random, just above and below an integer
    // of the grid and a midpoint, with the allowances the fast path takes.
    Rng g(6);
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
    mpfr_t v, lo, hi;
    mpfr_inits2(300, v, lo, hi, static_cast<mpfr_ptr>(nullptr));
    int tried = 0, decided = 0, wrong = 0, shown = 0;
    for (int i = 0; i < 200000; ++i) {
        const int ki = -1076 + static_cast<int>(below(g, 55));
        double h = powcases::uniform(g, 0.99, 2.01);
        const double rel = below(g, 2) ? 0x1.004p-70 : std::ldexp(1.0, -50 - static_cast<int>(below(g, 20)));
        // Low parts up to 2^-11 hi: the fused quick stage's T0 q.
        double l = powcases::uniform(g, -1, 1) * h * std::ldexp(1.0, -11 - static_cast<int>(below(g, 56)));
        if (below(g, 2)) {
            // h 2^(ki + 1074) just off an integer n or n + 1/2: h on the
            // grid of 2^-(ki + 1074 + 1), l the offset.
            const int sh = ki + 1074 + 1;
            const double grid = std::ldexp(1.0, -sh);
            h = std::round(h / grid) * grid;
            if (h < 0.99 || h > 2.01)
                continue;
            l = (below(g, 2) ? 1 : -1) * std::ldexp(h, -60 - static_cast<int>(below(g, 20)));
        }
        if (!(std::ldexp(h, ki + 1022) < 1.1))  // the step's domain
            continue;
        ++tried;
        double result;
        if (!kalvex::powdetail::round_subnormal(h, l, rel, ki, result))
            continue;
        ++decided;
        mpfr_set_d(v, h, MPFR_RNDN);
        mpfr_add_d(v, v, l, MPFR_RNDN);
        mpfr_mul_2si(v, v, ki, MPFR_RNDN);
        mpfr_mul_d(lo, v, 1 - rel, MPFR_RNDN);
        mpfr_mul_d(hi, v, 1 + rel, MPFR_RNDN);
        const double a = subnormal_rounded(lo), b = subnormal_rounded(hi);
        if (powcases::same(a, result) && powcases::same(b, result))
            continue;
        ++wrong;
        if (shown++ < 8)
            ADD_FAILURE() << std::hexfloat << "round_subnormal(" << h << ", " << l << ", " << rel << ", " << ki
                          << ") = " << result << ", the ends round to " << a << " and " << b;
    }
    mpfr_clears(v, lo, hi, static_cast<mpfr_ptr>(nullptr));
    EXPECT_GT(decided, 100000);
    EXPECT_EQ(wrong, 0);
    std::printf("subnormal rounding: %d of %d decided\n", decided, tried);
}

TEST(PowRanges, FastWalkRoutesAtTheirEnds)
{
    Rng g(7);
    std::vector<double> xs;
    binades(-300, -290, 20000, g, xs);
    binades(291, 301, 20000, g, xs);
    std::vector<Args> args;
    for (double x : xs)
        if (x >= 0x1p-300 && x < 0x1p301)
            for (double y : {-0.5, 1.5, 2.5})
                args.push_back({x, y});
    expect_within(measure(args,
                          [](const Args& a, Measured& r) {
                              const kalvex::RouteValue v = kalvex::half_route_value(a.first, a.second);
                              r = {relative_error(a.first, a.second, v.hi, v.lo, 0), 0x1p-98};
                              return true;
                          }),
                  100000, "fast walk's half routes");

    // The seeds of integer runs: bases at the ends of [2^-500, 2^500] and
    // near 1, k up to 2^39; the allowance k 2^-100.
    std::vector<Args> seeds;
    for (int i = 0; i < 20000; ++i) {
        double a;
        switch (below(g, 3)) {
        case 0:
            a = std::ldexp(1 + powcases::uniform(g, 0, 1), -500 + static_cast<int>(below(g, 4)));
            break;
        case 1:
            a = std::ldexp(1 + powcases::uniform(g, 0, 1), 496 + static_cast<int>(below(g, 4)));
            break;
        default:
            a = 1 + powcases::uniform(g, -1, 1) * std::ldexp(1.0, -static_cast<int>(below(g, 40)));
            break;
        }
        const std::int64_t k = below(g, 4) == 0 ? static_cast<std::int64_t>(below(g, std::uint64_t(1) << 39)) + 1
                                                : static_cast<std::int64_t>(below(g, 30)) + 1;
        seeds.push_back({a, static_cast<double>(k)});
    }
    expect_within(measure(seeds,
                          [](const Args& a, Measured& r) {
                              kalvex::RouteValue v;
                              std::int64_t S;
                              const std::int64_t k = static_cast<std::int64_t>(a.second);
                              if (!kalvex::integer_seed_value(a.first, k, v, S))
                                  return false;
                              r = {relative_error(a.first, a.second, v.hi, v.lo, -S),
                                   static_cast<double>(k) * 0x1p-100};
                              return true;
                          }),
                  10000, "integer run seeds");
}

// |(hi + lo) - (a.hi + a.lo)(b.hi + b.lo)| / the exact product, at 300 bits.
double product_error(kalvex::RouteValue a, kalvex::RouteValue b, kalvex::RouteValue p)
{
    mpfr_t x, y, e;
    mpfr_inits2(300, x, y, e, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(x, a.hi, MPFR_RNDN);
    mpfr_add_d(x, x, a.lo, MPFR_RNDN);
    mpfr_set_d(y, b.hi, MPFR_RNDN);
    mpfr_add_d(y, y, b.lo, MPFR_RNDN);
    mpfr_mul(e, x, y, MPFR_RNDN);
    mpfr_set_d(x, p.hi, MPFR_RNDN);
    mpfr_add_d(x, x, p.lo, MPFR_RNDN);
    mpfr_sub(x, x, e, MPFR_RNDN);
    mpfr_div(x, x, e, MPFR_RNDN);
    const double r = std::fabs(mpfr_get_d(x, MPFR_RNDN));
    mpfr_clears(x, y, e, static_cast<mpfr_ptr>(nullptr));
    return r;
}

TEST(PowRanges, RunProductsWithinTheirBound)
{
    // The step of the fast walk's integer runs, whose bound 8.01 2^-106 the
    // runs' argument multiplies up: operands at the ends of the chains'
    // ranges (values and the fourth power of the base within 2^-400 ..
    // 2^400 for four chains, 2^-300 .. 2^300 times a base in [2^-500,
    // 2^500] for one chain), low parts of either sign up to half an ulp.
    Rng g(10);
    auto dd = [&g](int lo, int hi) {
        const double h = std::ldexp(1 + powcases::uniform(g, 0, 1), lo + static_cast<int>(below(g, hi - lo)));
        const double l = h * powcases::uniform(g, -1, 1) * 0x1p-53;
        const double s = h + l;  // renormalised, as the chains keep them
        return kalvex::RouteValue{s, l - (s - h)};
    };
    double worst = 0;
    for (int i = 0; i < 100000; ++i) {
        const bool pair = below(g, 2);
        const kalvex::RouteValue a = pair ? dd(-400, 400) : dd(-300, 300);
        const kalvex::RouteValue b = pair ? dd(-400, 400) : kalvex::RouteValue{dd(-500, 500).hi, 0};
        const kalvex::RouteValue p = pair ? kalvex::run_product(a, b) : kalvex::run_product(a, b.hi);
        worst = std::max(worst, product_error(a, b, p) / (8.01 * 0x1p-106));
    }
    std::printf("run products: worst error %.3g of the bound\n", worst);
    EXPECT_LE(worst, 1.0);
}

TEST(PowRanges, AccuratePathOnExtremeArguments)
{
    // Called directly (the fast path decides nearly all of these): subnormal
    // and huge bases, results at the thresholds, huge exponents near 1.
    Rng g(8);
    std::vector<Args> args;
    const double ts[] = {709.78, -708.39, -744.44, -745.13, 0.3};
    for (int i = 0; i < 3000; ++i) {
        const double x = extreme_base(g);
        if (x == 1)
            continue;
        args.push_back({x, exponent_near(x, ts[below(g, 5)], g)});
    }
    std::atomic<std::size_t> next{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < test_threads(); ++t)
        pool.emplace_back([&] {
            powcases::mpfr_binary64();
            for (std::size_t i; (i = next++) < args.size();) {
                const double got = kalvex::powdetail::pow_accurate(args[i].first, args[i].second, false);
                bad += !powcases::same(got, powcases::reference_pow(args[i].first, args[i].second));
            }
            mpfr_free_cache();
        });
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
