// run_moment_kernel: the whole call, and the choice between the walks.
//
// Method: the factors are formed once, the walk over the observations fills
// the series sums (from tables, or directly as the reference), and output
// assembly reads them once.
// Special cases: N <= 0 skips the walk; every NaN output is written as the
// default quiet NaN. A stopped walk returns at once, writing no output.
#include "fp_strict.h"
#include "kalvex.h"
#include "steps.h"
#include "walks.h"

#include <cmath>
#include <limits>

namespace kalvex {

void canonicalize_nans(double* out0, double* out1, double* out2, double* out3)
{
    const double qnan = std::numeric_limits<double>::quiet_NaN();
    double* const outs[] = {out0, out1, out2, out3};
    const int lens[] = {OUT0_LEN, OUT1_LEN, OUT2_LEN, OUT3_LEN};
    for (int k = 0; k < 4; ++k)
        for (int e = 0; e < lens[k]; ++e)
            if (std::isnan(outs[k][e]))
                outs[k][e] = qnan;
}

KernelStatus run_moment_kernel(double P1, double P2, double P3, double P4, double /*P5*/,
                               std::int32_t N, double P7,
                               const double* A, const double* B, const double* C,
                               double* out0, double* out1, double* out2, double* out3,
                               PairEvaluation how, const CallControl& control)
{
    const ParameterFactors pf = compute_parameter_factors(P2, P3, P4);
    SeriesSums s{};  // every sum starts at +0.0
    if (N > 0) {
        // The tabled walk gives the same doubles; it declines only when its
        // tables cannot be allocated.
        WalkOutcome w = WalkOutcome::declined;
        if (how == PairEvaluation::fast)
            w = walk_observations_fast(pf, P1, N, A, B, C, s, control);
        if (w == WalkOutcome::declined)
            w = walk_observations_direct(pf, P1, N, A, B, C, s, control.stop, control.stop_context)
                    ? WalkOutcome::done
                    : WalkOutcome::stopped;
        if (w == WalkOutcome::stopped)
            return KernelStatus::stopped;
    }
    assemble_outputs(s, pf.m3, P1, P3, P4, P7, N, out0, out1, out2, out3);
    canonicalize_nans(out0, out1, out2, out3);
    return KernelStatus::complete;
}

}  // namespace kalvex
