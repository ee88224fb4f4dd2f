// The x87 control and status words and SSE's MXCSR, read and written
// directly. 32-bit x86 with GCC-style inline assembly only.
#ifndef KALVEX_WIN32_X87_H
#define KALVEX_WIN32_X87_H

#include <cstdint>

namespace kalvex_x87 {

// Control word fields. The writers below are also compiler barriers, so
// that no memory access moves across a change of the control word.
constexpr std::uint16_t CW_MASKS = 0x003f;      // exception masks IM DM ZM OM UM PM
constexpr std::uint16_t CW_PRECISION = 0x0300;  // precision control
constexpr std::uint16_t CW_PC_53 = 0x0200;      // 53-bit significands (double)
constexpr std::uint16_t CW_PC_64 = 0x0300;      // 64-bit significands (extended)
constexpr std::uint16_t CW_ROUNDING = 0x0c00;   // rounding control
constexpr std::uint16_t CW_RC_NEAREST = 0x0000; // round to nearest even

// Status word bits that a pending exception leaves: the six flags, the
// stack fault, the error summary and busy. fnclex clears exactly these.
constexpr std::uint16_t SW_FLAGS = 0x003f;
constexpr std::uint16_t SW_PENDING = 0x80ff;

inline std::uint16_t control_word()
{
    std::uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

inline std::uint16_t status_word()
{
    std::uint16_t sw;
    __asm__ __volatile__("fnstsw %0" : "=m"(sw));
    return sw;
}

inline void set_control_word(std::uint16_t cw)
{
    __asm__ __volatile__("fldcw %0" : : "m"(cw) : "memory");
}

inline void clear_exception_flags()
{
    __asm__ __volatile__("fnclex" : : : "memory");
}

// Sets exception flags in the status word as if the operations had run.
// Only flags whose exceptions are masked may be raised, or the next x87
// instruction traps.
inline void raise_exception_flags(std::uint16_t flags)
{
    // Protected-mode 32-bit environment: control, status, tag words first.
    std::uint32_t env[7];
    __asm__ __volatile__("fnstenv %0" : "=m"(env));
    env[1] |= flags & SW_FLAGS;
    __asm__ __volatile__("fldenv %0" : : "m"(env) : "memory");
}

inline std::uint32_t mxcsr()
{
    std::uint32_t v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}

}  // namespace kalvex_x87

#endif
