// The control word of kx_pow's arithmetic: the rounding mode and the
// flush-to-zero controls of the unit that does double arithmetic, read and
// set directly where that is cheap (MXCSR on x86 with SSE2, FPCR on
// aarch64): those bits only, so flags and other control bits stay the
// caller's, and one write sets them all. And the cheap tests by which the
// common case goes without reading it.
#ifndef KALVEX_POW_CONTROL_H
#define KALVEX_POW_CONTROL_H

#include "fp_strict.h"
#include "fp_flush.h"
#include "power_internal.h"

#include <cfenv>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define KALVEX_POW_MXCSR 1
#endif

namespace kalvex {
namespace powdetail {

#if defined(KALVEX_POW_MXCSR)
const unsigned kControlMask = 0x6000u | 0x8000u | 0x0040u;  // MXCSR RC, FTZ, DAZ; 0 is to nearest, kept
inline unsigned control_bits()
{
    return _mm_getcsr() & kControlMask;
}
inline void set_control_bits(unsigned b)
{
    _mm_setcsr((_mm_getcsr() & ~kControlMask) | b);
}
#elif defined(KALVEX_FLUSH_FPCR)
// FPCR RMode and the flush bits FZ and FIZ (flush inputs, where the
// processor has it).
const std::uint64_t kControlMask = 0xc00000u | FLUSH_BITS;
inline std::uint64_t control_bits()
{
    return fpcr() & kControlMask;
}
inline void set_control_bits(std::uint64_t b)
{
    set_fpcr((fpcr() & ~kControlMask) | b);
}
#else
inline int control_bits()
{
    const int m = std::fegetround();
    return m == FE_TONEAREST ? 0 : m;
}
inline void set_control_bits(int b)
{
    std::fesetround(b == 0 ? FE_TONEAREST : b);
}
#endif

inline bool is_subnormal(double d)
{
    return (bits_of(d) << 1) - 1 < (std::uint64_t(1) << 53) - 1;
}

// The cheap test of the rounding mode: one + 2^-60 and one - 2^-60 are both
// 1 in the nearest mode only. The caller forms one as 1 (or NaN) from an
// operand, in a way no compiler can fold.
inline bool rounds_to_nearest(double one)
{
    return one + 0x1p-60 == one - 0x1p-60;
}

// 1 for rounds_to_nearest when y is finite: where the compiler allows, a
// load it cannot fold (cheaper than an operation on y), otherwise y * 0 +
// 1.
#if defined(__GNUC__)
// 1, defined in power.cpp; hidden where the format has it, so that it is
// read directly and not through a global offset table.
#if defined(__ELF__)
__attribute__((visibility("hidden")))
#endif
extern const volatile double unfolded_one_value;
#endif

inline double unfolded_one(double y)
{
#if defined(__GNUC__)
    (void)y;
    return unfolded_one_value;
#else
    return y * 0 + 1;
#endif
}

}  // namespace powdetail
}  // namespace kalvex

#endif
