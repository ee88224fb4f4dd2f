// The flush-to-zero controls of the calling thread: MXCSR's FTZ and DAZ on
// x86, FPCR's FZ and FIZ on aarch64. With any of them set, subnormal
// operands or results become zeros and the doubles are no longer IEEE's.
// A host may run with them set (a library built with fast-math options sets
// them for the whole process when it loads), so the module clears them for
// its own arithmetic and gives the caller's bits back afterwards.
//
// flush_clear returns the caller's controls and clears them; flush_restore
// puts exactly those bits back and touches nothing else. Platforms without
// such controls hold nothing.
#ifndef KALVEX_FP_FLUSH_H
#define KALVEX_FP_FLUSH_H

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || (defined(__i386__) && defined(__SSE__)) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define KALVEX_FLUSH_MXCSR 1
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define KALVEX_FLUSH_FPCR 1
#endif

namespace kalvex {

#if defined(KALVEX_FLUSH_MXCSR)
// MXCSR bit 15 flushes subnormal results (FTZ), bit 6 reads subnormal
// operands as zeros (DAZ).
constexpr std::uint32_t FLUSH_BITS = 0x8040;
using FlushState = std::uint32_t;

inline FlushState flush_clear()
{
    const std::uint32_t csr = _mm_getcsr();
    if (csr & FLUSH_BITS)
        _mm_setcsr(csr & ~FLUSH_BITS);
    return csr & FLUSH_BITS;
}

inline void flush_restore(FlushState caller)
{
    const std::uint32_t csr = _mm_getcsr();
    if ((csr & FLUSH_BITS) != caller)
        _mm_setcsr((csr & ~FLUSH_BITS) | caller);
}
#elif defined(KALVEX_FLUSH_FPCR)
// FPCR bit 24 flushes subnormals (FZ); bit 0 flushes subnormal inputs
// (FIZ, only where the alternate floating-point behaviour exists; a zero
// there otherwise, and writing zero is harmless).
constexpr std::uint64_t FLUSH_BITS = (std::uint64_t{1} << 24) | 1u;
using FlushState = std::uint64_t;

inline std::uint64_t fpcr()
{
    std::uint64_t v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v));
    return v;
}

inline void set_fpcr(std::uint64_t v)
{
    __asm__ __volatile__("msr fpcr, %0" : : "r"(v) : "memory");
}

inline FlushState flush_clear()
{
    const std::uint64_t cr = fpcr();
    if (cr & FLUSH_BITS)
        set_fpcr(cr & ~FLUSH_BITS);
    return cr & FLUSH_BITS;
}

inline void flush_restore(FlushState caller)
{
    const std::uint64_t cr = fpcr();
    if ((cr & FLUSH_BITS) != caller)
        set_fpcr((cr & ~FLUSH_BITS) | caller);
}
#else
using FlushState = int;
inline FlushState flush_clear() { return 0; }
inline void flush_restore(FlushState) {}
#endif

}  // namespace kalvex

#endif
