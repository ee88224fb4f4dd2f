// pair_sums_range and run_moment_kernel_with_pairs: one call in two halves,
// the pair passes (anywhere, in any ranges) and the fold (in storage order).
//
// Method: the pair passes, with partials or without, run from the fast
// walk's tables when they can be allocated, else directly; both give the
// records the whole-call walks fold.
// The fold repeats the direct walk's sequence per observation: its single
// terms, then its pair sums; then output assembly and the one quiet NaN.
#include "fp_strict.h"
#include "split.h"

#include "steps.h"
#include "tangent_steps.h"
#include "stop_poll.h"
#include "walks.h"

namespace kalvex {

namespace {

// Fills out[0 .. i1-i0-1] without tables, one observation at a time. Returns false when the poll
// says stop, and by then out holds only the records up to that point. Callers must have ruled out
// N <= 0 and an empty range.
bool direct_range(const ParameterFactors& pf, double P1, std::int32_t N, const double* A,
                  const double* B, std::int32_t i0, std::int32_t i1, PairSums* out,
                  const CallControl& control)
{
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS_DIRECT);
    for (std::int32_t i = i0; i < i1; ++i) {
        // accumulate_observation adds single terms to whatever sums it is given, but only the t15
        // and t25 it returns are wanted here. The sums are dropped because the fold adds the
        // single terms itself; keeping them would count them twice.
        SeriesSums scratch{};
        const double a = A[i];
        // The pair passes are given no C, so 0.0 takes its place; what it enters goes to scratch
        // and not into the record.
        const ObservationTerms o = accumulate_observation(pf, scratch, N, i, a, B[i], 0.0);
        // Records are placed relative to the range: for i0 = 5 and i1 = 8, observations 5, 6 and 7
        // go to out[0], out[1] and out[2].
        out[i - i0] = accumulate_pairs(pf, P1, N, i, A, a, o.t15, o.t25);
        // The work counted shrinks along the call: with N = 1000, observation 0 counts 1000 and
        // observation 999 counts 1. The poll follows the write, so a stop seen after the last
        // record still reports the range as stopped.
        if (poll.after(static_cast<std::int64_t>(N) - i))
            return false;
    }
    return true;
}

}  // namespace

KernelStatus pair_sums_range(double P1, double P2, double P3, double P4, std::int32_t N,
                             const double* A, const double* B, std::int32_t i0, std::int32_t i1,
                             PairSums* out, const CallControl& control)
{
    // An inverted range counts as empty too, and out is left untouched.
    if (N <= 0 || i0 >= i1)
        return KernelStatus::complete;
    const ParameterFactors pf = compute_parameter_factors(P2, P3, P4);
    // Declined is not a failure: the direct pass then starts again at i0 and writes every record
    // of the range.
    WalkOutcome w = pair_sums_fast(pf, P1, N, A, B, i0, i1, out, control);
    if (w == WalkOutcome::declined)
        w = direct_range(pf, P1, N, A, B, i0, i1, out, control) ? WalkOutcome::done
                                                                 : WalkOutcome::stopped;
    return w == WalkOutcome::stopped ? KernelStatus::stopped : KernelStatus::complete;
}

KernelStatus pair_sums_range_later(double P1, double P2, double P3, double P4, std::int32_t N,
                                   const double* A, const double* B, std::int32_t i0,
                                   std::int32_t i1, PairSums* out, const CallControl& control)
{
    if (N <= 0 || i0 >= i1)
        return KernelStatus::complete;
    const ParameterFactors pf = compute_parameter_factors(P2, P3, P4);
    // The tabled pass takes the call's own N, arrays and indices, while the direct fallback is
    // rebased to i0. With N = 1000, i0 = 600 and i1 = 700, the fallback sees N = 400 and the range
    // 0 .. 100; observation 650 becomes 50, still 350 from the end, and its record lands in
    // out[50] either way.
    WalkOutcome w = pair_sums_fast_later(pf, P1, N, A, B, i0, i1, out, control);
    // The direct passes too read only lags and counts from the end: those of
    // the observations from i0 on.
    if (w == WalkOutcome::declined)
        w = direct_range(pf, P1, N - i0, A + i0, B + i0, 0, i1 - i0, out, control)
                ? WalkOutcome::done
                : WalkOutcome::stopped;
    return w == WalkOutcome::stopped ? KernelStatus::stopped : KernelStatus::complete;
}

// The records must come from the same P1 to P4, N, A and B as this call; nothing here checks that,
// and a mismatch would give wrong sums without an error.
KernelStatus run_moment_kernel_with_pairs(double P1, double P2, double P3, double P4,
                                          double /*P5*/, std::int32_t N, double P7,
                                          const double* A, const double* B, const double* C,
                                          const PairSums* pairs, double* out0, double* out1,
                                          double* out2, double* out3,
                                          const CallControl& control)
{
    const ParameterFactors pf = compute_parameter_factors(P2, P3, P4);
    SeriesSums s{};  // every sum starts at +0.0
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS);
    // For N <= 0 the loop does not run, so pairs is not read and the assembly works from zero
    // sums.
    for (std::int32_t i = 0; i < N; ++i) {
        const double a = A[i], b = B[i], c = C[i];
        // Single terms go in before the pair sums: floating-point addition is not associative, so
        // swapping these two calls, or folding observations in another order, could change the
        // last bits of the result. The returned terms are ignored because the records already
        // contain their effect.
        accumulate_observation(pf, s, N, i, a, b, c);
        fold_pair_sums(pairs[i], s, P1, a, b, c);
        // No pair pass runs here, so each observation counts a flat 64, the figure VALUE_ROW_COST
        // gives its single terms. A stop leaves before the assembly, with the outputs unwritten.
        if (poll.after(64))
            return KernelStatus::stopped;
    }
    assemble_outputs(s, pf.m3, P1, P3, P4, P7, N, out0, out1, out2, out3);
    // NaNs can differ in sign and payload with the way they arose; writing one pattern keeps the
    // outputs comparable bit for bit.
    canonicalize_nans(out0, out1, out2, out3);
    return KernelStatus::complete;
}

namespace {

// The records with partials directly, when the tables cannot be allocated.
bool direct_jacobian_range(const TangentFactors& f, double P1, std::int32_t N, const double* A,
                           const double* B, std::int32_t i0, std::int32_t i1, PairJacobian* out,
                           const CallControl& control)
{
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS_DIRECT);
    for (std::int32_t i = i0; i < i1; ++i) {
        SeriesSums scratch{};
        // Discarded with scratch, for the same reason: the fold adds the partials of the single
        // terms itself.
        SeriesTangents dscratch{};
        const double a = A[i];
        const ObservationTerms o = accumulate_observation_tangents(f, scratch, dscratch, N, i, a, B[i], 0.0);
        // Writes both halves of the record in place, the pair sums and their partials, which the
        // fold later reads together.
        accumulate_pair_tangents(f, P1, N, i, A, a, o.t15, o.t25, out[i - i0].value,
                                 out[i - i0].tangents);
        if (poll.after(static_cast<std::int64_t>(N) - i))
            return false;
    }
    return true;
}

}  // namespace

KernelStatus pair_jacobian_range(double P1, double P2, double P3, double P4, std::int32_t N,
                                 const double* A, const double* B, std::int32_t i0,
                                 std::int32_t i1, PairJacobian* out, const CallControl& control)
{
    if (N <= 0 || i0 >= i1)
        return KernelStatus::complete;
    const ParameterFactors pf = compute_parameter_factors(P2, P3, P4);
    const TangentFactors f = tangent_factors(pf);
    // The tabled pass takes both the plain factors and their partials; the direct one needs only
    // f.
    WalkOutcome w = pair_jacobian_fast(pf, f, P1, N, A, B, i0, i1, out, control);
    if (w == WalkOutcome::declined)
        w = direct_jacobian_range(f, P1, N, A, B, i0, i1, out, control) ? WalkOutcome::done
                                                                         : WalkOutcome::stopped;
    return w == WalkOutcome::stopped ? KernelStatus::stopped : KernelStatus::complete;
}

KernelStatus pair_jacobian_range_later(double P1, double P2, double P3, double P4,
                                       std::int32_t N, const double* A, const double* B,
                                       std::int32_t i0, std::int32_t i1, PairJacobian* out,
                                       const CallControl& control)
{
    if (N <= 0 || i0 >= i1)
        return KernelStatus::complete;
    const ParameterFactors pf = compute_parameter_factors(P2, P3, P4);
    const TangentFactors f = tangent_factors(pf);
    WalkOutcome w = pair_jacobian_fast_later(pf, f, P1, N, A, B, i0, i1, out, control);
    // As the values' direct passes: those of the observations from i0 on.
    if (w == WalkOutcome::declined)
        w = direct_jacobian_range(f, P1, N - i0, A + i0, B + i0, 0, i1 - i0, out, control)
                ? WalkOutcome::done
                : WalkOutcome::stopped;
    return w == WalkOutcome::stopped ? KernelStatus::stopped : KernelStatus::complete;
}

KernelStatus run_moment_jacobian_with_pairs(double P1, double P2, double P3, double P4,
                                            double /*P5*/, std::int32_t N, double P7,
                                            const double* A, const double* B, const double* C,
                                            const PairJacobian* pairs, double* out0,
                                            double* out1, double* out2, double* out3,
                                            const JacobianOutputs& d, const CallControl& control)
{
    // The plain factors are not kept, since the assembly takes P2, P3 and P4 themselves.
    const TangentFactors f = tangent_factors(compute_parameter_factors(P2, P3, P4));
    SeriesSums s{};
    SeriesTangents ds{};
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS);
    for (std::int32_t i = 0; i < N; ++i) {
        const double a = A[i], b = B[i], c = C[i];
        accumulate_observation_tangents(f, s, ds, N, i, a, b, c);
        // Values and partials advance together in the order of the value fold, single terms first,
        // so that s receives its additions in the same sequence.
        fold_pair_tangents(pairs[i].value, pairs[i].tangents, s, ds, P1, a, b, c);
        if (poll.after(64))
            return KernelStatus::stopped;
    }
    assemble_jacobian(s, ds, P1, P2, P3, P4, P7, N, out0, out1, out2, out3, d);
    canonicalize_nans(out0, out1, out2, out3);
    // A partial can be NaN where its value is finite, and canonicalize_nans does not reach d, so
    // the partials need their own pass.
    canonicalize_jacobian_nans(d);
    return KernelStatus::complete;
}

}  // namespace kalvex
