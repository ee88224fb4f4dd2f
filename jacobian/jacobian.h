// kalvex derivatives: the 25 outputs with their partial derivatives with
// respect to P1, P2, P3, P4 and P7, the forward-mode derivatives of the
// kernel's own operations by the rules of jacobian/README.md.
#ifndef KALVEX_JACOBIAN_H
#define KALVEX_JACOBIAN_H

#include <cstdint>

#include "kalvex.h"

namespace kalvex {

// The inputs derivatives are taken with respect to, in column order: P1,
// P2, P3, P4, P7. P5 is never read and N is a count, so neither has one.
enum : int { JACOBIAN_WRT = 5 };

// Where a call's derivatives go: dk[e * JACOBIAN_WRT + w] is the partial of
// element e of outk (from 0) with respect to input w; d1 holds 13 rows of
// five, d2 7 and d3 4, d0 one. A batch's call k writes its rows from
// k * OUTk_LEN * JACOBIAN_WRT on.
struct JacobianOutputs {
    double* d0;
    double* d1;
    double* d2;
    double* d3;
};

// Directions inside the walk: the partials with respect to m1, m2 and P1
// (the factors depend on P2, P3 and P4 only through m1 and m2), chained to
// the five inputs after the walk.
enum : unsigned { DIR_M1 = 1u << 0, DIR_M2 = 1u << 1, DIR_P1 = 1u << 2 };
enum : int { WALK_DIRECTIONS = 3 };

// The partials of every series sum in the walk's directions: d[0] with
// respect to m1, d[1] to m2, d[2] to P1. A partial a sum structurally lacks
// stays +0.0 and is never read.
struct SeriesTangents {
    SeriesSums d[WALK_DIRECTIONS];
};

// The same for the pair sums of one observation.
struct PairTangents {
    PairSums d[WALK_DIRECTIONS];
};

// One observation's pair sums with their partials: the record a split
// call's pieces hand to its fold.
struct PairJacobian {
    PairSums value;
    PairTangents tangents;
};

// run_moment_kernel with derivatives: out0 .. out3 get run_moment_kernel's
// doubles bit for bit, d its partials. Every NaN, of the values and of the
// partials, is the default quiet NaN. Both walks, and every thread count,
// give the same bits.
KernelStatus run_moment_jacobian(double P1, double P2, double P3, double P4, double P5,
                                 std::int32_t N, double P7,
                                 const double* A, const double* B, const double* C,
                                 double* out0, double* out1, double* out2, double* out3,
                                 const JacobianOutputs& d,
                                 PairEvaluation how = PairEvaluation::fast,
                                 const CallControl& control = CallControl());

// K calls with derivatives, each the doubles of run_moment_jacobian on its
// own inputs, whatever the thread limit.
KernelStatus run_moment_jacobian_batch(const MomentCall* calls, std::int64_t K,
                                       double* out0, double* out1, double* out2, double* out3,
                                       const JacobianOutputs& d,
                                       const CallControl& control = CallControl());
KernelStatus run_moment_jacobian_batch(const MomentRows& rows, std::int64_t K,
                                       double* out0, double* out1, double* out2, double* out3,
                                       const JacobianOutputs& d,
                                       const CallControl& control = CallControl());

}  // namespace kalvex

#endif
