// Holding the calling thread's floating-point environment on 32-bit x86
// with SSE2, for entry/fp_hold.h: both the x87 unit and MXCSR.
//
// The module's doubles run in SSE2, but MinGW's static feholdexcept and
// fesetenv save and restore only the x87 environment (fnstenv; fnclex), so a
// host with SSE exceptions unmasked would trap inside the module and every
// call would leave SSE flags behind. Here both units are held: exceptions
// masked, flags cleared and SSE's flush-to-zero and denormals-are-zero off
// while the module computes, and on restore the caller's x87 control word,
// x87 status word and MXCSR bit for bit.
#ifndef KALVEX_WIN32_FP_HOLD_X86_H
#define KALVEX_WIN32_FP_HOLD_X86_H

#include <cstdint>

#include "x87.h"

namespace kalvex {

// The caller's environment while it is held.
struct FpHeld {
    kalvex_x87::Env x87;  // control word, status word, tags, last instruction
    std::uint32_t mxcsr;
};

inline void fp_hold(FpHeld& held)
{
    using namespace kalvex_x87;
    store_env(held.x87);
    clear_exception_flags();
    set_control_word(static_cast<std::uint16_t>(held.x87.cw | CW_MASKS));
    held.mxcsr = mxcsr();
    set_mxcsr((held.mxcsr | MXCSR_MASKS) & ~(MXCSR_FLAGS | MXCSR_FLUSH));
}

inline void fp_restore(const FpHeld& held)
{
    using namespace kalvex_x87;
    set_mxcsr(held.mxcsr);
    // The caller's control and status words onto the current environment.
    // The register stack is as empty as it was at hold; its top-of-stack
    // field is kept from now, so the tag word and top stay consistent.
    Env now;
    store_env(now);
    now.cw = held.x87.cw;
    now.sw = static_cast<std::uint16_t>((held.x87.sw & ~SW_TOP) | (now.sw & SW_TOP));
    load_env(now);
}

}  // namespace kalvex

#endif
