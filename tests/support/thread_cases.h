// Cases and comparisons shared by the threaded-call tests.
#ifndef KALVEX_TEST_THREAD_CASES_H
#define KALVEX_TEST_THREAD_CASES_H

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "test_util.h"

namespace kxthreads {

using kxtest::Inputs;
using kxtest::Outputs;
using kxtest::series;

constexpr int rounding_modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

// Cases: ordinary and m2 >= 1 data with NaN, infinities, zeros and negative
// values in A, B and C, and without them; wholly negative A; the degenerate
// factors.
inline std::vector<Inputs> cases(std::int32_t N)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double qnan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = static_cast<std::size_t>(N);
    auto make = [n, N](double P2, double P3, double P4, double lo, std::uint64_t seed) {
        return Inputs{0.3, P2, P3, P4, 1.0, N, 0.01, series(n, lo, 2.5, seed),
                      series(n, 0.1, 2.0, seed + 1), series(n, -1.0, 1.0, seed + 2)};
    };
    std::vector<Inputs> v = {
        make(0.6, 0.05, 0.5, 0.05, 1),      // ordinary, with specials below
        make(0.1, 0.5, 0.5, 0.05, 2),       // m2 >= 1, with specials below
        make(0.6, 0.05, 0.5, 0.05, 7),      // ordinary: no output is NaN
        make(0.1, 0.5, 0.5, 0.05, 8),       // m2 >= 1, likewise
        make(0.6, 0.05, 0.5, -2.0, 3),      // negative A
        make(0.5, 0.25, 1.0, 0.05, 4),      // m1 = 1
        make(-0.125, 0.5, 0.5, 0.05, 5),    // m2 = 1
        make(-0.0625, 0.25, 0.5, 0.05, 6),  // m1 = m2
    };
    for (int k = 0; k < 2; ++k) {
        Inputs& c = v[k];
        c.A[n / 3] = qnan;
        c.A[n / 2] = 0.0;
        c.A[n / 2 + 1] = -0.0;
        c.A[n - 2] = inf;
        c.A[n / 5] = -0.7;
        c.B[n / 4] = -inf;
        c.C[n - 1] = qnan;
    }
    return v;
}

inline bool identical(const Outputs& a, const Outputs& b)
{
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

}  // namespace kxthreads

#endif
