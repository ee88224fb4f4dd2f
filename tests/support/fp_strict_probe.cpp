// Compiled, never run: whether platform/fp_strict.h accepts the target's
// double arithmetic. With KALVEX_PROBE_SYSTEM_HEADER a system header comes
// first, as in the kernel's units (MinGW's headers define Microsoft's target
// macros too); without, it needs no 32-bit C library to compile.
#ifdef KALVEX_PROBE_SYSTEM_HEADER
#include <cstdio>
#endif

#include "fp_strict.h"

double fp_strict_probe(double a, double b, double c)
{
    return a * b + c;
}
