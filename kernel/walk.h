// Internal: the two walks over the observations. Both fill SeriesSums with
// the same doubles; the fast one evaluates the pair passes from tables.
#ifndef KALVEX_WALK_H
#define KALVEX_WALK_H

#include "fp_strict.h"
#include "kalvex.h"

namespace kalvex {

// Per observation in storage order: single terms, pair pass, fold. each,
// when not null, has room for N records and receives every observation's
// pair sums, as the tabled walk hands them out.
void walk_observations_direct(const ParameterFactors& pf, double P1, std::int32_t N,
                              const double* A, const double* B, const double* C,
                              SeriesSums& s, PairSums* each = nullptr);

// The eight powers accumulate_observation evaluates for observation i, with
// M = N - i: kx_pow of a at 1.5, -0.5, 2.5 and 0.5, and of m1, m2 at M-1, M;
// and three quotients of the weights that the fast walk's tables also hold.
struct ObservationPowers {
    double a15, am05, a25, a05;
    double m1M1, m2M1, m1M, m2M;
    double geo1;   // (1 - m1^(M-1))/g1
    double geo2;   // (1 - m2^(M-1))/g2
    double Mm1g1;  // (M - 1)/g1
};

// accumulate_observation with its powers and quotients given, so that a walk
// holding them in tables evaluates each once; the same sums for the same
// values.
ObservationTerms accumulate_observation_with(const ParameterFactors& pf, SeriesSums& s,
                                             std::int32_t N, std::int32_t i,
                                             double a, double b, double c,
                                             const ObservationPowers& w);

// Same sums as the direct walk. Returns false, leaving s untouched, when its
// tables cannot be allocated; never throws.
bool walk_observations_fast(const ParameterFactors& pf, double P1, std::int32_t N,
                            const double* A, const double* B, const double* C,
                            SeriesSums& s);

}  // namespace kalvex

#endif
