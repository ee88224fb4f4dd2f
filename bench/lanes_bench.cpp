// Benchmarks of the lane units against the arithmetic limit: the multiply
// throughput of each vector unit the processor has (independent multiplies,
// no dependency between them), and each unit's pair passes alone at
// N = 2000 (AVX2 and AVX-512 also at 100 and 8000; the tables are built
// outside the timed part). Both run pinned to the core the benchmark started
// on, so that the limit and the passes are measured at the same clock; each
// is reported by its fastest repetition. The report in
// pairs_bench.cpp turns them into the fraction of the limit: an AVX2 step of
// four pairs does 32 vector multiplies, an AVX-512 step of eight pairs as
// many.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <sched.h>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "kalvex.h"
#include "tabled_walk.h"

namespace {

using kxbench::OnBenchCore;

// Twelve independent products a round: more than latency times throughput
// on current cores, so the multiplier never waits for a result. c is 1.0
// read at run time: the values stay put and the compiler cannot drop the
// products.
constexpr int CHAINS = 12;

#if KALVEX_WIDE_PATHS
#define KALVEX_MULTIPLY_LOOP(name, isa, width)                                   \
    __attribute__((target(isa), noinline)) double name(std::int64_t rounds, double c) \
    {                                                                              \
        typedef double V __attribute__((vector_size(width * sizeof(double))));     \
        V cv;                                                                      \
        for (int l = 0; l < width; ++l)                                            \
            cv[l] = c;                                                             \
        V x0 = cv, x1 = cv + 1, x2 = cv + 2, x3 = cv + 3, x4 = cv + 4, x5 = cv + 5; \
        V x6 = cv + 6, x7 = cv + 7, x8 = cv + 8, x9 = cv + 9, x10 = cv + 10, x11 = cv + 11; \
        for (std::int64_t n = 0; n < rounds; ++n) {                                \
            x0 *= cv, x1 *= cv, x2 *= cv, x3 *= cv, x4 *= cv, x5 *= cv;             \
            x6 *= cv, x7 *= cv, x8 *= cv, x9 *= cv, x10 *= cv, x11 *= cv;           \
        }                                                                          \
        const V r = x0 + x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10 + x11;    \
        return r[0];                                                               \
    }

KALVEX_MULTIPLY_LOOP(multiply_avx2, "avx2", 4)
KALVEX_MULTIPLY_LOOP(multiply_avx512, "avx512f", 8)
#endif

volatile double one = 1.0;

void BM_multiply(benchmark::State& state, kalvex::LaneUnit p)
{
#if KALVEX_WIDE_PATHS
    if (kalvex::lane_unit_available(p)) {
        OnBenchCore pin;
        const std::int64_t rounds = 1 << 20;
        double (*loop)(std::int64_t, double) =
            p == kalvex::LaneUnit::avx512 ? multiply_avx512 : multiply_avx2;
        for (auto _ : state)
            benchmark::DoNotOptimize(loop(rounds, one));
        state.counters["time/multiply"] = benchmark::Counter(
            static_cast<double>(rounds * CHAINS),
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        return;
    }
#endif
    state.SkipWithError("this processor cannot run this unit");
    for (auto _ : state) {
    }
}

// The unit's pair passes, timed alone inside the fast walk.
kalvex::FoldRange timed_range = nullptr;
double timed_seconds = 0;

void timing_range(const kalvex::PairTables& t, std::int32_t i_begin, std::int32_t i_end,
                  kalvex::FoldTerms out)
{
    const auto start = std::chrono::steady_clock::now();
    timed_range(t, i_begin, i_end, out);
    timed_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every observation's pair pass through one unit, with its sums turned into
// fold terms, without the tables' construction or the serial fold.
void BM_pairs(benchmark::State& state, kalvex::LaneUnit p)
{
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    if (!kalvex::lane_unit_available(p)) {
        state.SkipWithError("this processor cannot run this unit");
        for (auto _ : state) {
        }
        return;
    }
    OnBenchCore pin;
    const kxbench::Data& d = kxbench::data(N);
    const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(
        kxbench::P2, kxbench::P3, kxbench::P4);
    kalvex::LaneKernels timed = kalvex::lane_unit_kernels(p);
    timed_range = timed.folds;
    timed.folds = timing_range;
    for (auto _ : state) {
        kalvex::SeriesSums s{};
        timed_seconds = 0;
        kalvex::walk_observations_tabled(timed, pf, kxbench::P1, N, d.A.data(),
                                         d.B.data(), d.C.data(), s, nullptr, nullptr, 1);
        benchmark::DoNotOptimize(s.crA);
        state.SetIterationTime(timed_seconds);
    }
    kxbench::set_counters(state, N);
}

// Three repetitions each, reported by their fastest: on a shared machine the
// fastest is the one least disturbed.
double fastest(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

void repeated(benchmark::internal::Benchmark* b)
{
    b->Repetitions(3)->ComputeStatistics("min", fastest)->DisplayAggregatesOnly(true);
    b->Unit(benchmark::kMicrosecond);
}

// The multiply loops take a tenth of a second a repetition: many short
// repetitions find an undisturbed one more surely than a few long ones.
void repeated_short(benchmark::internal::Benchmark* b)
{
    b->Repetitions(9)->MinTime(0.1)->ComputeStatistics("min", fastest)->DisplayAggregatesOnly(true);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(BM_multiply, avx2, kalvex::LaneUnit::avx2)->Apply(repeated_short);
BENCHMARK_CAPTURE(BM_multiply, avx512, kalvex::LaneUnit::avx512)->Apply(repeated_short);
BENCHMARK_CAPTURE(BM_pairs, scalar, kalvex::LaneUnit::scalar)->Arg(2000)->UseManualTime()->Apply(repeated);
BENCHMARK_CAPTURE(BM_pairs, sse2, kalvex::LaneUnit::sse2)->Arg(2000)->UseManualTime()->Apply(repeated);
BENCHMARK_CAPTURE(BM_pairs, avx2, kalvex::LaneUnit::avx2)->Arg(100)->Arg(2000)->Arg(8000)->UseManualTime()->Apply(repeated);
BENCHMARK_CAPTURE(BM_pairs, avx512, kalvex::LaneUnit::avx512)->Arg(100)->Arg(2000)->Arg(8000)->UseManualTime()->Apply(repeated);

}  // namespace
