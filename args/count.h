// Conversion of the host's count argument (a double) to the kernel's signed
// 32-bit observation count.
#ifndef KALVEX_COUNT_H
#define KALVEX_COUNT_H

#include <cstdint>

namespace kalvex {

// Truncates toward zero whatever the rounding mode, then keeps the low 32
// bits of the 64-bit result, so 2^32 + 5 gives 5 and 3e9 a negative count.
// Magnitudes of 2^63 or more, NaN and infinities give 0. Raises no invalid
// operation (only inexact, for a fraction) and leaves the rounding mode as
// it was.
std::int32_t convert_count(double v);

}  // namespace kalvex

#endif
