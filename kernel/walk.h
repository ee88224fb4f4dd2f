// Internal: the two walks over the observations. Both fill SeriesSums with
// the same doubles; the fast one evaluates the pair passes from tables.
#ifndef KALVEX_WALK_H
#define KALVEX_WALK_H

#include "fp_strict.h"
#include "kalvex.h"

namespace kalvex {

// Per observation in storage order: single terms, pair pass, fold.
void walk_observations_direct(const ParameterFactors& pf, double P1, std::int32_t N,
                              const double* A, const double* B, const double* C,
                              SeriesSums& s);

// Same sums as the direct walk. Returns false, leaving s untouched, when its
// tables cannot be allocated; never throws.
bool walk_observations_fast(const ParameterFactors& pf, double P1, std::int32_t N,
                            const double* A, const double* B, const double* C,
                            SeriesSums& s);

}  // namespace kalvex

#endif
