// Holding the calling thread's floating-point environment around the
// module's own arithmetic.
//
// fp_hold saves the whole environment, clears the exception flags and masks
// every exception; rounding and precision stay as they are. fp_restore puts
// the saved control state and flags back exactly as they were, so whatever
// the module raised in between is dropped.
//
// By default these are <cfenv>'s feholdexcept and fesetenv, which cover
// every unit doubles run in on the usual platforms. 32-bit Windows builds
// with MinGW, whose versions cover the x87 unit but not SSE's MXCSR, define
// KALVEX_FP_HOLD_X86 and take the implementation of platform/fp_hold_x86.h.
#ifndef KALVEX_FP_HOLD_H
#define KALVEX_FP_HOLD_H

#if defined(KALVEX_FP_HOLD_X86)
#include "fp_hold_x86.h"
#else
#include <cfenv>

namespace kalvex {

// The caller's environment while it is held.
struct FpHeld {
    std::fenv_t env;
};

inline void fp_hold(FpHeld& held)
{
    std::feholdexcept(&held.env);
}

inline void fp_restore(const FpHeld& held)
{
    std::fesetenv(&held.env);
}

}  // namespace kalvex

#endif
#endif
