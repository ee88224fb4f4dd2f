// walk_observations_direct: the overall procedure's walk over the
// observations, each operation evaluated as written.
//
// Method: for i = 0 .. N-1 in storage order, the single terms of
// observation i, its pair pass over j = i+1 .. N-1 into fresh pair sums, and
// their fold. The factors before it and the assembly after it belong to the
// caller (the engine's run_moment_kernel).
// Special cases: N <= 0 reads nothing and adds nothing. A stop returns at
// once, leaving the sums unspecified.
#include "fp_strict.h"
#include "kalvex.h"
#include "steps.h"
#include "stop_poll.h"

namespace kalvex {

bool walk_observations_direct(const ParameterFactors& pf, double P1, std::int32_t N,
                              const double* A, const double* B, const double* C,
                              SeriesSums& s, StopCheck stop, void* stop_context)
{
    StopPoll poll(stop, stop_context, STOP_POLL_PAIRS_DIRECT);
    for (std::int32_t i = 0; i < N; ++i) {
        const double a = A[i], b = B[i], c = C[i];
        const ObservationTerms t = accumulate_observation(pf, s, N, i, a, b, c);
        const PairSums p = accumulate_pairs(pf, P1, N, i, A, a, t.t15, t.t25);
        fold_pair_sums(p, s, P1, a, b, c);
        if (poll.after(static_cast<double>(N) - i))
            return false;
    }
    return true;
}

}  // namespace kalvex
