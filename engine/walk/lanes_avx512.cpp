// lane_kernels_avx512: eight observations a group in AVX-512 registers. The
// dispatch runs it only where the processor and the system support AVX512F.
// Some compilers enable multiply-add with AVX512F; contraction stays off
// (fp_strict.h), so none is formed.
//
// Method, special cases and accuracy: those of lanes.h; the
// doubles are those of the direct pass.
#include "tabled_jacobian.h"
#include "tabled_walk.h"

#if KALVEX_WIDE_PATHS
#define KALVEX_LANE_TARGET "avx512f"
#define KALVEX_LANE_COUNT 8
#define KALVEX_LANE_KERNELS lane_kernels_avx512
#define KALVEX_LANE_JACOBIAN lane_jacobian_avx512
#define KALVEX_LANE_REGISTERS 32
#include "lane_unit.h"
#endif
