// pow for the module on 32-bit Windows.
//
// MinGW's pow works in the x87 unit (log2 and exp2 in extended precision)
// and so would follow whatever precision and rounding control the calling
// thread has: a host running with 24-bit precision or rounding toward zero
// would get different results. The kernel's arithmetic is SSE2 and ignores
// the x87 state; this wrapper makes pow do the same by running it with
// 64-bit precision and round-to-nearest and giving the caller's control
// word back before returning. The result is rounded to double while that
// state still holds. Exception masks are left as they are.
//
// Linked with --wrap=pow, so every call of pow in the module lands here
// and __real_pow is MinGW's own.
#include <cstdint>

#include "x87.h"

extern "C" double __real_pow(double x, double y);

extern "C" double __wrap_pow(double x, double y)
{
    using namespace kalvex_x87;
    const std::uint16_t caller = control_word();
    set_control_word(static_cast<std::uint16_t>((caller & ~(CW_PRECISION | CW_ROUNDING)) | CW_PC_64 | CW_RC_NEAREST));
    const volatile double r = __real_pow(x, y);
    set_control_word(caller);
    return r;
}
