// The floating-point control state of a thread (rounding, precision,
// flush-to-zero, exception masks), read from one thread and set on another:
// a worker computing part of a call must round exactly as the caller does.
//
// x86 (32 and 64 bits): the x87 control word and MXCSR's control bits,
// FTZ and DAZ included. aarch64: FPCR. Elsewhere: <cfenv>'s environment.
// Only control is carried; exception flags stay with each thread.
#ifndef KALVEX_FP_CONTROL_H
#define KALVEX_FP_CONTROL_H

#include <cstdint>

#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#include "x87.h"
#define KALVEX_FP_CONTROL_X86 1
#elif defined(__aarch64__) && defined(__GNUC__)
#include "fp_flush.h"  // fpcr, set_fpcr
#define KALVEX_FP_CONTROL_AARCH64 1
#else
#include <cfenv>
#endif

namespace kalvex {

#if defined(KALVEX_FP_CONTROL_X86)

struct FpControl {
    std::uint16_t x87;  // control word
    std::uint32_t mxcsr;
};

inline FpControl fp_control_now()
{
    return FpControl{kalvex_x87::control_word(), kalvex_x87::mxcsr()};
}

// A thread's control at program start on Linux: round to nearest, 64-bit
// x87 precision, no flush to zero, every exception masked.
inline FpControl fp_control_default()
{
    return FpControl{0x037f, 0x1f80};
}

// c with every exception masked, the flags of this thread left alone.
inline void fp_control_set_masked(const FpControl& c)
{
    using namespace kalvex_x87;
    set_control_word(static_cast<std::uint16_t>(c.x87 | CW_MASKS));
    set_mxcsr((c.mxcsr | MXCSR_MASKS) & ~MXCSR_FLAGS);
}

// c exactly, as fp_control_now gave it (its flags are dropped).
inline void fp_control_set(const FpControl& c)
{
    using namespace kalvex_x87;
    set_control_word(c.x87);
    set_mxcsr(c.mxcsr & ~MXCSR_FLAGS);
}

#elif defined(KALVEX_FP_CONTROL_AARCH64)

struct FpControl {
    std::uint64_t fpcr;
};

// FPCR's trap enables: IOE DZE OFE UFE IXE (bits 8-12) and IDE (15).
constexpr std::uint64_t FPCR_TRAPS = 0x9f00;

inline FpControl fp_control_now()
{
    return FpControl{fpcr()};
}

inline void fp_control_set(const FpControl& c)
{
    set_fpcr(c.fpcr);
}

// Round to nearest, no flush to zero, no traps.
inline FpControl fp_control_default()
{
    return FpControl{0};
}

inline void fp_control_set_masked(const FpControl& c)
{
    fp_control_set(FpControl{c.fpcr & ~FPCR_TRAPS});
}

#else

struct FpControl {
    std::fenv_t env;
};

inline FpControl fp_control_now()
{
    FpControl c;
    std::fegetenv(&c.env);
    return c;
}

inline void fp_control_set(const FpControl& c)
{
    std::fesetenv(&c.env);
}

inline FpControl fp_control_default()
{
    FpControl c;
    const FpControl now = fp_control_now();
    std::fesetenv(FE_DFL_ENV);
    std::fegetenv(&c.env);
    fp_control_set(now);
    return c;
}

inline void fp_control_set_masked(const FpControl& c)
{
    std::fesetenv(&c.env);
    std::fenv_t held;
    std::feholdexcept(&held);
}

#endif

}  // namespace kalvex

#endif
