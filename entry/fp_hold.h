// Holding the calling thread's floating-point environment around the
// module's own arithmetic.
//
// fp_hold saves the whole environment, clears the exception flags, masks
// every exception and turns flush-to-zero off (x86's FTZ and DAZ, aarch64's
// FZ and FIZ), so that subnormals stay subnormals whatever the caller runs
// with; rounding and precision stay as they are. fp_restore puts the saved
// control state and flags back exactly as they were, so whatever the module
// raised in between is dropped.
//
// By default these are <cfenv>'s feholdexcept and fesetenv, which cover
// every unit doubles run in on the usual platforms, and the flush controls
// of platform/fp_flush.h, which <cfenv> does not know. 32-bit Windows builds
// with MinGW, whose versions cover the x87 unit but not SSE's MXCSR, define
// KALVEX_FP_HOLD_X86 and take the implementation of platform/fp_hold_x86.h.
#ifndef KALVEX_FP_HOLD_H
#define KALVEX_FP_HOLD_H

#if defined(KALVEX_FP_HOLD_X86)
#include "fp_hold_x86.h"
#else
#include <cfenv>

#include "fp_flush.h"

namespace kalvex {

// The caller's environment while it is held.
struct FpHeld {
    std::fenv_t env;
    FlushState flush;  // the caller's flush-to-zero bits
};

inline void fp_hold(FpHeld& held)
{
    std::feholdexcept(&held.env);
    held.flush = flush_clear();
}

inline void fp_restore(const FpHeld& held)
{
    std::fesetenv(&held.env);
    flush_restore(held.flush);
}

}  // namespace kalvex

#endif
#endif
