#include "count.h"

#include <cmath>

namespace kalvex {

std::int32_t convert_count(double v)
{
    // isless is a quiet comparison: NaN fails it without raising invalid.
    if (!std::isless(std::fabs(v), 0x1p63))
        return 0;
    // A double-to-integer cast truncates by definition, independent of the
    // rounding mode; in range it is exact and raises nothing.
    const std::int64_t t = static_cast<std::int64_t>(v);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(t)));
}

}  // namespace kalvex
