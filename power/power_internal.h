// Shared by the power units: the accurate path and the helpers that turn an
// integer significand into a correctly rounded double.
#ifndef KALVEX_POWER_INTERNAL_H
#define KALVEX_POWER_INTERNAL_H

#include <cstdint>
#include <cstring>

namespace kalvex {
namespace powdetail {

inline std::uint64_t bits_of(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

inline double double_of(std::uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// The double M * 2^q for 0 <= M <= 2^53 and q >= -1074 (q is the exponent of
// M's last bit, so this is exact whenever the result is finite); +inf when
// it is too large.
double compose(std::uint64_t M, int q);

// The double nearest to P * 2^s (ties to even), P > 0: subnormal results
// and overflow to +inf included.
double round_scaled(std::uint64_t P, int s);

// x^y for x > 0 finite, x != 1, y finite and nonzero, negated when negate
// is set, correctly rounded: exact and halfway cases first, then a loop in
// rising fixed-point precision.
double pow_accurate(double x, double y, bool negate);

#if defined(KALVEX_POW_TEST_ENTRIES)
// Entry points for the tests and benchmarks, only in the power library's
// test build (kalvex_pow_testing, see power/CMakeLists.txt).

// The values of kx_pow's stages before their rounding tests, for the tests
// that measure their errors: x^y = (hi + lo) 2^scale within rel.
struct StageValue {
    double hi, lo;  // the value, scaled by 2^-scale
    int scale;      // its power of two
    double rel;     // the relative error the rounding test allows
    bool relative_lo = false;  // the value is hi (1 + lo) instead (the fused quick stage's)
};

// The half-integral route (y = -1/2 for x <= 2^1000, 3/2 for x in
// [2^-600, 2^600], 5/2 for x in [2^-380, 2^380]).
StageValue half_stage(double x, double y);

// The log/exp path for |y| < 2^65: the quick stage (26-bit products, one
// rounding of each low part, results well inside the normal range), the
// opening stage (low parts of r^2 and of exp's product left out), the full
// one with the cheap cubic term of log1p, or the second stage with the
// precise one; false when it decides that x^y is out of range or, for the
// quick stage, near the range's ends, without a value.
enum class FastStage { quick, opening, full, precise };
bool fast_stage(double x, double y, StageValue& v, FastStage stage);

// The quick stage of the version the test knob names (pow_versions.h).
bool quick_stage(double x, double y, StageValue& v);

// The fast path's rounding of results below 1.1 2^-1022 to the subnormal
// grid: (hi + lo) 2^ki within rel of x^y; false when it cannot decide.
bool round_subnormal(double hi, double lo, double rel, int ki, double& result);

// Whether kx_pow settles x^y (x > 0 finite, x != 1, y finite and nonzero,
// round-to-nearest) without its accurate path: for the benchmark's count of
// the arguments that reach it.
bool decided_without_accurate_path(double x, double y);
#endif

}  // namespace powdetail
}  // namespace kalvex

#endif
