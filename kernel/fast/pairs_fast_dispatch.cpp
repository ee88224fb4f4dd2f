// The choice of the lane unit: the one place outside the lane units that
// names an instruction set. walk_observations_fast runs the widest unit this
// build has and this processor can run, on the thread count the call's size
// and limit give.
#include "pairs_fast.h"

#include "threads.h"
#include "walk.h"

namespace kalvex {

const char* fast_path_name(FastPath p)
{
    switch (p) {
    case FastPath::scalar:
        return "scalar";
    case FastPath::sse2:
        return "sse2";
    case FastPath::avx2:
        return "avx2";
    case FastPath::avx512:
        return "avx512";
    }
    return "unknown";
}

bool fast_path_available(FastPath p)
{
#if KALVEX_WIDE_PATHS
    switch (p) {
    case FastPath::scalar:
    case FastPath::sse2:
        return true;
    case FastPath::avx2:
        return __builtin_cpu_supports("avx2");
    case FastPath::avx512:
        return __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    return p == FastPath::scalar;
#endif
}

FastPath fast_path_default()
{
    FastPath best = FastPath::scalar;
    for (FastPath p : all_fast_paths)
        if (fast_path_available(p))
            best = p;  // listed from narrowest to widest
    return best;
}

PairRange fast_path_range(FastPath p)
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

const char* fast_unit_name()
{
    return fast_path_name(fast_path_default());
}

WalkOutcome walk_observations_fast(const ParameterFactors& pf, double P1, std::int32_t N,
                                   const double* A, const double* B, const double* C,
                                   SeriesSums& s, const CallControl& control)
{
    return walk_observations_tabled(fast_path_range(fast_path_default()), pf, P1, N, A, B, C, s,
                                    control.stop, control.stop_context,
                                    threads_for_call(control.max_threads, N));
}

}  // namespace kalvex
