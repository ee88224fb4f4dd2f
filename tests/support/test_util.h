// Small helpers shared by the kernel tests.
#ifndef KALVEX_TEST_UTIL_H
#define KALVEX_TEST_UTIL_H

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kalvex.h"

namespace kxtest {

// Special doubles the generated cases mix in.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double tiny = std::numeric_limits<double>::denorm_min();

// All 25 outputs of one call, in the order out0, out1[1..13], out2[1..7],
// out3[1..4].
using Outputs = std::array<double, 25>;

inline int out1(int k) { return k; }        // out1[k], k from 1
inline int out2(int k) { return 13 + k; }   // out2[k]
inline int out3(int k) { return 20 + k; }   // out3[k]

// n deterministic values in [lo, hi) from a 64-bit linear congruential
// generator seeded with seed.
inline std::vector<double> series(std::size_t n, double lo, double hi, std::uint64_t seed)
{
    std::vector<double> v(n);
    for (std::size_t k = 0; k < n; ++k) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        v[k] = lo + (hi - lo) * (static_cast<double>(seed >> 11) * 0x1p-53);
    }
    return v;
}

struct Inputs {
    double P1, P2, P3, P4, P5;
    std::int32_t N;
    double P7;
    std::vector<double> A, B, C;
};

inline Outputs run(const Inputs& in, kalvex::PairEvaluation how = kalvex::PairEvaluation::fast)
{
    Outputs o;
    o.fill(12345.0);  // not a value the kernel leaves behind
    kalvex::run_moment_kernel(in.P1, in.P2, in.P3, in.P4, in.P5, in.N, in.P7,
                              in.A.empty() ? nullptr : in.A.data(),
                              in.B.empty() ? nullptr : in.B.data(),
                              in.C.empty() ? nullptr : in.C.data(),
                              &o[0], &o[1], &o[14], &o[21], how);
    return o;
}

inline std::uint64_t bits(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// v as a C99 hex float, for messages.
inline std::string hex(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

// Same double: identical bits, or both NaN.
inline bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

// Every observation's pair sums as the direct pass forms them: the record
// either walk folds for observation i, at index i.
inline std::vector<kalvex::PairSums> direct_pair_sums(const kalvex::ParameterFactors& pf,
                                                     double P1, std::int32_t N,
                                                     const double* A, const double* B,
                                                     const double* C)
{
    std::vector<kalvex::PairSums> out(N > 0 ? N : 0);
    for (std::int32_t i = 0; i < N; ++i) {
        kalvex::SeriesSums scratch{};
        const double a = A[i];
        const kalvex::ObservationTerms o =
            kalvex::accumulate_observation(pf, scratch, N, i, a, B[i], C[i]);
        out[i] = kalvex::accumulate_pairs(pf, P1, N, i, A, a, o.t15, o.t25);
    }
    return out;
}

// Within one unit of the tenth significant digit of a published value.
inline ::testing::AssertionResult near10(double actual, double expected)
{
    if (expected == 0.0) {
        if (actual == 0.0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << actual << " is not zero";
    }
    const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(expected))) - 9);
    if (std::fabs(actual - expected) <= unit * 1.0000001)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "actual " << std::to_string(actual) << " (" << actual
                                         << ") differs from " << expected << " by more than " << unit;
}

// Within one unit of the seventh significant digit.
inline ::testing::AssertionResult near7(double actual, double expected)
{
    const double unit = expected == 0.0 ? 1e-12 : std::pow(10.0, std::floor(std::log10(std::fabs(expected))) - 6);
    if (std::fabs(actual - expected) <= unit * 1.0000001)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "actual " << actual << " differs from " << expected
                                         << " by more than " << unit;
}

// Host counts (input 6, a double) and the signed 32-bit N each converts to:
// truncation toward zero, then the low 32 bits of the 64-bit result; 2^63
// and beyond, NaN and infinities give 0. The conversion's own tests and the
// host entry's (through the stand-in host, in every rounding mode) share it.
struct CountCase {
    double raw;
    std::int32_t N;
};

const CountCase count_cases[] = {
    {3.9, 3}, {0.999, 0}, {-0.5, 0}, {-3.9, -3}, {5.0, 5}, {-0.0, 0},
    {0.5, 0}, {1.5, 1}, {-1.5, -1}, {3.5, 3}, {-3.5, -3},  // halves: no rounding to even
    {1e-310, 0},                                         // subnormal
    {2147483647.0, 2147483647},                          // largest 32-bit count
    {2147483647.9, 2147483647},
    {0x1p31 - 0.5, 2147483647},
    {0x1p31, -2147483647 - 1},                           // wraps
    {-0x1p31, -2147483647 - 1},
    {-0x1p31 - 0.5, -2147483647 - 1},
    {-2147483649.0, 2147483647},
    {0x1p32 + 5, 5},
    {-0x1p32 - 2, -2},
    {0x1p32 + 0x1p31 - 1, 2147483647},
    {3e9, -1294967296},
    {-3e9, 1294967296},
    {0x1p51 + 0.5, 0},                                   // low 32 bits all zero
    {-(0x1p51 + 0.5), 0},
    {0x1.fffffffffffffp62, -1024},                       // largest double below 2^63: 2^63 - 1024
    {-0x1.fffffffffffffp62, 1024},
    {0x1p63, 0},                                         // magnitudes of 2^63 or more
    {-0x1p63, 0},
    {1e300, 0},
    {std::numeric_limits<double>::infinity(), 0},
    {-std::numeric_limits<double>::infinity(), 0},
    {std::numeric_limits<double>::quiet_NaN(), 0},
    {-std::numeric_limits<double>::quiet_NaN(), 0},
};

}  // namespace kxtest

#endif
