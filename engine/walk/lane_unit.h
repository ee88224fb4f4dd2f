// Body of a vector lane unit. The unit defines, before including this:
//   KALVEX_LANE_TARGET  the instruction set, as for the target attribute
//   KALVEX_LANE_COUNT   doubles a vector, the observations of a lane group
//   KALVEX_LANE_RANGE   the name of the pair_range_* function to define
//   KALVEX_LANE_REGISTERS  the vector registers of that instruction set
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

namespace kalvex {

typedef double LaneVector __attribute__((vector_size(KALVEX_LANE_COUNT * sizeof(double))));

void KALVEX_LANE_RANGE(const PairTables& t, std::int32_t i_begin, std::int32_t i_end, PairSums* out)
{
    pair_range<LaneVector, KALVEX_LANE_COUNT>(t, i_begin, i_end, out);
}

}  // namespace kalvex

KALVEX_TARGET_POP()

#endif
