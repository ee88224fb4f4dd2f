// The choice of the lane unit: the one place outside the lane units that
// names an instruction set. walk_observations_fast runs the widest unit this
// build has and this processor can run, on the thread count the call's size
// and limit give.
#include "tabled_jacobian.h"
#include "tabled_walk.h"

#include "threads.h"
#include "walks.h"

namespace kalvex {

const char* lane_unit_name(LaneUnit p)
{
    switch (p) {
    case LaneUnit::scalar:
        return "scalar";
    case LaneUnit::sse2:
        return "sse2";
    case LaneUnit::avx2:
        return "avx2";
    case LaneUnit::avx512:
        return "avx512";
    }
    return "unknown";
}

bool lane_unit_available(LaneUnit p)
{
#if KALVEX_WIDE_PATHS
    switch (p) {
    case LaneUnit::scalar:
    case LaneUnit::sse2:
        return true;
    case LaneUnit::avx2:
        return __builtin_cpu_supports("avx2");
    case LaneUnit::avx512:
        return __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    return p == LaneUnit::scalar;
#endif
}

LaneUnit lane_unit_default()
{
    LaneUnit best = LaneUnit::scalar;
    for (LaneUnit p : all_lane_units)
        if (lane_unit_available(p))
            best = p;  // listed from narrowest to widest
    return best;
}

const LaneKernels& lane_unit_kernels(LaneUnit p)
{
    switch (p) {
#if KALVEX_WIDE_PATHS
    case LaneUnit::sse2:
        return lane_kernels_sse2;
    case LaneUnit::avx2:
        return lane_kernels_avx2;
    case LaneUnit::avx512:
        return lane_kernels_avx512;
#endif
    default:
        return lane_kernels_scalar;
    }
}

PairRange lane_unit_range(LaneUnit p)
{
    return lane_unit_kernels(p).pairs;
}

PairJacobianRange lane_unit_jacobian_range(LaneUnit p)
{
    switch (p) {
#if KALVEX_WIDE_PATHS
    case LaneUnit::sse2:
        return lane_jacobian_sse2;
    case LaneUnit::avx2:
        return lane_jacobian_avx2;
    case LaneUnit::avx512:
        return lane_jacobian_avx512;
#endif
    default:
        return lane_jacobian_scalar;
    }
}

const LaneKernels& default_lane_kernels()
{
    // Asked once: the processor does not change under a running process.
    static const LaneKernels& k = lane_unit_kernels(lane_unit_default());
    return k;
}

const char* default_lane_unit_name()
{
    return lane_unit_name(lane_unit_default());
}

WalkOutcome walk_observations_fast(const ParameterFactors& pf, double P1, std::int32_t N,
                                   const double* A, const double* B, const double* C,
                                   SeriesSums& s, const CallControl& control)
{
    return walk_observations_tabled(default_lane_kernels(), pf, P1, N, A, B, C, s,
                                    control.stop, control.stop_context,
                                    threads_for_call(control.max_threads, N));
}

}  // namespace kalvex
