// pair_range_scalar and pair_range_sse2: the lane units every build has (one
// observation at a time), and on x86-64 two observations a group in SSE2
// registers, which every x86-64 processor has.
//
// Method, special cases and accuracy: those of lanes.h; the
// doubles are those of the direct pass.
#include "tabled_walk.h"
#include "lanes.h"

namespace kalvex {

void pair_range_scalar(const PairTables& t, std::int32_t i_begin, std::int32_t i_end, PairSums* out)
{
    pair_range<double, 1>(t, i_begin, i_end, out);
}

#if KALVEX_WIDE_PATHS
typedef double Lanes2 __attribute__((vector_size(2 * sizeof(double))));

void pair_range_sse2(const PairTables& t, std::int32_t i_begin, std::int32_t i_end, PairSums* out)
{
    pair_range<Lanes2, 2>(t, i_begin, i_end, out);
}
#endif

}  // namespace kalvex
