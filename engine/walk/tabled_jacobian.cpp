// walk_observations_jacobian_fast: the walk with partials from tables.
// Not yet tabled: it declines, and the engine runs the direct walk.
#include "fp_strict.h"
#include "walks.h"

namespace kalvex {

WalkOutcome walk_observations_jacobian_fast(const ParameterFactors&, const TangentFactors&,
                                            double, std::int32_t, const double*, const double*,
                                            const double*, SeriesSums&, SeriesTangents&,
                                            const CallControl&)
{
    return WalkOutcome::declined;
}

}  // namespace kalvex
