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

// Status word bits that a pending exception leaves: the six flags, the
// stack fault, the error summary and busy. fnclex clears exactly these.
constexpr std::uint16_t SW_FLAGS = 0x003f;
constexpr std::uint16_t SW_PENDING = 0x80ff;
constexpr std::uint16_t SW_TOP = 0x3800;        // top of the register stack

// MXCSR: exception flags IE DE ZE OE UE PE in bits 0-5, their masks in 7-12.
constexpr std::uint32_t MXCSR_FLAGS = 0x003f;
constexpr std::uint32_t MXCSR_MASKS = 0x1f80;
// Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr std::uint32_t MXCSR_FLUSH = 0x8040;

// The x87 environment as fnstenv stores it in 32-bit protected mode.
struct Env {
    std::uint16_t cw, cw_high;
    std::uint16_t sw, sw_high;
    std::uint16_t tags, tags_high;
    std::uint32_t ip;
    std::uint16_t cs, opcode;
    std::uint32_t dp;
    std::uint16_t ds, ds_high;
};
static_assert(sizeof(Env) == 28, "fnstenv stores 28 bytes in 32-bit mode");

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

// fnstenv also masks every x87 exception, as a side effect.
inline void store_env(Env& env)
{
    __asm__ __volatile__("fnstenv %0" : "=m"(env) : : "memory");
}

inline void load_env(const Env& env)
{
    __asm__ __volatile__("fldenv %0" : : "m"(env) : "memory");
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
    Env env;
    store_env(env);
    env.sw = static_cast<std::uint16_t>(env.sw | (flags & SW_FLAGS));
    load_env(env);
}

inline std::uint32_t mxcsr()
{
    std::uint32_t v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}

inline void set_mxcsr(std::uint32_t v)
{
    __asm__ __volatile__("ldmxcsr %0" : : "m"(v) : "memory");
}

}  // namespace kalvex_x87

#endif
