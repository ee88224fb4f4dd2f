// Differential tests of the cheaper power routes against kx_pow, bit for bit:
// each route on more than 10^7 generated arguments (the kernel's kinds of
// values, values near 1, random bit patterns, tiny and huge values, exact
// cases and midpoints, and a list of edge cases), the integer powers on runs
// starting at arbitrary k, split into ranges, and in every rounding mode. The
// arguments are spread over threads so the test stays short.
#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx_pow.h"
#include "pow_routes.h"
#include "power_internal.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double qnan = std::numeric_limits<double>::quiet_NaN();

constexpr auto& bits = kalvex::powdetail::bits_of;
constexpr auto& from_bits = kalvex::powdetail::double_of;

std::string hex(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

// Runs body(g, outcome) for chunks 0 .. chunks-1 on up to eight threads, g
// seeded from seed and the chunk; returns the total of mismatches and the
// first few reports.
struct Outcome {
    std::uint64_t mismatches = 0;
    std::vector<std::string> reports;
};

Outcome run_chunks(int chunks, std::uint64_t seed,
                   const std::function<void(std::mt19937_64&, Outcome&)>& body)
{
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const int threads = static_cast<int>(std::min(8u, hw));
    std::atomic<int> next{0};
    std::mutex m;
    Outcome total;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            Outcome mine;
            for (int c; (c = next++) < chunks;) {
                std::mt19937_64 g(seed + static_cast<std::uint64_t>(c));
                body(g, mine);
            }
            std::lock_guard<std::mutex> lock(m);
            total.mismatches += mine.mismatches;
            for (const std::string& r : mine.reports)
                if (total.reports.size() < 10)
                    total.reports.push_back(r);
        });
    for (std::thread& t : pool)
        t.join();
    return total;
}

void note(Outcome& o, const std::string& what, double got, double want)
{
    ++o.mismatches;
    if (o.reports.size() < 10)
        o.reports.push_back(what + ": route " + hex(got) + ", kx_pow " + hex(want));
}

std::string summary(const Outcome& o)
{
    std::string s;
    for (const std::string& r : o.reports)
        s += r + "\n";
    return s;
}

// Observation values: edge cases first, then generated kinds.
std::vector<double> edge_values()
{
    const double dmin = std::numeric_limits<double>::min();
    const double dmax = std::numeric_limits<double>::max();
    const double sub = std::numeric_limits<double>::denorm_min();
    std::vector<double> v = {0.0, -0.0, inf, -inf, qnan, -qnan,
                             std::numeric_limits<double>::signaling_NaN(), 1.0, -1.0, 4.0, 0.25,
                             2.0, 0.5, 9.0, -4.0, sub, -sub, 2 * sub, dmin, -dmin,
                             std::nextafter(dmin, 0.0), std::nextafter(dmin, 1.0), dmax, -dmax,
                             // Edges of the routes' range 2^-300 .. 2^301.
                             0x1p-300, std::nextafter(0x1p-300, 0.0), 0x1p301,
                             std::nextafter(0x1p301, 0.0),
                             // Overflow of x^2.5 (near 2^409.6) and x^1.5 (2^682.7),
                             // underflow of x^2.5 (2^-429.6) and x^1.5 (2^-716).
                             0x1.965fea53d6e3cp+409, 0x1.428a2f98d728bp+682, 0x1p-429, 0x1p-430,
                             0x1.965fea53d6e3cp-430, 0x1p-716, 0x1p-717, 0x1.428a2f98d728bp-717,
                             // The base named in the issue report of glibc's pow.
                             0x1.6ae5d36cfb9e6p+0};
    for (double x : std::vector<double>(v))
        for (int d = -3; d <= 3; ++d)
            if (std::isfinite(x) && x != 0)
                v.push_back(from_bits(bits(x) + static_cast<std::uint64_t>(d)));
    return v;
}

// Value number n of the generated kinds, from a generator seeded per chunk.
double generated_value(std::mt19937_64& g, std::uint64_t n)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    switch (n % 8) {
    case 0:  // observation values of the kernel's size
        return 20 * unit(g);
    case 1:  // near 1
        return 1 + std::ldexp(2 * unit(g) - 1, -static_cast<int>(g() % 60));
    case 2:  // any bit pattern: NaN, infinities, negative, subnormal
        return from_bits(g());
    case 3:  // positive, any exponent
        return from_bits(g() & 0x7fffffffffffffffu);
    case 4: {  // t^2 for t of up to 26 bits: x^1.5 = t^3, x^2.5 = t^5 exact or midpoints
        const std::uint64_t t = (g() >> (38 + g() % 26)) | 1;
        return std::ldexp(static_cast<double>(t * t), 2 * static_cast<int>(g() % 200) - 200);
    }
    case 5: {  // t^2 for odd t with t^3 of 54 bits (x^1.5 a midpoint) or t^5 of 54 bits
        const bool cube = g() & 1;
        const int bitsT = cube ? 18 : 11;
        const std::uint64_t t = ((g() >> (64 - bitsT)) | (std::uint64_t{1} << (bitsT - 1))) | 1;
        return std::ldexp(static_cast<double>(t * t), 2 * static_cast<int>(g() % 100) - 100);
    }
    case 6:  // tiny and huge
        return std::ldexp(1 + unit(g), static_cast<int>(g() % 2100) - 1075);
    default:  // the kernel's kind, small
        return unit(g);
    }
}

struct Route {
    const char* name;
    double y;
    double (*f)(double);
};
const Route routes[] = {{"pow_half", 0.5, kalvex::pow_half},
                        {"pow_minus_half", -0.5, kalvex::pow_minus_half},
                        {"pow_three_halves", 1.5, kalvex::pow_three_halves},
                        {"pow_five_halves", 2.5, kalvex::pow_five_halves}};

// Each route, half_powers and fill_half_powers (which takes values in
// groups) on the values xs, against kx_pow.
void check_values(const std::vector<double>& xs, Outcome& o)
{
    const std::size_t n = xs.size();
    std::vector<double> filled[4] = {std::vector<double>(n), std::vector<double>(n),
                                     std::vector<double>(n), std::vector<double>(n)};
    kalvex::fill_half_powers(xs.data(), static_cast<std::int64_t>(n), filled[0].data(),
                             filled[1].data(), filled[2].data(), filled[3].data());
    for (std::size_t i = 0; i < n; ++i) {
        const double x = xs[i];
        const kalvex::HalfPowers w = kalvex::half_powers(x);
        const double together[] = {w.p05, w.pm05, w.p15, w.p25};
        for (int r = 0; r < 4; ++r) {
            const double want = kalvex::kx_pow(x, routes[r].y);
            const std::string at = std::string(routes[r].name) + "(" + hex(x) + ")";
            const double got = routes[r].f(x);
            if (bits(got) != bits(want))
                note(o, at, got, want);
            if (bits(together[r]) != bits(want))
                note(o, "half_powers: " + at, together[r], want);
            if (bits(filled[r][i]) != bits(want))
                note(o, "fill_half_powers: " + at, filled[r][i], want);
        }
    }
}

TEST(PowRoutes, HalfPowersMatchKxPowOnEdgeCases)
{
    Outcome o;
    check_values(edge_values(), o);
    EXPECT_EQ(o.mismatches, 0u) << summary(o);
}

// 10^7 values, each through the four routes, half_powers and
// fill_half_powers.
TEST(PowRoutes, HalfPowersMatchKxPowOnGeneratedValues)
{
    const Outcome o = run_chunks(200, 0x9e3779b97f4a7c15u, [](std::mt19937_64& g, Outcome& mine) {
        std::vector<double> xs(50000);
        for (std::uint64_t n = 0; n < xs.size(); ++n)
            xs[n] = generated_value(g, n);
        check_values(xs, mine);
    });
    EXPECT_EQ(o.mismatches, 0u) << summary(o);
}

// Bases of the integer powers.
double generated_base(std::mt19937_64& g, std::uint64_t n)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    switch (n % 8) {
    case 0:  // the range of the kernel's geometric factors
        return 2 * unit(g) - 0.5;
    case 1:  // near 1, either sign
        return (g() & 1 ? -1 : 1) * (1 + std::ldexp(2 * unit(g) - 1, -static_cast<int>(g() % 54)));
    case 2:  // any bit pattern
        return from_bits(g());
    case 3:  // small integers and halves: exact powers and midpoints (3^34 has 54 bits)
        return (g() & 1 ? -0.5 : 0.5) * static_cast<double>(1 + g() % 16);
    case 4:  // tiny and huge
        return std::ldexp(1 + unit(g), static_cast<int>(g() % 2100) - 1075);
    case 5:  // powers reach underflow or overflow within a run of 1000
        return std::ldexp(1 + unit(g), (g() & 1 ? 1 : -1) * static_cast<int>(1 + g() % 6));
    default:
        return 4 * unit(g) - 2;
    }
}

// First exponent of a run.
std::int64_t generated_start(std::mt19937_64& g, std::uint64_t n)
{
    switch (n % 6) {
    case 0:
    case 1:
        return 0;
    case 2:
        return static_cast<std::int64_t>(g() % 100000);
    case 3:
        return static_cast<std::int64_t>(g() % (std::uint64_t{1} << 40));
    case 4:  // across 2^53, where exponents stop being exact doubles
        return (std::int64_t{1} << 53) - static_cast<std::int64_t>(g() % 600);
    default:
        return -static_cast<std::int64_t>(g() % 300);
    }
}

// Checks fill_integer_powers on [k0, k0 + len), forwards or backwards, and
// that it writes nothing outside its entries.
void check_run(double base, std::int64_t k0, int len, bool backwards, Outcome& o,
               std::vector<double>& buf)
{
    const double guard = -1234.5;
    buf.assign(static_cast<std::size_t>(len) + 2, guard);
    double* first = backwards ? &buf[static_cast<std::size_t>(len)] : &buf[1];
    kalvex::fill_integer_powers(base, k0, k0 + len, first, backwards ? -1 : 1);
    if (bits(buf.front()) != bits(guard) || bits(buf.back()) != bits(guard))
        note(o, "fill_integer_powers(" + hex(base) + ") wrote outside its run", 0, 0);
    for (int i = 0; i < len; ++i) {
        const std::int64_t k = k0 + i;
        const double want = kalvex::kx_pow(base, static_cast<double>(k));
        const double got = first[backwards ? -i : i];
        if (bits(got) != bits(want))
            note(o, "fill_integer_powers(" + hex(base) + ") at k = " + std::to_string(k) +
                        " (run from " + std::to_string(k0) + ")",
                 got, want);
    }
}

TEST(PowRoutes, IntegerPowersMatchKxPowOnEdgeCases)
{
    const double sub = std::numeric_limits<double>::denorm_min();
    const double bases[] = {0.0, -0.0, inf, -inf, qnan, -qnan, 1.0, -1.0, sub, -sub,
                            std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                            0x1p-500, -0x1p-500, 0x1p500, std::nextafter(0x1p-500, 0.0),
                            std::nextafter(0x1p500, inf), 3.0, -3.0, 0.6625, 0.44640625, -0.6625,
                            2.0, 0.5, std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 1e-300,
                            1e300, -1.5};
    const std::int64_t starts[] = {0, 1, 2, 33, 1000, 2047, (std::int64_t{1} << 53) - 5, -7};
    Outcome o;
    std::vector<double> buf;
    for (double b : bases)
        for (std::int64_t k0 : starts)
            for (bool back : {false, true})
                check_run(b, k0, 1100, back, o, buf);
    // The kernel's kinds of bases from k = 0 on, through the subnormal
    // results into zeros, or up to overflow.
    for (double b : {0.6625, 0.44640625, -0.6625, 0.999, 0.75, 1.7, -1.3, 1.0001})
        for (bool back : {false, true}) {
            check_run(b, 0, 4000, back, o, buf);
            // Runs that start near or below underflow or near overflow.
            for (std::int64_t k0 : {600, 850, 1400, 1500, 1600, 1790, 2500, 60000})
                check_run(b, k0, 300, back, o, buf);
        }
    EXPECT_EQ(o.mismatches, 0u) << summary(o);
}

// 10^7 entries: 10^4 runs of 1000.
TEST(PowRoutes, IntegerPowersMatchKxPowOnGeneratedRuns)
{
    const Outcome o = run_chunks(200, 0x2545f4914f6cdd1du, [](std::mt19937_64& g, Outcome& mine) {
        std::vector<double> buf;
        for (std::uint64_t n = 0; n < 50; ++n) {
            const double base = generated_base(g, n);
            check_run(base, generated_start(g, n / 8), 1000, (n / 48) & 1, mine, buf);
        }
    });
    EXPECT_EQ(o.mismatches, 0u) << summary(o);
}

// A run split at any point gives the entries of the whole run.
TEST(PowRoutes, IntegerPowersDoNotDependOnTheSplit)
{
    std::mt19937_64 g(7);
    for (int n = 0; n < 200; ++n) {
        const double base = generated_base(g, static_cast<std::uint64_t>(n));
        const std::int64_t k0 = generated_start(g, static_cast<std::uint64_t>(n / 8));
        std::vector<double> whole(500), parts(500);
        kalvex::fill_integer_powers(base, k0, k0 + 500, whole.data());
        std::int64_t k = k0;
        while (k < k0 + 500) {
            const std::int64_t end = std::min<std::int64_t>(k0 + 500, k + 1 + static_cast<std::int64_t>(g() % 90));
            kalvex::fill_integer_powers(base, k, end, parts.data() + (k - k0));
            k = end;
        }
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(bits(whole[i]), bits(parts[i])) << hex(base) << " k = " << k0 + i;
    }
}

const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

// Outside round-to-nearest the fill gives kx_pow's entries all the same.
TEST(PowRoutes, IntegerPowersMatchKxPowInEveryRoundingMode)
{
    std::vector<double> buf;
    for (int mode : modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        Outcome o;
        std::mt19937_64 g(11);
        for (int n = 0; n < 64; ++n)
            check_run(generated_base(g, static_cast<std::uint64_t>(n)), 0, 300, false, o, buf);
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(o.mismatches, 0u) << "mode " << mode << "\n" << summary(o);
    }
}

}  // namespace
