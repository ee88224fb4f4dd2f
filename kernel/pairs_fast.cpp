// Placeholder until the table-driven walk lands: always declines, so the
// kernel falls back to the direct walk.
#include "walk.h"

namespace kalvex {

bool walk_observations_fast(const ParameterFactors&, double, std::int32_t,
                            const double*, const double*, const double*, SeriesSums&)
{
    return false;
}

}  // namespace kalvex
