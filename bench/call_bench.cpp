// Benchmarks of a small call part by part: the whole call through
// run_moment_kernel at N = 100 and 500, each of its steps alone on the same
// tables, and a large call (N = 8000) for the per-pair rate the pairs of a
// small call are held against. All run pinned to the core the benchmark
// started on and are reported by their fastest repetition; the report in
// pairs_bench.cpp turns them into the small call's cost over its pairs at
// the large call's rate, with the parts beside it.
//
// The parts, as one call on one thread runs them:
//   setup     the factors and the tables' memory (allocated, laid out, freed)
//   tables    the lag and later tables (the powers and the quotients)
//   singles   the power terms and the single sums, added in storage order
//   pairs     every pair pass, its sums turned into fold terms
//   fold      the fold terms added in storage order
//   assembly  the 25 outputs from the sums, NaNs made canonical
#include <cstdint>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "bench_tables.h"
#include "kalvex.h"
#include "tabled_walk.h"
#include "walks.h"

namespace {

using namespace kxbench;

// The tables of a call on the data of kalvex-bench, filled once, and the
// fold terms of its pairs.
struct Filled : FilledTables {
    std::vector<double> terms;
    kalvex::FoldTerms folds{};

    explicit Filled(std::int32_t N)
        : FilledTables(N),
          terms(static_cast<std::size_t>(kalvex::FOLD_FIELDS) * static_cast<std::size_t>(N))
    {
        kalvex::SeriesSums s{};
        kalvex::accumulate_single_sums(t, pf, s);
        folds = kalvex::FoldTerms{terms.data(), 0};
        kalvex::default_lane_kernels().folds(t, 0, N, folds);
    }
};

void call_counters(benchmark::State& state, std::int32_t N)
{
    set_counters(state, N);
}

void BM_call(benchmark::State& state)
{
    OnBenchCore pin;
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    const Data& d = data(N);
    double out0[kalvex::OUT0_LEN], out1[kalvex::OUT1_LEN], out2[kalvex::OUT2_LEN],
        out3[kalvex::OUT3_LEN];
    for (auto _ : state) {
        kalvex::run_moment_kernel(P1, P2, P3, P4, P5, N, P7, d.A.data(), d.B.data(), d.C.data(),
                                  out0, out1, out2, out3);
        benchmark::DoNotOptimize(out0[0]);
        benchmark::ClobberMemory();
    }
    call_counters(state, N);
}

void BM_call_setup(benchmark::State& state)
{
    OnBenchCore pin;
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(P2, P3, P4);
        benchmark::DoNotOptimize(pf);
        void* mem = ::operator new(kalvex::fast_table_bytes(N), std::nothrow);
        kalvex::PairTables t{};
        t.N = N;
        kalvex::lay_out_tables(t, static_cast<double*>(mem));
        benchmark::DoNotOptimize(t);
        ::operator delete(mem);
    }
    call_counters(state, N);
}

void BM_call_tables(benchmark::State& state)
{
    OnBenchCore pin;
    Filled f(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        kalvex::fill_lag_tables(f.t, f.pf, 0, std::int64_t{f.t.N} + 1);
        kalvex::fill_later_tables(f.t, f.pf, 0, f.t.N);
        benchmark::ClobberMemory();
    }
    call_counters(state, f.t.N);
}

void BM_call_singles(benchmark::State& state)
{
    OnBenchCore pin;
    Filled f(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        kalvex::SeriesSums s{};
        kalvex::accumulate_single_sums(f.t, f.pf, s);
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
    call_counters(state, f.t.N);
}

void BM_call_pairs(benchmark::State& state)
{
    OnBenchCore pin;
    Filled f(static_cast<std::int32_t>(state.range(0)));
    const kalvex::FoldRange folds = kalvex::default_lane_kernels().folds;
    for (auto _ : state) {
        folds(f.t, 0, f.t.N, f.folds);
        benchmark::ClobberMemory();
    }
    call_counters(state, f.t.N);
}

void BM_call_fold(benchmark::State& state)
{
    OnBenchCore pin;
    Filled f(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        kalvex::SeriesSums s{};
        kalvex::add_fold_terms(s, f.folds, 0, f.t.N);
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
    call_counters(state, f.t.N);
}

void BM_call_assembly(benchmark::State& state)
{
    OnBenchCore pin;
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(P2, P3, P4);
    kalvex::SeriesSums s{};
    const Data& d = data(N);
    kalvex::walk_observations_fast(pf, P1, N, d.A.data(), d.B.data(), d.C.data(), s);
    double out0[kalvex::OUT0_LEN], out1[kalvex::OUT1_LEN], out2[kalvex::OUT2_LEN],
        out3[kalvex::OUT3_LEN];
    for (auto _ : state) {
        benchmark::DoNotOptimize(s);
        kalvex::assemble_outputs(s, pf.m3, P1, P3, P4, P7, N, out0, out1, out2, out3);
        kalvex::canonicalize_nans(out0, out1, out2, out3);
        benchmark::DoNotOptimize(out0[0]);
        benchmark::ClobberMemory();
    }
    call_counters(state, N);
}

// Many short repetitions: on a shared machine the fastest is the least
// disturbed.
double fastest(const std::vector<double>& v)
{
    double m = v.front();
    for (double x : v)
        m = x < m ? x : m;
    return m;
}

void statistics(benchmark::internal::Benchmark* b)
{
    b->Repetitions(9)->ComputeStatistics("min", fastest)->DisplayAggregatesOnly(true);
    b->Unit(benchmark::kMicrosecond);
}

void repeated(benchmark::internal::Benchmark* b)
{
    statistics(b->MinTime(0.05));
}

BENCHMARK(BM_call)->Arg(100)->Arg(500)->Apply(repeated);
BENCHMARK(BM_call)->Arg(8000)->Iterations(8)->Apply(statistics);
BENCHMARK(BM_call_setup)->Arg(100)->Arg(500)->Apply(repeated);
BENCHMARK(BM_call_tables)->Arg(100)->Arg(500)->Apply(repeated);
BENCHMARK(BM_call_singles)->Arg(100)->Arg(500)->Apply(repeated);
BENCHMARK(BM_call_pairs)->Arg(100)->Arg(500)->Apply(repeated);
BENCHMARK(BM_call_fold)->Arg(100)->Arg(500)->Apply(repeated);
BENCHMARK(BM_call_assembly)->Arg(100)->Arg(500)->Apply(repeated);

}  // namespace
