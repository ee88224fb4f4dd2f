// run_moment_jacobian: the whole call with partials, and the choice between
// the walks.
//
// Method: the factors are formed once, with their partials with respect to
// m1 and m2; the walk fills the series sums and their partials; the
// assembly chains them to the inputs and writes the outputs and their
// partials.
// Special cases: N <= 0 skips the walk; every NaN, value or partial, is
// written as the default quiet NaN. A stopped walk returns at once, writing
// nothing.
#include <cmath>
#include <limits>

#include "fp_strict.h"
#include "jacobian.h"
#include "tangent_steps.h"
#include "walks.h"

namespace kalvex {

void canonicalize_jacobian_nans(const JacobianOutputs& d)
{
    const double qnan = std::numeric_limits<double>::quiet_NaN();
    double* const parts[] = {d.d0, d.d1, d.d2, d.d3};
    const int lens[] = {OUT0_LEN, OUT1_LEN, OUT2_LEN, OUT3_LEN};
    for (int k = 0; k < 4; ++k)
        for (int e = 0; e < lens[k] * JACOBIAN_WRT; ++e)
            if (std::isnan(parts[k][e]))
                parts[k][e] = qnan;
}

KernelStatus run_moment_jacobian(double P1, double P2, double P3, double P4, double /*P5*/,
                                 std::int32_t N, double P7,
                                 const double* A, const double* B, const double* C,
                                 double* out0, double* out1, double* out2, double* out3,
                                 const JacobianOutputs& d, PairEvaluation how,
                                 const CallControl& control)
{
    const ParameterFactors pf = compute_parameter_factors(P2, P3, P4);
    const TangentFactors f = tangent_factors(pf);
    SeriesSums s{};       // every sum starts at +0.0,
    SeriesTangents ds{};  // and so does every partial
    if (N > 0) {
        WalkOutcome w = WalkOutcome::declined;
        if (how == PairEvaluation::fast)
            w = walk_observations_jacobian_fast(pf, f, P1, N, A, B, C, s, ds, control);
        if (w == WalkOutcome::declined)
            w = walk_observations_jacobian_direct(f, P1, N, A, B, C, s, ds, control.stop,
                                                  control.stop_context)
                    ? WalkOutcome::done
                    : WalkOutcome::stopped;
        if (w == WalkOutcome::stopped)
            return KernelStatus::stopped;
    }
    assemble_jacobian(s, ds, P1, P2, P3, P4, P7, N, out0, out1, out2, out3, d);
    canonicalize_nans(out0, out1, out2, out3);
    canonicalize_jacobian_nans(d);
    return KernelStatus::complete;
}

}  // namespace kalvex
