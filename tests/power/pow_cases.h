// Arguments for checking kx_pow, and MPFR as the judge: mpfr_pow at 53 bits,
// round to nearest, in binary64's exponent range with subnormals emulated.
// Shared by the unit test and `make pow-check`.
#ifndef KALVEX_POW_CASES_H
#define KALVEX_POW_CASES_H

#include <mpfr.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "power_internal.h"

namespace powcases {

// The power unit's own bit casts.
inline constexpr auto& bits = kalvex::powdetail::bits_of;
inline constexpr auto& from_bits = kalvex::powdetail::double_of;

// The same double, any NaN matching any NaN.
inline bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

// Sets binary64's exponent range for MPFR in the calling thread.
inline void mpfr_binary64()
{
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
}

// The correctly rounded x^y; NaN for a NaN base at any exponent.
inline double reference_pow(double x, double y)
{
    if (std::isnan(x))
        return x;
    mpfr_t a, b, r;
    mpfr_inits2(53, a, b, r, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_set_d(b, y, MPFR_RNDN);
    int inex = mpfr_pow(r, a, b, MPFR_RNDN);
    inex = mpfr_subnormalize(r, inex, MPFR_RNDN);
    const double d = mpfr_get_d(r, MPFR_RNDN);
    mpfr_clears(a, b, r, static_cast<mpfr_ptr>(nullptr));
    return d;
}

typedef std::mt19937_64 Rng;
typedef std::pair<double, double> Args;

inline double uniform(Rng& g, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(g);
}

inline std::uint64_t below(Rng& g, std::uint64_t n)
{
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(g);
}

// r with r^n == a modulo 2^j (r, a odd; n = 2 needs a == 1 mod 8, n = 3 any).
inline std::uint64_t root_mod_pow2(std::uint64_t a, int n, int j)
{
    auto pw = [n](std::uint64_t r) {
        std::uint64_t p = 1;
        for (int i = 0; i < n; ++i)
            p *= r;
        return p;
    };
    auto mask = [](int k) { return k >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << k) - 1; };
    // Lift r^n == a from modulo 2^(k-1) to 2^k by adding the bit that
    // fixes bit k-1 (odd n), or bit k-2 for squares (k >= 4).
    std::uint64_t r = 1;
    for (int k = n == 2 ? 4 : 2; k <= j; ++k)
        if (((pw(r) ^ a) & mask(k)) != 0)
            r += std::uint64_t(1) << (n == 2 ? k - 2 : k - 1);
    return r;
}

// A base of the kernel's kinds: (0, 20] spread in logarithm, or near 1.
inline double kernel_base(Rng& g)
{
    switch (below(g, 3)) {
    case 0:
        return std::exp(uniform(g, std::log(1e-6), std::log(20.0)));
    case 1:
        return 1 + uniform(g, -1e-3, 1e-3) * std::pow(2.0, -static_cast<double>(below(g, 40)));
    default:
        return uniform(g, 0.0, 20.0) + 0x1p-60;
    }
}

// An exponent x^y of which lands near e^t.
inline double exponent_for(double x, double t)
{
    return t / std::log(x);
}

// A random double, any bit pattern.
inline double any_double(Rng& g)
{
    return from_bits(g());
}

// The argument classes; each draws one pair.
enum Kind {
    kernel_half,      // exponents 0.5, -0.5, 1.5, 2.5
    kernel_integer,   // integral exponents up to a few thousand
    general_range,    // positive x, y with x^y anywhere in range
    general_bits,     // any two bit patterns
    near_halfway,     // x^y constructed within 2^-60 or so of a midpoint
    exact,            // x^y representable or a midpoint
    negative_integer, // negative bases, integral exponents incl. |y| >= 2^53
    subnormal,        // results in the subnormal range
    thresholds,       // near overflow and underflow
    kind_count
};

inline Args draw(Kind kind, Rng& g)
{
    switch (kind) {
    case kernel_half: {
        static const double ys[] = {0.5, -0.5, 1.5, 2.5};
        return {kernel_base(g), ys[below(g, 4)]};
    }
    case kernel_integer: {
        const double y = static_cast<double>(below(g, 5001));
        return {kernel_base(g), below(g, 8) ? y : -y};
    }
    case general_range: {
        double x = std::exp(uniform(g, -700, 700));
        if (below(g, 4) == 0)
            x = 1 + uniform(g, -1, 1) * std::pow(2.0, -static_cast<double>(below(g, 53)));
        if (x == 1)
            x = 1.5;
        return {x, exponent_for(x, uniform(g, -745.5, 710))};
    }
    case general_bits:
        return {any_double(g), any_double(g)};
    case near_halfway: {
        // x = r odd (times a power of 2), y = n: r^n has L bits, and its low
        // j = L - 53 bits, those below the 53 leading ones, are 10...01 or 01...1001:
        // x^y is about 2^-L from a midpoint. L reaches 64 (settled by exact
        // integer rounding) and, for n = 2 and 3, up to 106 (by the loop).
        static const int ns[] = {2, 3, 5, 7};
        static const int rbits_lo[] = {37, 25, 12, 9};
        static const int rbits_hi[] = {53, 35, 13, 10};
        const int which = static_cast<int>(below(g, 4));
        const int n = ns[which];
        const int rbits = rbits_lo[which] + static_cast<int>(below(g, rbits_hi[which] - rbits_lo[which] + 1));
        std::uint64_t r = (std::uint64_t(1) << (rbits - 1)) | below(g, std::uint64_t(1) << (rbits - 1)) | 1;
        const int L = static_cast<int>(std::floor(n * std::log2(static_cast<double>(r)))) + 1;
        const int j = L - 53;
        if (j >= 4 && j < rbits - 1 && j <= 60) {
            std::uint64_t low = (std::uint64_t(1) << (j - 1)) + (below(g, 2) ? 1 : -7);
            if (n == 2)
                low = (low & ~std::uint64_t(7)) | 1;  // an odd square is 1 mod 8
            const std::uint64_t mask = (std::uint64_t(1) << j) - 1;
            r = (r & ~mask) | (root_mod_pow2(low, n, j) & mask);
        }
        const int e = static_cast<int>(below(g, 60)) - 30 - rbits;
        if (n == 3 && rbits <= 26 && below(g, 2))  // the same cube as (r^2)^1.5
            return {std::ldexp(static_cast<double>(r) * static_cast<double>(r), 2 * e), 1.5};
        return {std::ldexp(static_cast<double>(r), e), static_cast<double>(n)};
    }
    case exact: {
        switch (below(g, 5)) {
        case 0: {  // 2^k to integral and dyadic powers
            const int k = static_cast<int>(below(g, 2148)) - 1074;
            const double y = std::ldexp(static_cast<double>(static_cast<std::int64_t>(below(g, 64)) - 32),
                                        -static_cast<int>(below(g, 6)));
            return {std::ldexp(1.0, k), y};
        }
        case 1: {  // r^n below 2^64
            const std::uint64_t r = 2 * below(g, 1u << 12) + 3;
            int n = 1;
            double p = static_cast<double>(r);
            while (p * static_cast<double>(r) < 0x1p62 && below(g, 4))
                p *= static_cast<double>(r), ++n;
            return {std::ldexp(static_cast<double>(r), static_cast<int>(below(g, 200)) - 100), n};
        }
        case 2: {  // squares at 0.5, 1.5, 2.5 and fourth powers at 0.25, 0.75
            const std::uint64_t r = 2 * below(g, 1u << 26) + 1;
            const double sq = static_cast<double>(r) * static_cast<double>(r);
            static const double ys[] = {0.5, 1.5, 2.5, -0.5, 3.5};
            const int e2 = 2 * (static_cast<int>(below(g, 400)) - 200);
            if (below(g, 4) == 0) {
                const std::uint64_t q = 2 * below(g, 1u << 12) + 1;
                const double f = static_cast<double>(q * q) * static_cast<double>(q * q);
                return {std::ldexp(f, 2 * e2), below(g, 2) ? 0.25 : 0.75};
            }
            return {std::ldexp(sq, e2), ys[below(g, 5)]};
        }
        case 3: {  // small bases far into the subnormal range, e.g. 0.5^1074
            const double y = static_cast<double>(1020 + below(g, 60));
            return {below(g, 2) ? 0.5 : 2.0, below(g, 2) ? y : -y};
        }
        default: {  // 3^n and 5^n, exact and above 2^54
            const double b = below(g, 2) ? 3.0 : 5.0;
            return {b, static_cast<double>(below(g, 45))};
        }
        }
    }
    case negative_integer: {
        double x = -kernel_base(g);
        double y;
        switch (below(g, 3)) {
        case 0:
            y = static_cast<double>(static_cast<std::int64_t>(below(g, 20001)) - 10000);
            break;
        case 1:  // huge even integers with bases near -1
            y = std::ldexp(static_cast<double>(below(g, std::uint64_t(1) << 52) | (std::uint64_t(1) << 52)),
                           static_cast<int>(below(g, 12)));
            x = -(1 + uniform(g, -1, 1) * 0x1p-50);
            if (below(g, 2))
                y = -y;
            break;
        default:  // odd integers just below 2^53
            y = 0x1p53 - 1 - 2 * static_cast<double>(below(g, 1000));
            x = -(1 + uniform(g, -1, 1) * 0x1p-52);
            break;
        }
        return {x, y};
    }
    case subnormal: {
        double x = std::exp(uniform(g, -50, 50));
        if (x == 1)
            x = 2.5;
        return {x, exponent_for(x, uniform(g, -745.2, -708.3))};
    }
    default: {  // thresholds
        static const double ts[] = {709.782712893384, -708.3964185322641, -744.4400719213812, -745.1332191019411};
        double x = std::exp(uniform(g, -30, 30));
        if (below(g, 3) == 0)
            x = 1 + uniform(g, -1, 1) * 0x1p-30;
        if (x == 1)
            x = 0.75;
        double y = exponent_for(x, ts[below(g, 4)]);
        const int steps = static_cast<int>(below(g, 64)) - 32;
        for (int i = 0; i < std::abs(steps); ++i)
            y = std::nextafter(y, steps > 0 ? HUGE_VAL : -HUGE_VAL);
        return {x, y};
    }
    }
}

// Runs check(args) on count draws of every kind, split over threads; each
// thread has its own generator seeded from seed and its index. Returns the
// number of pairs for which check returned false.
inline std::uint64_t run_parallel(std::uint64_t count_per_kind, std::uint64_t seed, unsigned threads,
                                  const std::function<bool(const Args&)>& check)
{
    if (threads == 0)
        threads = 1;
    std::vector<std::uint64_t> bad(threads, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            mpfr_binary64();
            Rng g(seed * 1000003u + t);
            for (int k = 0; k < kind_count; ++k) {
                const std::uint64_t begin = count_per_kind * t / threads;
                const std::uint64_t end = count_per_kind * (t + 1) / threads;
                for (std::uint64_t i = begin; i < end; ++i)
                    if (!check(draw(static_cast<Kind>(k), g)))
                        ++bad[t];
            }
            mpfr_free_cache();
        });
    }
    for (auto& th : pool)
        th.join();
    std::uint64_t total = 0;
    for (auto b : bad)
        total += b;
    return total;
}

// check(a) for every pair of args, on threads threads that take the next
// pair in turn, each with binary64's range for MPFR; the number of pairs
// for which check returned false.
inline std::uint64_t count_failures(const std::vector<Args>& args, unsigned threads,
                                    const std::function<bool(const Args&)>& check)
{
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bad{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < (threads ? threads : 1); ++t)
        pool.emplace_back([&] {
            mpfr_binary64();
            for (std::size_t i; (i = next++) < args.size();)
                bad += !check(args[i]);
            mpfr_free_cache();
        });
    for (auto& th : pool)
        th.join();
    return bad;
}

}  // namespace powcases

#endif
