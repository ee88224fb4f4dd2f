// Constructed arguments whose power lies very near a midpoint between two
// doubles, for every exponent class with a closed form, placed in every
// binade of a range. Shared by the power tests and `make pow-check`.
//
//   x^-1/2: an odd 54-bit N and X = round(2^K / N^2) of 53 bits; where
//     d = X N^2 - 2^K is tiny, x = X 2^e (e + K even) has x^-1/2 =
//     N 2^-(K+e)/2 (1 + d/2^K)^-1/2, a midpoint times 1 - d/2^(K+1).
//     Consecutive odd N are walked with d updated exactly (search_minus_half).
//   x^1/2, x^3/2, x^5/2, x^-1/2 near powers of two: x = 2^2i (1 + k 2^-52)
//     with k odd and small gives x^(p/2) = 2^pi (1 + p k 2^-53 + O(k^2 2^-106)),
//     a midpoint within about k^2 2^-106 (and the same below a power of
//     two with 1 - k 2^-53).
//   x^1/2 in general: M odd of 54 bits with M^2 = X 2^t + r, r small
//     (M a square root of r modulo 2^t), so that sqrt(X 2^t) = M - r/(2M).
//   x^3/2, x^5/2 in general: random X kept where sqrt(X^p) lies within
//     2^-(53 + m) of a midpoint, found with exact integer square roots.
//   x^n for integers: r^n of 54 to 64 bits whose bits below the leading 53
//     are 10...0 plus or minus a little (r built bit by bit modulo 2^j), and
//     every odd r whose r^n (n >= 4) has 54 to 64 bits.
#ifndef KALVEX_POW_MIDPOINTS_H
#define KALVEX_POW_MIDPOINTS_H

#include <gmp.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "pow_cases.h"

namespace powmid {

typedef unsigned __int128 u128;
typedef __int128 i128;

// One solution of the -1/2 family: x = X 2^e for every e with e + K even
// is within about 2^-rel of a midpoint (rel the offset's bits below it).
struct MinusHalf {
    std::uint64_t X;
    int K;
    std::uint64_t N;
    double offset;  // d / 2^K, the relative offset of X N^2 from 2^K
};

// The 2^K and X = round(2^K / N^2) in [2^52, 2^53] for odd N in [2^53,
// 2^54), and d = X N^2 - 2^K; exact (GMP).
inline void minus_half_start(std::uint64_t N, std::uint64_t& X, int& K, i128& d)
{
    mpz_t n2, p, q, r;
    mpz_inits(n2, p, q, r, static_cast<mpz_ptr>(nullptr));
    mpz_set_ui(n2, N);
    mpz_mul(n2, n2, n2);
    K = static_cast<int>(mpz_sizeinbase(n2, 2)) + 52;
    mpz_set_ui(p, 1);
    mpz_mul_2exp(p, p, K);
    // round(p / n2) = floor((2 p + n2) / (2 n2))
    mpz_mul_2exp(q, p, 1);
    mpz_add(q, q, n2);
    mpz_mul_2exp(r, n2, 1);
    mpz_fdiv_q(q, q, r);
    X = mpz_get_ui(q);
    mpz_mul(q, q, n2);
    mpz_sub(q, q, p);  // d, |d| <= N^2 / 2 < 2^107
    const bool neg = mpz_sgn(q) < 0;
    mpz_abs(q, q);
    std::uint64_t w[2] = {0, 0};
    mpz_export(w, nullptr, -1, sizeof(std::uint64_t), 0, 0, q);
    const i128 m = static_cast<i128>((static_cast<u128>(w[1]) << 64) | w[0]);
    d = neg ? -m : m;
    mpz_clears(n2, p, q, r, static_cast<mpz_ptr>(nullptr));
}

inline double to_double(i128 v)
{
    return v < 0 ? -static_cast<double>(static_cast<u128>(-v)) : static_cast<double>(static_cast<u128>(v));
}

// Walks the odd N from N0 upwards until count solutions with |d| < 2^(K -
// bits) are found (or X leaves [2^52, 2^53]); x^-1/2 is then within about
// 2^-(bits + 1) of a midpoint. About 2^(bits - 54) steps per solution.
inline void search_minus_half(std::uint64_t N0, int bits, int count, std::vector<MinusHalf>& out)
{
    std::uint64_t N = N0 | 1, X;
    int K;
    i128 d;
    minus_half_start(N, X, K, d);
    const i128 limit = static_cast<i128>(1) << (K - bits);
    for (int found = 0; found < count;) {
        if (d < limit && d > -limit) {
            out.push_back({X, K, N, std::ldexp(to_double(d), -K)});
            ++found;
        }
        // N -> N + 2: X' = X - delta keeps |d'| <= (N + 2)^2 / 2, where
        // d' = d + X (4N + 4) - delta (N + 2)^2.
        const i128 n2 = static_cast<i128>(static_cast<u128>(N + 2) * (N + 2));
        i128 t = d + static_cast<i128>(X) * static_cast<i128>(4 * static_cast<u128>(N) + 4);
        while (2 * t > n2) {
            t -= n2;
            --X;
        }
        N += 2;
        d = t;
        if (X < (std::uint64_t(1) << 52) || N >= (std::uint64_t(1) << 54) - 2)
            return;
    }
}

// The doubles X 2^e for every e with e + parity even and lo <= X 2^e < hi
// (X < 2^53; subnormal ones only where X 2^e is exact).
inline void place(std::uint64_t X, int parity, double lo, double hi, std::vector<double>& xs)
{
    for (int e = -1140; e <= 1024; ++e) {
        if (((e + parity) & 1) != 0)
            continue;
        const double x = std::ldexp(static_cast<double>(X), e);
        if (!(x >= lo && x < hi) || std::ldexp(x, -e) != static_cast<double>(X))
            continue;
        xs.push_back(x);
    }
}

// x = 2^2i (1 + k 2^-52) and 2^2i (1 - k 2^-53), odd k <= kmax, in [lo, hi):
// near-midpoint arguments of every half-integral exponent.
inline void near_power_of_two(std::uint64_t kmax, double lo, double hi, std::vector<double>& xs)
{
    for (std::uint64_t k = 1; k <= kmax; k += 2) {
        place((std::uint64_t(1) << 52) + k, 52 & 1, lo, hi, xs);  // 2^52 + k, times 2^(e) with e even
        place((std::uint64_t(1) << 53) - k, 53 & 1, lo, hi, xs);  // (2^53 - k) 2^(e), e odd: 2^2i (1 - k 2^-53)
    }
}

// X of 53 bits with sqrt(X 2^55) = M - r/(2M), M odd of 54 bits: M^2 =
// X 2^55 + r for a small r = 1 mod 8 (of either sign), M a square root of r
// modulo 2^55, so M is that root modulo 2^54 or 2^54 minus it.
inline std::uint64_t sqrt_family_base(std::int64_t r)
{
    const std::uint64_t m =
        powcases::root_mod_pow2(static_cast<std::uint64_t>(r), 2, 55) & ((std::uint64_t(1) << 54) - 1);
    const std::uint64_t M = m >> 53 ? m : (std::uint64_t(1) << 54) - m;
    const i128 sq = static_cast<i128>(static_cast<u128>(M) * M);
    return static_cast<std::uint64_t>((sq - r) >> 55);
}

// X (< 2^53) whose x = X 2^e (e + parity even) has x^(p/2), p odd, within
// 2^-(53 + m) relative of a midpoint, from random odd X: sqrt(W^p) 2^s for
// W = X (parity 0) or 2X (parity 1), taken to 54 bits plus 40 more, must
// lie within 2^(40 - m) of an odd integer at 54 bits. About 2^m draws per
// solution.
struct HalfPowerBase {
    std::uint64_t X;
    int parity;
};

inline void search_half_power(int p, int m, int count, powcases::Rng& g, std::vector<HalfPowerBase>& out)
{
    mpz_t w, v, root;
    mpz_inits(w, v, root, static_cast<mpz_ptr>(nullptr));
    for (int found = 0; found < count;) {
        const std::uint64_t X = (std::uint64_t(1) << 52) | powcases::below(g, std::uint64_t(1) << 52) | 1;
        const int parity = static_cast<int>(powcases::below(g, 2));
        mpz_set_ui(w, X);
        mpz_mul_2exp(w, w, parity);
        mpz_pow_ui(v, w, p);
        // sqrt(v 2^2s) in [2^93, 2^94): 54 bits and 40 below.
        const long bits = static_cast<long>(mpz_sizeinbase(v, 2));  // v in [2^(bits-1), 2^bits)
        long two_s = 2 * 94 - bits;
        if (two_s & 1)
            ++two_s;
        if (two_s >= 0)
            mpz_mul_2exp(v, v, static_cast<mp_bitcnt_t>(two_s));
        else
            mpz_fdiv_q_2exp(v, v, static_cast<mp_bitcnt_t>(-two_s));
        mpz_sqrt(root, v);
        if (mpz_sizeinbase(root, 2) != 94)
            continue;
        // Distance of root / 2^40 from the nearest odd integer, in units 2^-40.
        const std::uint64_t low = mpz_getlimbn(root, 0) & ((std::uint64_t(1) << 41) - 1);
        const std::int64_t from_odd = static_cast<std::int64_t>(low) - (std::int64_t(1) << 40);
        if (std::llabs(from_odd) < (std::int64_t(1) << (40 - m))) {
            out.push_back({X, parity});
            ++found;
        }
    }
    mpz_clears(w, v, root, static_cast<mpz_ptr>(nullptr));
}

// Odd r and n >= 2 with r^n of 54 to 64 bits: every such r for n >= 4, and
// for n = 2 and 3 r built so that the bits of r^n below its leading 53 are
// 10...0 plus a small offset (r's low bits an n-th root modulo 2^j).
inline void exact_integer_powers(int constructed, powcases::Rng& g, std::vector<std::pair<std::uint64_t, int>>& out)
{
    auto bit_length = [](u128 v) {
        int n = 0;
        for (; v; v >>= 1)
            ++n;
        return n;
    };
    for (int n = 4; n <= 40; ++n)
        for (std::uint64_t r = 3;; r += 2) {
            u128 q = 1;
            bool over = false;
            for (int i = 0; i < n && !over; ++i) {
                q *= r;
                over = q >> 64 != 0;
            }
            if (over)
                break;
            if (bit_length(q) >= 54)
                out.push_back({r, n});
        }
    for (int i = 0; i < constructed; ++i) {
        const int n = 2 + static_cast<int>(powcases::below(g, 2));
        const int L = 54 + static_cast<int>(powcases::below(g, 11));  // bits of r^n
        const int rbits = (L + n - 1) / n;
        const int j = L - 53;
        std::uint64_t r = (std::uint64_t(1) << (rbits - 1)) | powcases::below(g, std::uint64_t(1) << (rbits - 1)) | 1;
        if (j >= 4) {
            std::int64_t off = static_cast<std::int64_t>(powcases::below(g, 17)) - 8;
            std::uint64_t low = (std::uint64_t(1) << (j - 1)) + static_cast<std::uint64_t>(off);
            low |= 1;
            if (n == 2)
                low = (low & ~std::uint64_t(7)) | 1;  // an odd square is 1 mod 8
            const std::uint64_t mask = (std::uint64_t(1) << j) - 1;
            r = (r & ~mask) | (powcases::root_mod_pow2(low, n, j) & mask);
        }
        u128 q = 1;
        for (int k = 0; k < n; ++k)
            q *= r;
        if (bit_length(q) >= 54 && bit_length(q) <= 64)
            out.push_back({r, n});
    }
}

// The -1/2 family: solutions from several starts (one thread each).
inline std::vector<MinusHalf> minus_half_solutions(int starts, int per_start, int bits)
{
    std::vector<std::vector<MinusHalf>> found(starts);
    std::vector<std::thread> pool;
    for (int s = 0; s < starts; ++s)
        pool.emplace_back([&, s] {
            powcases::Rng g(77 + s);
            const std::uint64_t N0 = (std::uint64_t(1) << 53) + powcases::below(g, std::uint64_t(1) << 53);
            search_minus_half(N0, bits, per_start, found[s]);
        });
    for (auto& th : pool)
        th.join();
    std::vector<MinusHalf> all;
    for (const auto& f : found)
        all.insert(all.end(), f.begin(), f.end());
    return all;
}

// Arguments of x^-1/2 near midpoints, over every binade: 320 depth
// solutions at 2^-73 and closer, and the deep ones near powers of two
// (2^-80 and closer) in the extreme binades.
inline std::vector<double> minus_half_arguments(int depth)
{
    std::vector<double> xs;
    for (const auto& s : minus_half_solutions(8, 40 * depth, 72))
        place(s.X, s.K & 1, 0x1p-1074, HUGE_VAL, xs);
    near_power_of_two(1 << 10, 0x1p-1074, 0x1p-900, xs);
    near_power_of_two(1 << 10, 0x1p900, HUGE_VAL, xs);
    return xs;
}

// Arguments of x^(p/2), p = 1, 3, 5, near midpoints: 160 depth random
// solutions at 2^-65 and closer and the deep ones near powers of two,
// over every binade.
inline std::vector<double> half_power_arguments(int p, int depth, unsigned threads)
{
    std::vector<std::vector<HalfPowerBase>> found(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            powcases::Rng g(1000 * p + t);
            search_half_power(p, 12, 160 * depth / static_cast<int>(threads) + 1, g, found[t]);
        });
    for (auto& th : pool)
        th.join();
    std::vector<double> xs;
    for (const auto& f : found)
        for (const auto& b : f)
            place(b.X, b.parity, 0x1p-1074, HUGE_VAL, xs);
    near_power_of_two(1 << 9, 0x1p-1074, HUGE_VAL, xs);
    return xs;
}

}  // namespace powmid

#endif
