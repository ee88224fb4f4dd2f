// Small helpers shared by the kernel tests.
#ifndef KALVEX_TEST_UTIL_H
#define KALVEX_TEST_UTIL_H

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kalvex.h"

namespace kxtest {

// All 25 outputs of one call, in the order out0, out1[1..13], out2[1..7],
// out3[1..4].
using Outputs = std::array<double, 25>;

inline int out1(int k) { return k; }        // out1[k], k from 1
inline int out2(int k) { return 13 + k; }   // out2[k]
inline int out3(int k) { return 20 + k; }   // out3[k]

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

// Same double: identical bits, or both NaN.
inline bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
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

}  // namespace kxtest

#endif
