// Internal to the engine: the two walks over the observations as the engine
// chooses between them, and what both leave to it. Both fill SeriesSums with
// the same doubles; the tabled one evaluates the pair passes from tables.
#ifndef KALVEX_WALKS_H
#define KALVEX_WALKS_H

#include <cstdint>

#include "kalvex.h"
#include "tangent_steps.h"

namespace kalvex {

// How a walk ended.
enum class WalkOutcome {
    done,      // every sum added
    declined,  // tables could not be allocated; the sums untouched
    stopped    // the stop check said stop; the sums unspecified
};

// The walk evaluated from tables: the same sums as the direct walk. Chooses
// the lane unit this processor runs best and the thread count for N under
// control.max_threads, and polls control.stop. Declined (the tables cannot
// be allocated; never throws) leaves s untouched; stopped leaves it
// unspecified.
WalkOutcome walk_observations_fast(const ParameterFactors& pf, double P1, std::int32_t N,
                                   const double* A, const double* B, const double* C,
                                   SeriesSums& s, const CallControl& control = CallControl());

// The walk with partials evaluated from tables: the sums and partials of
// walk_observations_jacobian_direct, with the unit and threads chosen as
// for walk_observations_fast. Declined (the tables cannot be allocated)
// leaves s and ds untouched; stopped leaves them unspecified.
WalkOutcome walk_observations_jacobian_fast(const ParameterFactors& pf, const TangentFactors& f,
                                            double P1, std::int32_t N, const double* A,
                                            const double* B, const double* C, SeriesSums& s,
                                            SeriesTangents& ds,
                                            const CallControl& control = CallControl());

// The pair sums of observations i0 .. i1-1 into out[0 .. i1-i0-1], from the
// tables, on the caller's thread: the records either walk folds. Reads A
// at 0 .. N-1 and B at i0 .. i1-1. Declined leaves out untouched.
WalkOutcome pair_sums_fast(const ParameterFactors& pf, double P1, std::int32_t N,
                           const double* A, const double* B, std::int32_t i0, std::int32_t i1,
                           PairSums* out, const CallControl& control);

// pair_sums_fast from the tables of only what observations i0 .. i1-1 read:
// those of the later observations j >= i0 and of the lags up to N-1-i0
// (every quantity depends on a lag, on r = N-1-j or on M = N-i, never on
// N itself, so they are the tables of a call of the N - i0 observations
// from i0 on). Reads A at i0 .. N-1 and B at i0 .. i1-1.
WalkOutcome pair_sums_fast_later(const ParameterFactors& pf, double P1, std::int32_t N,
                                 const double* A, const double* B, std::int32_t i0,
                                 std::int32_t i1, PairSums* out, const CallControl& control);

// pair_sums_fast and pair_sums_fast_later with partials: the records the
// walk with partials folds.
WalkOutcome pair_jacobian_fast(const ParameterFactors& pf, const TangentFactors& f, double P1,
                               std::int32_t N, const double* A, const double* B, std::int32_t i0,
                               std::int32_t i1, PairJacobian* out, const CallControl& control);
WalkOutcome pair_jacobian_fast_later(const ParameterFactors& pf, const TangentFactors& f,
                                     double P1, std::int32_t N, const double* A, const double* B,
                                     std::int32_t i0, std::int32_t i1, PairJacobian* out,
                                     const CallControl& control);

// Every NaN among the outputs written as the one default quiet NaN. Which
// NaN an operation returns (its sign and payload) depends on which operand
// comes first, and compilers may swap the operands of a sum or a product;
// so equal inputs give equal output bits from any build and either walk.
void canonicalize_nans(double* out0, double* out1, double* out2, double* out3);

// The same for a call's partials.
void canonicalize_jacobian_nans(const JacobianOutputs& d);

// The name of the lane unit walk_observations_fast runs on this processor.
const char* default_lane_unit_name();

}  // namespace kalvex

#endif
