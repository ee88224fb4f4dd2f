// Internal to the engine: the tabled walk with partials, beside the tabled
// walk of the values (tabled_walk.h), whose tables it reads. The engine
// reaches it only through walks.h; the rest is here for the lane units, the
// tests and the benchmarks.
#ifndef KALVEX_TABLED_JACOBIAN_H
#define KALVEX_TABLED_JACOBIAN_H

#include <cstddef>
#include <cstdint>

#include "jacobian.h"
#include "tabled_walk.h"
#include "tangent_steps.h"

namespace kalvex {

// The partials of the entries of PairTables that depend on m1 or m2, each
// formed once by the rules (tangent.h) from the same operations the direct
// walk with partials forms for that quantity. d1 is the partial with
// respect to m1, d2 to m2; an entry with one direction names none.
struct TangentTables {
    // By k = N - h, reversed as the h-tables, N + TABLE_PAD entries each,
    // those for lags h <= 0 0.0 (m1^0 and m2^0 have no partial).
    double* dm1p;   // of m1^(N-k): (N-k) m1^(N-k-1)
    double* dm2p;   // of m2^(N-k)
    double* dlh1;   // of lh
    double* dlh2;
    double* dlhm1_1;  // of lh m1
    double* dlhm1_2;
    double* dgh;    // of gh
    double* dzh1;   // of zh
    double* dzh2;
    // By later observation j, N entries each (m1 partials).
    double* dfr;    // of fr; at r = 0 without m1^0's partial
    double* dfrm1;  // of fr m1
    double* drr;    // of rr
    double* dvjfr;  // of vj fr
};

enum : int { TANGENT_LAG_TABLES = 9, TANGENT_LATER_TABLES = 4 };

// Doubles of the tangent tables of N > 0 observations (no overflow check:
// the caller has checked fast_table_bytes), and their layout in mem, which
// holds that many, with the padding zeroed.
std::size_t tangent_table_doubles(std::int32_t N);
void lay_out_tangent_tables(TangentTables& tt, double* mem, std::int32_t N);

// A lane unit's pair passes with partials of observations i_begin ..
// i_end-1 into out[0 .. i_end-i_begin-1]: the records the direct walk with
// partials forms, each observation's its own.
using PairJacobianRange = void (*)(const PairTables& t, const TangentTables& tt,
                                   std::int32_t i_begin, std::int32_t i_end, PairJacobian* out);

extern const PairJacobianRange lane_jacobian_scalar;
#if KALVEX_WIDE_PATHS
extern const PairJacobianRange lane_jacobian_sse2;
extern const PairJacobianRange lane_jacobian_avx2;
extern const PairJacobianRange lane_jacobian_avx512;
#endif

// The pair range with partials of a unit (the scalar unit's for a unit this
// build lacks).
PairJacobianRange lane_unit_jacobian_range(LaneUnit p);

// The tangent tables' fill over lags k in [k_begin, k_end) (within 0 .. N)
// and later observations j in [j_begin, j_end) (within 0 .. N-1). Reads
// only the tables of the values (m1p, m2p, A and the powers of x), so any
// split into ranges gives the same doubles, once those are filled.
void fill_tangent_lags(TangentTables& tt, const PairTables& t, const TangentFactors& f,
                       std::int64_t k_begin, std::int64_t k_end);
void fill_tangent_laters(TangentTables& tt, const PairTables& t, const TangentFactors& f,
                         std::int32_t j_begin, std::int32_t j_end);

// accumulate_observation_tangents' additions for every observation, in
// storage order, from the filled tables: the single sums and their partials.
void accumulate_single_tangents(const PairTables& t, const TangentTables& tt,
                                const TangentFactors& f, SeriesSums& s, SeriesTangents& ds);

// The walk with partials behind walk_observations_jacobian_fast, with its
// unit and thread count given: the tables of the values and their partials
// filled on `threads` threads, the single sums, every pair pass with its
// partials by the unit and the folds in storage order. Declined leaves s
// and ds untouched; stopped leaves them unspecified.
WalkOutcome walk_observations_jacobian_tabled(LaneUnit unit, const ParameterFactors& pf,
                                              const TangentFactors& f, double P1,
                                              std::int32_t N, const double* A, const double* B,
                                              const double* C, SeriesSums& s,
                                              SeriesTangents& ds, StopCheck stop,
                                              void* stop_context, int threads);

}  // namespace kalvex

#endif
