// lane_kernels_scalar and lane_kernels_sse2: the lane units every build has (one
// observation at a time), and on x86-64 two observations a group in SSE2
// registers, which every x86-64 processor has.
//
// Method, special cases and accuracy: those of lanes.h; the
// doubles are those of the direct pass.
#include "tabled_jacobian.h"
#include "tabled_walk.h"
#include "lanes.h"
#include "lanes_jacobian.h"

namespace kalvex {

extern const LaneKernels lane_kernels_scalar = lane_kernels<double, 1>();
extern const PairJacobianRange lane_jacobian_scalar = jacobian_range<double, 1>;

#if KALVEX_WIDE_PATHS
typedef double Lanes2 __attribute__((vector_size(2 * sizeof(double))));

extern const LaneKernels lane_kernels_sse2 = lane_kernels<Lanes2, 2>();
extern const PairJacobianRange lane_jacobian_sse2 = jacobian_range<Lanes2, 2>;
#endif

}  // namespace kalvex
