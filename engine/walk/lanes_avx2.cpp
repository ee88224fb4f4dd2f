// lane_kernels_avx2: four observations a group in AVX2 registers. The dispatch
// runs it only where the processor has AVX2. AVX2 brings no multiply-add, and
// contraction stays off in any case (fp_strict.h).
//
// Method, special cases and accuracy: those of lanes.h; the
// doubles are those of the direct pass.
#include "tabled_jacobian.h"
#include "tabled_walk.h"

#if KALVEX_WIDE_PATHS
#define KALVEX_LANE_TARGET "avx2"
#define KALVEX_LANE_COUNT 4
#define KALVEX_LANE_KERNELS lane_kernels_avx2
#define KALVEX_LANE_JACOBIAN lane_jacobian_avx2
#define KALVEX_LANE_REGISTERS 16
#include "lane_unit.h"
#endif
