// Internal to the engine: the table-driven pair passes and the choice of the
// lane unit that evaluates them. The engine reaches them only through
// walks.h; the rest is here for the lane units, the tests and the benchmarks.
#ifndef KALVEX_PAIRS_FAST_H
#define KALVEX_PAIRS_FAST_H

#include <cstddef>
#include <cstdint>
#include <cstring>  // std::memcpy in the lane units, included before their target switch

#include "fp_strict.h"
#include "kalvex.h"
#include "walks.h"

// The vector units are built with GCC or Clang on x86-64 outside Windows (on
// Win64 GCC cannot keep 32-byte spills aligned). Everywhere else, or with
// KALVEX_NO_WIDE_PATHS defined, only the scalar unit exists.
#if !defined(KALVEX_NO_WIDE_PATHS) && defined(__x86_64__) && !defined(_WIN32) && \
    (defined(__GNUC__) || defined(__clang__))
#define KALVEX_WIDE_PATHS 1
#else
#define KALVEX_WIDE_PATHS 0
#endif

namespace kalvex {

// The tables of one call. Every entry is formed once, by the formula and in
// the operation order the direct pass uses for the same quantity, so a
// product of table entries is the double the direct pass forms. The fill
// functions below write them; the lane units only read them.
struct PairTables {
    std::int32_t N;     // observation count, N > 0
    double P1;          // scalar input
    double m1;          // first moment factor
    const double* A;    // observation values, read in place
    const double* B;
    const double* C;
    // By observation i.
    double* t15;    // t15 of observation i
    double* t25;    // t25 of observation i
    // By later observation j (x = A_j, r = N-1-j); the powers of x are also
    // those of a = A_i for i = j.
    double* x05;    // x^0.5
    double* xm05;   // x^-0.5
    double* x15;    // x^1.5
    double* x25;    // x^2.5
    double* rg1;    // r/g1
    double* qj;     // 0.375 x^-0.5
    double* sj;     // 1.5 x^0.5 - (qj x + qj x)
    double* fr;     // (1 - m1^r)/g1
    double* frm1;   // fr m1
    double* rr;     // rg1 - (1 - m1^r) m1/g1sq
    double* vjfr;   // vj fr
    // By k = N - h for lag h, reversed so that the lags h, h-1, ..., h-W+1 of
    // W consecutive observations are W consecutive entries. Each holds
    // N + TABLE_PAD entries; those for lags h <= 0 (k >= N, k > N for the
    // powers) are 0.0 and feed only lanes that discard their terms.
    double* m1p;    // m1^(N-k), k = 0..N: m1^h at k, m1^(h-1) at k+1
    double* m2p;    // m2^(N-k), k = 0..N
    double* lh;     // (m1^h - m2^h)/d12
    double* lhm1;   // lh m1
    double* gh;     // (1 - m1^h)/g1
    double* zh;     // gh2 rA - lh rB
    double* gh2;    // (1 - m2^h)/g2, N entries, no padding
};

// Doubles of the tables per observation, and a fixed few per call: the
// padding of the six h-tables, as wide as the widest lane group.
enum : int {
    TABLE_DOUBLES_PER_OBSERVATION = 20,
    TABLE_PAD = 8,
    TABLE_DOUBLES_EXTRA = 6 * TABLE_PAD
};

// Bytes of the tables for N observations; 0 when N <= 0 or the size does not
// fit in size_t.
std::size_t fast_table_bytes(std::int32_t N);

// Points the tables of t into mem, which holds fast_table_bytes(t.N) bytes,
// and zeroes their padding.
void lay_out_tables(PairTables& t, double* mem);

// A lane unit's pair passes of observations i_begin .. i_end-1 into
// out[0 .. i_end-i_begin-1], without folding: each observation's sums are
// its own, so any split into ranges gives the same records.
using PairRange = void (*)(const PairTables& t, std::int32_t i_begin, std::int32_t i_end,
                           PairSums* out);

void pair_range_scalar(const PairTables& t, std::int32_t i_begin, std::int32_t i_end, PairSums* out);
#if KALVEX_WIDE_PATHS
void pair_range_sse2(const PairTables& t, std::int32_t i_begin, std::int32_t i_end, PairSums* out);
void pair_range_avx2(const PairTables& t, std::int32_t i_begin, std::int32_t i_end, PairSums* out);
void pair_range_avx512(const PairTables& t, std::int32_t i_begin, std::int32_t i_end, PairSums* out);
#endif

// The table fill in three steps. Each range function writes only the entries
// of its range, and any split into ranges gives the same doubles, so ranges
// may be filled in any order or at once.
// - fill_lag_tables: m1p, m2p at k in [k_begin, k_end) (within 0 .. N), and
//   lh, lhm1, gh, gh2, zh at those k below N.
// - fill_later_tables: x05, xm05, x15, x25, rg1, qj, sj, fr, frm1, rr, vjfr
//   at j in [j_begin, j_end) (within 0 .. N-1); reads m1p and gh at j + 1,
//   so it runs after every fill_lag_tables range.
// - accumulate_single_sums: accumulate_observation for every observation in
//   storage order, from the tabled powers and quotients; fills t15, t25.
//   Runs after every fill_later_tables range.
void fill_lag_tables(PairTables& t, const ParameterFactors& pf, std::int64_t k_begin,
                     std::int64_t k_end);
void fill_later_tables(PairTables& t, const ParameterFactors& pf, std::int32_t j_begin,
                       std::int32_t j_end);
void accumulate_single_sums(PairTables& t, const ParameterFactors& pf, SeriesSums& s);

// The lane units by width: one observation, two (SSE2), four (AVX2) or
// eight (AVX-512) a group.
enum class LaneUnit : int { scalar, sse2, avx2, avx512 };
constexpr LaneUnit all_lane_units[] = {LaneUnit::scalar, LaneUnit::sse2, LaneUnit::avx2,
                                       LaneUnit::avx512};

const char* lane_unit_name(LaneUnit p);

// True when this build has the unit and this processor can run it.
bool lane_unit_available(LaneUnit p);

// The widest available unit: the one walk_observations_fast runs.
LaneUnit lane_unit_default();

// The pair_range_* function of a unit (the scalar one for a unit this build
// lacks).
PairRange lane_unit_range(LaneUnit p);

// The lane driver behind walk_observations_fast, with its unit (range) and
// thread count given: builds the tables on `threads` threads, adds the
// single sums, runs every pair pass by `range` and folds them in storage
// order. Declined leaves s untouched; stopped leaves it unspecified.
WalkOutcome walk_observations_tabled(PairRange range, const ParameterFactors& pf, double P1,
                                     std::int32_t N, const double* A, const double* B,
                                     const double* C, SeriesSums& s, StopCheck stop,
                                     void* stop_context, int threads);

}  // namespace kalvex

#endif
