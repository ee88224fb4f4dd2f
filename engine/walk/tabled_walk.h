// Internal to the engine: the table-driven pair passes and the choice of the
// lane unit that evaluates them. The engine reaches them only through
// walks.h; the rest is here for the lane units, the tests and the benchmarks.
#ifndef KALVEX_PAIRS_FAST_H
#define KALVEX_PAIRS_FAST_H

#include <cstddef>
#include <cstdint>
#include <cstring>  // std::memcpy in the lane units, included before their target switch
#include <utility>  // std::integer_sequence there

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

// What fold_pair_sums adds to each of the nine cross sums for one
// observation (the right-hand side of each of its additions, formed as it
// forms them), for a range of observations, a row of FOLD_FIELDS doubles
// each in SeriesSums order (crA .. crI): the term of field f of observation
// i at terms[(i - first) * FOLD_FIELDS + f].
enum : int { FOLD_FIELDS = 9 };
struct FoldTerms {
    double* terms;
    std::int32_t first;
};

// The same pair passes as a PairRange, each observation's sums turned into
// its fold terms at once (reading A, B, C and P1).
using FoldRange = void (*)(const PairTables& t, std::int32_t i_begin, std::int32_t i_end,
                           FoldTerms out);

// accumulate_observation's additions to the eighteen single sums (sumA ..
// linA) for observations i_begin .. i_end-1, in storage order, from the
// tables, t15 and t25 included.
enum : int { SINGLE_FIELDS = 18 };
using SingleRange = void (*)(const PairTables& t, const ParameterFactors& pf, std::int32_t i_begin,
                             std::int32_t i_end, SeriesSums& s);

// The arithmetic of a table fill over a range, once its powers are in.
using LagRange = void (*)(PairTables& t, const ParameterFactors& pf, std::int64_t k_begin,
                          std::int64_t k_end);
using ObservationRange = void (*)(PairTables& t, const ParameterFactors& pf, std::int32_t j_begin,
                                  std::int32_t j_end);

// Everything a lane unit evaluates at its width: each formula of the walk
// that runs once per pair, per lag or per observation. Lanes hold separate
// observations, lags or pairs, so every double is the one the same formula
// gives alone.
struct LaneKernels {
    PairRange pairs;               // pair sums, as records
    FoldRange folds;               // pair sums, as fold terms
    LagRange lags;                 // lh, lhm1, gh, gh2, zh at k in [k_begin, k_end), below N
    ObservationRange laters;       // qj .. vjfr at j in [j_begin, j_end), from the powers
    ObservationRange power_terms;  // t15, t25 of observations [j_begin, j_end)
    SingleRange singles;           // the single sums, t15 and t25 read from the tables
};

extern const LaneKernels lane_kernels_scalar;
#if KALVEX_WIDE_PATHS
extern const LaneKernels lane_kernels_sse2;
extern const LaneKernels lane_kernels_avx2;
extern const LaneKernels lane_kernels_avx512;
#endif

// The kernels of the unit walk_observations_fast runs (lane_unit_default).
const LaneKernels& default_lane_kernels();

// The table fill in four steps. Each range function writes only the entries
// of its range, and any split into ranges gives the same doubles, so ranges
// may be filled in any order or at once.
// - fill_lag_tables: m1p, m2p at k in [k_begin, k_end) (within 0 .. N), and
//   lh, lhm1, gh, gh2, zh at those k below N.
// - fill_later_tables: x05, xm05, x15, x25, rg1, qj, sj, fr, frm1, rr, vjfr
//   at j in [j_begin, j_end) (within 0 .. N-1); reads m1p and gh at j + 1,
//   so a range runs after the lag ranges that hold k = j_begin+1 .. j_end.
// - fill_power_terms: t15, t25 at i in [i_begin, i_end), from the powers of
//   fill_later_tables at i and from A, B there.
// - accumulate_single_sums: fill_power_terms for every observation, then
//   accumulate_observation for every observation in storage order, from the
//   tabled powers and quotients. Runs after every fill_later_tables range.
// Each takes the lane unit whose kernels evaluate it.
void fill_lag_tables(PairTables& t, const ParameterFactors& pf, std::int64_t k_begin,
                     std::int64_t k_end, const LaneKernels& unit = default_lane_kernels());
void fill_later_tables(PairTables& t, const ParameterFactors& pf, std::int32_t j_begin,
                       std::int32_t j_end, const LaneKernels& unit = default_lane_kernels());
void fill_power_terms(PairTables& t, const ParameterFactors& pf, std::int32_t i_begin,
                      std::int32_t i_end, const LaneKernels& unit = default_lane_kernels());
void accumulate_single_sums(PairTables& t, const ParameterFactors& pf, SeriesSums& s,
                            const LaneKernels& unit = default_lane_kernels());

// The fold of observations [i_begin, i_end) from their fold terms, in
// storage order: the additions of fold_pair_sums.
void add_fold_terms(SeriesSums& s, FoldTerms terms, std::int32_t i_begin, std::int32_t i_end);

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

// The kernels of a unit (the scalar unit's for a unit this build lacks),
// and its pair range.
const LaneKernels& lane_unit_kernels(LaneUnit p);
PairRange lane_unit_range(LaneUnit p);

// The lane driver behind walk_observations_fast, with its unit and thread
// count given: builds the tables on `threads` threads, adds the single sums,
// runs every pair pass by the unit's kernels and folds them in storage
// order. Declined leaves s untouched; stopped leaves it unspecified.
WalkOutcome walk_observations_tabled(const LaneKernels& unit, const ParameterFactors& pf, double P1,
                                     std::int32_t N, const double* A, const double* B,
                                     const double* C, SeriesSums& s, StopCheck stop,
                                     void* stop_context, int threads);

}  // namespace kalvex

#endif
