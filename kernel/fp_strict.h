// Included first by every kernel unit: each multiplication and addition is
// rounded on its own, never fused into a multiply-add, whatever flags the
// build passes (the Octave package builds with the host's own flags).
#ifndef KALVEX_FP_STRICT_H
#define KALVEX_FP_STRICT_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

#endif
