// walk_observations_jacobian_direct: the direct walk over the observations
// with partials, each operation evaluated as written.
//
// Method: walk_observations_direct's sequence: for i = 0 .. N-1 in storage
// order, the single terms of observation i, its pair pass over j = i+1 ..
// N-1 into fresh pair sums, and their fold, every one with its partials.
// Special cases: N <= 0 reads nothing and adds nothing. A stop returns at
// once, leaving the sums unspecified.
#include "fp_strict.h"
#include "stop_poll.h"
#include "tangent_steps.h"

namespace kalvex {

bool walk_observations_jacobian_direct(const TangentFactors& f, double P1, std::int32_t N,
                                       const double* A, const double* B, const double* C,
                                       SeriesSums& s, SeriesTangents& ds, StopCheck stop,
                                       void* stop_context)
{
    StopPoll poll(stop, stop_context, STOP_POLL_PAIRS_DIRECT);
    for (std::int32_t i = 0; i < N; ++i) {
        const double a = A[i], b = B[i], c = C[i];
        const ObservationTerms t = accumulate_observation_tangents(f, s, ds, N, i, a, b, c);
        PairSums p;
        PairTangents dp;
        accumulate_pair_tangents(f, P1, N, i, A, a, t.t15, t.t25, p, dp);
        fold_pair_tangents(p, dp, s, ds, P1, a, b, c);
        if (poll.after(static_cast<double>(N) - i))
            return false;
    }
    return true;
}

}  // namespace kalvex
