// pair_sums_range and run_moment_kernel_with_pairs: one call in two halves,
// the pair passes (anywhere, in any ranges) and the fold (in storage order).
//
// Method: the pair passes run from the fast walk's tables when they can be
// allocated, else directly; both give the records the whole-call walks fold.
// The fold repeats the direct walk's sequence per observation: its single
// terms, then its pair sums; then output assembly and the one quiet NaN.
#include "fp_strict.h"
#include "split.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "pairs_fast.h"
#include "walk.h"

namespace kalvex {

namespace {

// Observations of one tabled range between two polls of the stop check.
std::int32_t range_chunk(std::int32_t N, std::int32_t i)
{
    const std::int64_t len = STOP_POLL_PAIRS / std::max<std::int64_t>(1, N - i);
    return static_cast<std::int32_t>(std::max<std::int64_t>(8, len));
}

PairRange range_unit(FastPath p)
{
    switch (p) {
#if KALVEX_WIDE_PATHS
    case FastPath::sse2:
        return pair_range_sse2;
    case FastPath::avx2:
        return pair_range_avx2;
    case FastPath::avx512:
        return pair_range_avx512;
#endif
    default:
        return pair_range_scalar;
    }
}

// The tabled ranges; declined when the tables cannot be allocated.
WalkOutcome tabled_range(const ParameterFactors& pf, double P1, std::int32_t N, const double* A,
                         const double* B, std::int32_t i0, std::int32_t i1, PairSums* out,
                         const CallControl& control)
{
    const std::size_t bytes = fast_table_bytes(N);
    double* mem = nullptr;
    if (bytes) {
        try {
            mem = static_cast<double*>(::operator new(bytes, std::nothrow));
        } catch (...) {
            mem = nullptr;
        }
    }
    if (!mem)
        return WalkOutcome::declined;
    PairTables t{};
    t.N = N;
    t.P1 = P1;
    t.m1 = pf.m1;
    t.A = A;
    t.B = B;
    t.C = B;  // only the discarded single sums read it
    lay_out_tables(t, mem);
    fill_lag_tables(t, pf, 0, static_cast<std::int64_t>(N) + 1);
    fill_later_tables(t, pf, 0, N);
    SeriesSums scratch{};
    accumulate_single_sums(t, pf, scratch);  // fills t15, t25

    const PairRange range = range_unit(fast_path_default());
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS);
    WalkOutcome outcome = WalkOutcome::done;
    for (std::int32_t i = i0; i < i1;) {
        const std::int32_t e = i + std::min(range_chunk(N, i), i1 - i);
        range(t, i, e, out + (i - i0));
        if (poll.after(static_cast<std::int64_t>(e - i) * (N - i))) {
            outcome = WalkOutcome::stopped;
            break;
        }
        i = e;
    }
    ::operator delete(mem);
    return outcome;
}

bool direct_range(const ParameterFactors& pf, double P1, std::int32_t N, const double* A,
                  const double* B, std::int32_t i0, std::int32_t i1, PairSums* out,
                  const CallControl& control)
{
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS_DIRECT);
    for (std::int32_t i = i0; i < i1; ++i) {
        SeriesSums scratch{};
        const double a = A[i];
        const ObservationTerms o = accumulate_observation(pf, scratch, N, i, a, B[i], 0.0);
        out[i - i0] = accumulate_pairs(pf, P1, N, i, A, a, o.t15, o.t25);
        if (poll.after(static_cast<std::int64_t>(N) - i))
            return false;
    }
    return true;
}

// As run_moment_kernel writes them: every NaN output the one quiet NaN.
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

}  // namespace

KernelStatus pair_sums_range(double P1, double P2, double P3, double P4, std::int32_t N,
                             const double* A, const double* B, std::int32_t i0, std::int32_t i1,
                             PairSums* out, const CallControl& control)
{
    if (N <= 0 || i0 >= i1)
        return KernelStatus::complete;
    const ParameterFactors pf = compute_parameter_factors(P2, P3, P4);
    WalkOutcome w = WalkOutcome::declined;
    if (fast_path_available(fast_path_default()))
        w = tabled_range(pf, P1, N, A, B, i0, i1, out, control);
    if (w == WalkOutcome::declined)
        w = direct_range(pf, P1, N, A, B, i0, i1, out, control) ? WalkOutcome::done
                                                                 : WalkOutcome::stopped;
    return w == WalkOutcome::stopped ? KernelStatus::stopped : KernelStatus::complete;
}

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
    for (std::int32_t i = 0; i < N; ++i) {
        const double a = A[i], b = B[i], c = C[i];
        accumulate_observation(pf, s, N, i, a, b, c);
        fold_pair_sums(pairs[i], s, P1, a, b, c);
        if (poll.after(64))
            return KernelStatus::stopped;
    }
    assemble_outputs(s, pf.m3, P1, P3, P4, P7, N, out0, out1, out2, out3);
    canonicalize_nans(out0, out1, out2, out3);
    return KernelStatus::complete;
}

}  // namespace kalvex
