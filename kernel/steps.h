// The kernel's steps as the layers above it call them: the direct walk over
// the observations, and the single terms of one observation with their
// powers given, which the tabled walk reads from its tables.
#ifndef KALVEX_STEPS_H
#define KALVEX_STEPS_H

#include <cstdint>

#include "kalvex.h"

namespace kalvex {

// Per observation in storage order: single terms, pair pass, fold. Polls
// stop (if given) every STOP_POLL_PAIRS_DIRECT pairs; returns false when it
// said stop, s then unspecified.
bool walk_observations_direct(const ParameterFactors& pf, double P1, std::int32_t N,
                              const double* A, const double* B, const double* C,
                              SeriesSums& s, StopCheck stop = nullptr,
                              void* stop_context = nullptr);

// The eight powers accumulate_observation evaluates for observation i, with
// M = N - i: kx_pow of a at 1.5, -0.5, 2.5 and 0.5, and of m1, m2 at M-1, M;
// and three quotients of the weights that the tabled walk's tables also hold.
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

}  // namespace kalvex

#endif
