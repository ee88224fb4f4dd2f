// The kernel's operations with their partials, as the engine calls them:
// the factors, the single terms of one observation, the pair pass and its
// fold, the direct walk, and the assembly with the chain to the inputs.
// Each evaluates the kernel's formula in its own shape, its values the
// kernel's doubles, by the rules of tangent.h.
#ifndef KALVEX_TANGENT_STEPS_H
#define KALVEX_TANGENT_STEPS_H

#include <cstdint>

#include "jacobian.h"
#include "kalvex.h"
#include "tangent.h"

namespace kalvex {

// The factors the walk reads, with their partials with respect to m1
// (d[0]) and m2 (d[1]); the values are those of compute_parameter_factors.
struct TangentFactors {
    Tan<DIR_M1> m1;
    Tan<DIR_M2> m2;
    Tan<DIR_M1> g1;
    Tan<DIR_M2> g2;
    Tan<DIR_M1 | DIR_M2> d12;
    Tan<DIR_M1> rA, rB, kA;
    Tan<DIR_M1 | DIR_M2> kB, kC, kD, kE, kF;
    Tan<DIR_M1> kG, g1sq;
};

TangentFactors tangent_factors(const ParameterFactors& pf);

// Which partials each sum holds: the union of what its terms carry. A term
// may carry fewer (a power with exponent 0 has none), never more.
namespace sum_partials {
constexpr unsigned none = 0, m1 = DIR_M1, m2 = DIR_M2, both = DIR_M1 | DIR_M2;
// Single sums.
constexpr unsigned sumA = none, sumB = none, sumC = none, sumT15 = none;
constexpr unsigned cumA = m1, cumB = m1, geoB = m1, geoBm = m1, geoCm = m1;
constexpr unsigned geoT15 = m1, geoT25 = m1, geo2Cm = m2, geo2T25 = m2;
constexpr unsigned mixB = both, mixT15 = both, tailU25 = m1, tailAB = m1, linA = both;
// Pair sums.
constexpr unsigned psT15 = m1, peT25 = both, pqT25 = both, pqE = both, plT15 = both;
constexpr unsigned plM = both, plqT15 = both, pgR = m1 | DIR_P1, pvA = m1, pfE = both;
constexpr unsigned pzM = both, prT15 = m1, prM = m1, plqM = both, pgs = m1 | DIR_P1;
constexpr unsigned pzq = both, psM = m1;
// Cross sums.
constexpr unsigned crA = plqT15, crB = pqT25, crC = peT25, crD = prT15;
constexpr unsigned crE = both | DIR_P1, crF = plT15, crG = psT15, crH = m1 | DIR_P1;
constexpr unsigned crI = both | DIR_P1;
}  // namespace sum_partials

// accumulate_observation with partials, adding to s and ds.
ObservationTerms accumulate_observation_tangents(const TangentFactors& f, SeriesSums& s,
                                                 SeriesTangents& ds, std::int32_t N,
                                                 std::int32_t i, double a, double b, double c);

// What accumulate_observation_tangents forms before its sums: the power
// terms (data) and the weights' powers and quotients with their partials,
// geo1 = (1 - m1^(M-1))/g1, geo2 = (1 - m2^(M-1))/g2, m1^M and m2^M. A walk
// that holds them in tables gives them formed.
struct ObservationTangents {
    double t15, t25, u25, a05;
    Tan<DIR_M1> geo1, m1M;
    Tan<DIR_M2> geo2, m2M;
};

// The sums of accumulate_observation_tangents from those.
void accumulate_observation_tangents_with(const TangentFactors& f, SeriesSums& s,
                                          SeriesTangents& ds, std::int32_t N, std::int32_t i,
                                          double a, double b, double c,
                                          const ObservationTangents& w);

// accumulate_pairs with partials: observation i's pair sums into p, their
// partials into dp.
void accumulate_pair_tangents(const TangentFactors& f, double P1, std::int32_t N, std::int32_t i,
                              const double* A, double a, double t15, double t25, PairSums& p,
                              PairTangents& dp);

// fold_pair_sums with partials.
void fold_pair_tangents(const PairSums& p, const PairTangents& dp, SeriesSums& s,
                        SeriesTangents& ds, double P1, double a, double b, double c);

// The direct walk with partials: per observation in storage order its single
// terms, pair pass and fold. Polls stop (if given) every
// STOP_POLL_PAIRS_DIRECT pairs; false when it said stop.
bool walk_observations_jacobian_direct(const TangentFactors& f, double P1, std::int32_t N,
                                       const double* A, const double* B, const double* C,
                                       SeriesSums& s, SeriesTangents& ds,
                                       StopCheck stop = nullptr, void* stop_context = nullptr);

// assemble_outputs with partials: the sums' partials chained to the five
// inputs, then every output element's partials by the rules. Writes out0 ..
// out3 (assemble_outputs' doubles) and d.
void assemble_jacobian(const SeriesSums& s, const SeriesTangents& ds, double P1, double P2,
                       double P3, double P4, double P7, std::int32_t N, double* out0,
                       double* out1, double* out2, double* out3, const JacobianOutputs& d);

}  // namespace kalvex

#endif
