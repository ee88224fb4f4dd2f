// Benchmarks of the fast walk's table fill at N = 100 and 2000: each fill
// step alone, the lane walk alone for comparison, and the power routes
// against kx_pow on the same arguments.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "bench_tables.h"
#include "kalvex.h"
#include "kx_pow.h"
#include "tabled_walk.h"
#include "pow_routes.h"

namespace {

using kxbench::P2;
using kxbench::P3;
using kxbench::P4;

// Tables filled once for the observations of kalvex-bench.
using Setup = kxbench::FilledTables;

// N comes from the Arg values of the registrations at the end, so Arg(2000) makes every table of
// that run 2000 observations long.
std::int32_t count(const benchmark::State& state)
{
    return static_cast<std::int32_t>(state.range(0));
}

void BM_fill_lag_tables(benchmark::State& state)
{
    // Built before the timed loop, so allocating and filling the setup stays out of the measured
    // time.
    Setup su(count(state));
    for (auto _ : state) {
        // N is widened to 64 bits before the 1 is added, so the sum cannot overflow std::int32_t.
        kalvex::fill_lag_tables(su.t, su.pf, 0, std::int64_t{su.t.N} + 1);
        // Makes the compiler treat the tables as read here; without it, it could drop stores that
        // nothing uses.
        benchmark::ClobberMemory();
    }
}

void BM_fill_later_tables(benchmark::State& state)
{
    Setup su(count(state));
    for (auto _ : state) {
        kalvex::fill_later_tables(su.t, su.pf, 0, su.t.N);
        benchmark::ClobberMemory();
    }
}

void BM_accumulate_single_sums(benchmark::State& state)
{
    Setup su(count(state));
    for (auto _ : state) {
        // Zeroed anew in each iteration, so no pass starts from the sums of the one before.
        kalvex::SeriesSums s{};
        kalvex::accumulate_single_sums(su.t, su.pf, s);
        benchmark::DoNotOptimize(s.sumT15);
        benchmark::ClobberMemory();
    }
}

void BM_lane_walk(benchmark::State& state)
{
    Setup su(count(state));
    kalvex::SeriesSums s{};
    kalvex::accumulate_single_sums(su.t, su.pf, s);
    // The walk is picked once, outside the loop, so the timing holds the walk itself and not the
    // choice.
    const kalvex::PairRange range = kalvex::lane_unit_range(kalvex::lane_unit_default());
    std::vector<kalvex::PairSums> p(static_cast<std::size_t>(su.t.N));
    for (auto _ : state) {
        kalvex::SeriesSums w{};
        // The walk goes first, because the fold below reads p[i] for every i < N; both are part of
        // the measured time.
        range(su.t, 0, su.t.N, p.data());
        for (std::int32_t i = 0; i < su.t.N; ++i)
            kalvex::fold_pair_sums(p[i], w, su.t.P1, su.t.A[i], su.t.B[i], su.t.C[i]);
        benchmark::DoNotOptimize(w.crA);
        benchmark::ClobberMemory();
    }
}

// The four powers of every observation value by fill_half_powers or by
// kx_pow.
void BM_half_powers(benchmark::State& state, bool routes)
{
    Setup su(count(state));
    // The const covers the table struct only; the arrays it refers to stay writable through t.
    const kalvex::PairTables& t = su.t;
    for (auto _ : state) {
        if (routes) {
            kalvex::fill_half_powers(t.A, t.N, t.x05, t.xm05, t.x15, t.x25);
        } else {
            // Four calls per observation, so 400 kx_pow calls an iteration at N = 100, stored in
            // the same arrays as the other branch.
            for (std::int32_t j = 0; j < t.N; ++j) {
                t.x05[j] = kalvex::kx_pow(t.A[j], 0.5);
                t.xm05[j] = kalvex::kx_pow(t.A[j], -0.5);
                t.x15[j] = kalvex::kx_pow(t.A[j], 1.5);
                t.x25[j] = kalvex::kx_pow(t.A[j], 2.5);
            }
        }
        benchmark::ClobberMemory();
    }
}

// m1^k for k = 0 .. N by fill_integer_powers, upwards or downwards as the
// table has them, or by kx_pow.
void BM_integer_powers(benchmark::State& state, bool routes, std::ptrdiff_t step = 1)
{
    const std::int32_t N = count(state);
    const double m1 = kalvex::compute_parameter_factors(P2, P3, P4).m1;
    std::vector<double> out(static_cast<std::size_t>(N) + 1);
    for (auto _ : state) {
        // Going down, the fill starts at the last element: with N = 100 and step -1, m1^0 lands in
        // out[100] and m1^100 in out[0]. The kx_pow branch ignores step and stores upwards.
        if (routes)
            kalvex::fill_integer_powers(m1, 0, std::int64_t{N} + 1, step > 0 ? &out.front() : &out.back(), step);
        else
            for (std::int32_t k = 0; k <= N; ++k)
                out[static_cast<std::size_t>(k)] = kalvex::kx_pow(m1, k);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_fill_lag_tables)->Arg(100)->Arg(2000);
BENCHMARK(BM_fill_later_tables)->Arg(100)->Arg(2000);
BENCHMARK(BM_accumulate_single_sums)->Arg(100)->Arg(2000);
BENCHMARK(BM_lane_walk)->Arg(100);
// The second macro argument is only a label in the benchmark's name; the values after it are
// passed to the function.
BENCHMARK_CAPTURE(BM_half_powers, routes, true)->Arg(100);
BENCHMARK_CAPTURE(BM_half_powers, kx_pow, false)->Arg(100);
BENCHMARK_CAPTURE(BM_integer_powers, routes, true)->Arg(100)->Arg(2000);
BENCHMARK_CAPTURE(BM_integer_powers, routes_down, true, -1)->Arg(100)->Arg(2000);
BENCHMARK_CAPTURE(BM_integer_powers, kx_pow, false)->Arg(100)->Arg(2000);

}  // namespace

// Defines main, which runs the benchmarks that the static registrations above have already
// recorded.
BENCHMARK_MAIN();
