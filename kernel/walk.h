// Internal: the two walks over the observations. Both fill SeriesSums with
// the same doubles; the fast one evaluates the pair passes from tables.
#ifndef KALVEX_WALK_H
#define KALVEX_WALK_H

#include "fp_strict.h"
#include "kalvex.h"

namespace kalvex {

// How a walk ended.
enum class WalkOutcome {
    done,      // every sum added
    declined,  // tables could not be allocated; the sums untouched
    stopped    // the stop check said stop; the sums unspecified
};

// Pairs of work between two polls of a call's stop check: well under a
// millisecond of a fast walk, a few of the direct one.
enum : int { STOP_POLL_PAIRS = 1 << 15, STOP_POLL_PAIRS_DIRECT = 1 << 13 };

// Polls a stop check once every `interval` pairs of work.
struct StopPoll {
    StopCheck stop;
    void* context;
    std::int64_t interval;
    std::int64_t due;  // pairs left before the next poll

    StopPoll(StopCheck s, void* c, std::int64_t every)
        : stop(s), context(c), interval(every), due(every) {}

    // Counts `pairs` more pairs of work; true when a poll fell due and said stop.
    bool after(std::int64_t pairs)
    {
        if (!stop)
            return false;
        due -= pairs;
        if (due > 0)
            return false;
        due = interval;
        return stop(context);
    }
};

// Per observation in storage order: single terms, pair pass, fold. Returns
// false when stop (if given) said stop; s is then unspecified.
bool walk_observations_direct(const ParameterFactors& pf, double P1, std::int32_t N,
                              const double* A, const double* B, const double* C,
                              SeriesSums& s, StopCheck stop = nullptr,
                              void* stop_context = nullptr);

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

// Every NaN among the outputs written as the one default quiet NaN. Which
// NaN an operation returns (its sign and payload) depends on which operand
// comes first, and compilers may swap the operands of a sum or a product;
// so equal inputs give equal output bits from any build and either walk.
void canonicalize_nans(double* out0, double* out1, double* out2, double* out3);

// The walk evaluated from tables: the same sums as the direct walk. Chooses
// the vector unit this processor runs best and the thread count for N under
// control.max_threads, and polls control.stop. Declined (the tables cannot
// be allocated; never throws) leaves s untouched; stopped leaves it
// unspecified.
WalkOutcome walk_observations_fast(const ParameterFactors& pf, double P1, std::int32_t N,
                                   const double* A, const double* B, const double* C,
                                   SeriesSums& s, const CallControl& control = CallControl());

// The pair sums of observations i0 .. i1-1 into out[0 .. i1-i0-1], from the
// tables, on the caller's thread: the records either walk folds. Reads A
// at 0 .. N-1 and B at i0 .. i1-1. Declined leaves out untouched.
WalkOutcome pair_sums_fast(const ParameterFactors& pf, double P1, std::int32_t N,
                           const double* A, const double* B, std::int32_t i0, std::int32_t i1,
                           PairSums* out, const CallControl& control);

// The name of the vector unit walk_observations_fast runs on this processor.
const char* fast_unit_name();

}  // namespace kalvex

#endif
