// Body of a vector lane unit. The unit defines, before including this:
//   KALVEX_LANE_TARGET  the instruction set, as for the target attribute
//   KALVEX_LANE_COUNT   doubles a vector, the observations of a lane group
//   KALVEX_LANE_KERNELS the name of the LaneKernels object to define
//   KALVEX_LANE_REGISTERS  the vector registers of that instruction set
//   KALVEX_LANE_JACOBIAN   the name of its PairJacobianRange, the pair passes
//                          with partials (the unit includes tabled_jacobian.h)
// Only the functions defined here are built for that instruction set, so the
// rest of the engine runs on any processor of the architecture.
#ifndef KALVEX_PAIRS_FAST_UNIT_H
#define KALVEX_PAIRS_FAST_UNIT_H

#define KALVEX_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define KALVEX_TARGET_PUSH(t) \
    KALVEX_PRAGMA(clang attribute push(__attribute__((target(t))), apply_to = function))
#define KALVEX_TARGET_POP() KALVEX_PRAGMA(clang attribute pop)
#else
#define KALVEX_TARGET_PUSH(t) KALVEX_PRAGMA(GCC push_options) KALVEX_PRAGMA(GCC target(t))
#define KALVEX_TARGET_POP() KALVEX_PRAGMA(GCC pop_options)
#endif

KALVEX_TARGET_PUSH(KALVEX_LANE_TARGET)

#include "lanes.h"
#include "lanes_jacobian.h"

namespace kalvex {

typedef double LaneVector __attribute__((vector_size(KALVEX_LANE_COUNT * sizeof(double))));

extern const LaneKernels KALVEX_LANE_KERNELS = lane_kernels<LaneVector, KALVEX_LANE_COUNT>();
extern const PairJacobianRange KALVEX_LANE_JACOBIAN =
    jacobian_range<LaneVector, KALVEX_LANE_COUNT>;

}  // namespace kalvex

KALVEX_TARGET_POP()

#endif
