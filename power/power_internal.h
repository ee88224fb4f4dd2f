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

}  // namespace powdetail
}  // namespace kalvex

#endif
