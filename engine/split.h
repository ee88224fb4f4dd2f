// A call split into pieces that may run in other processes or on other
// machines: the pair passes of ranges of observations, and the walk that
// folds pair sums handed to it. Every observation's pair pass is evaluated
// alone and folded in storage order, so pieces computed anywhere and folded
// here give the doubles of run_moment_kernel.
#ifndef KALVEX_SPLIT_H
#define KALVEX_SPLIT_H

#include <cstdint>

#include "jacobian.h"
#include "kalvex.h"

namespace kalvex {

// The pair sums of observations i0 .. i1-1 of a call with these inputs into
// out[0 .. i1-i0-1], each the record run_moment_kernel folds for that
// observation. Reads A at 0 .. N-1 and B at i0 .. i1-1 (an observation's
// power terms depend on its b); needs 0 <= i0 <= i1 <= N, and nothing is
// read or written when i0 == i1. Runs on the caller's thread and polls
// control.stop; stopped leaves out unspecified.
KernelStatus pair_sums_range(double P1, double P2, double P3, double P4, std::int32_t N,
                             const double* A, const double* B, std::int32_t i0, std::int32_t i1,
                             PairSums* out, const CallControl& control = CallControl());

// The records of pair_sums_range, from the tables of only what the range
// reads: the observations i0 .. N-1 and the lags up to N-1-i0, 20 doubles for
// each of the N - i0 observations instead of N. Reads A at i0 .. N-1 and B at
// i0 .. i1-1; otherwise as pair_sums_range.
KernelStatus pair_sums_range_later(double P1, double P2, double P3, double P4, std::int32_t N,
                                   const double* A, const double* B, std::int32_t i0,
                                   std::int32_t i1, PairSums* out,
                                   const CallControl& control = CallControl());

// run_moment_kernel with every observation's pair sums given: pairs holds N
// records (pairs[i] for observation i; not read when N <= 0). The same
// outputs as run_moment_kernel when the records are pair_sums_range's.
KernelStatus run_moment_kernel_with_pairs(double P1, double P2, double P3, double P4,
                                          double P5, std::int32_t N, double P7,
                                          const double* A, const double* B, const double* C,
                                          const PairSums* pairs, double* out0, double* out1,
                                          double* out2, double* out3,
                                          const CallControl& control = CallControl());

// The same three with partials: each observation's pair sums and their
// partials (the records run_moment_jacobian folds), and the call with them
// given (the doubles of run_moment_jacobian when the records are these).
KernelStatus pair_jacobian_range(double P1, double P2, double P3, double P4, std::int32_t N,
                                 const double* A, const double* B, std::int32_t i0,
                                 std::int32_t i1, PairJacobian* out,
                                 const CallControl& control = CallControl());
KernelStatus pair_jacobian_range_later(double P1, double P2, double P3, double P4,
                                       std::int32_t N, const double* A, const double* B,
                                       std::int32_t i0, std::int32_t i1, PairJacobian* out,
                                       const CallControl& control = CallControl());
KernelStatus run_moment_jacobian_with_pairs(double P1, double P2, double P3, double P4,
                                            double P5, std::int32_t N, double P7,
                                            const double* A, const double* B, const double* C,
                                            const PairJacobian* pairs, double* out0,
                                            double* out1, double* out2, double* out3,
                                            const JacobianOutputs& d,
                                            const CallControl& control = CallControl());

}  // namespace kalvex

#endif
