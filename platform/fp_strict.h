// Included, before any other header of the module, by every unit whose
// arithmetic reaches an output: the power function's, the kernel's, and the
// engine's run, split and walk units (directly or through their own first
// header). In them each multiplication and addition is rounded on its own, never fused into a multiply-add, whatever flags the
// build passes (the Octave package builds with the host's own flags). On
// 32-bit x86 a build whose doubles would live in the x87's extended registers
// is refused: its results would depend on the precision control of the
// calling thread and on when the compiler spills a register.
#ifndef KALVEX_FP_STRICT_H
#define KALVEX_FP_STRICT_H

#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "32-bit x86 without SSE2 double arithmetic: build with -msse2 -mfpmath=sse"
#endif
// Microsoft's compiler (MinGW's headers define _M_IX86 as well, for GCC,
// which the test above covers).
#if defined(_M_IX86) && !defined(__i386__) && (!defined(_M_IX86_FP) || _M_IX86_FP < 2)
#error "32-bit x86 without SSE2 double arithmetic: build with /arch:SSE2 or higher"
#endif

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

#endif
