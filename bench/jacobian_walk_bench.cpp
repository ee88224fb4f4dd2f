// The walk with partials against the walk of the values, on one thread: the
// whole call of each (run_moment_jacobian against run_moment_kernel, the
// default unit) and the tabled walks of every lane unit this machine runs,
// at N = 100, 2000 and 8000, pinned to one core and reported by their
// fastest repetition; and both calls on four threads. After the runs a table gives each unit's walk with
// partials over one run_moment_kernel call and over its own values walk,
// and both whole calls' ratio on one thread and on four (unpinned).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "jacobian.h"
#include "kalvex.h"
#include "tabled_jacobian.h"
#include "tabled_walk.h"
#include "tangent_steps.h"
#include "walks.h"

namespace {

using namespace kxbench;

// These sizes both register the runs and build the names that main looks up, so the table follows
// when a size is added or removed here.
const std::int32_t sizes[] = {100, 2000, 8000};

// Gives the denominator of the one-thread ratios: main looks up its fastest time per N and divides
// the walks and the jacobian call by it.
void BM_kernel_call(benchmark::State& state)
{
    // Pinned before the data are drawn and until the function returns, so every timed iteration
    // stays on the one core that all the pinned benchmarks share.
    OnBenchCore pin;
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    const Data& d = data(N);
    double out[25];
    for (auto _ : state) {
        // One array holds the four outputs back to back, at offsets 0, 1, 14 and 21: lengths 1,
        // 13, 7 and 4, 25 in all.
        kalvex::run_moment_kernel(P1, P2, P3, P4, P5, N, P7, d.A.data(), d.B.data(), d.C.data(),
                                  out, out + 1, out + 14, out + 21);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    // For N = 100 the counter divides the time of an iteration by 100 * 99 / 2 = 4950 pairs.
    set_counters(state, N);
}

void BM_jacobian_call(benchmark::State& state)
{
    OnBenchCore pin;
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    const Data& d = data(N);
    double out[25], dd[125];
    // Five partials for each output, so the offsets are five times those in out: 0, 5, 70 and 105,
    // with 5 * 25 = 125 in all.
    const kalvex::JacobianOutputs jd{dd, dd + 5, dd + 70, dd + 105};
    for (auto _ : state) {
        kalvex::run_moment_jacobian(P1, P2, P3, P4, P5, N, P7, d.A.data(), d.B.data(),
                                    d.C.data(), out, out + 1, out + 14, out + 21, jd);
        benchmark::DoNotOptimize(dd[0]);
        benchmark::ClobberMemory();
    }
    set_counters(state, N);
}

// Both calls on T threads (range(1)), unpinned, by the clock.
void BM_kernel_threads(benchmark::State& state)
{
    // No OnBenchCore here: threads created by a pinned caller inherit its one-core mask and would
    // take turns on that core.
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    const Data& d = data(N);
    kalvex::CallControl control;
    control.max_threads = static_cast<int>(state.range(1));
    double out[25];
    for (auto _ : state) {
        kalvex::run_moment_kernel(P1, P2, P3, P4, P5, N, P7, d.A.data(), d.B.data(), d.C.data(),
                                  out, out + 1, out + 14, out + 21, kalvex::PairEvaluation::fast,
                                  control);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    set_counters(state, N);
}

void BM_jacobian_threads(benchmark::State& state)
{
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    const Data& d = data(N);
    kalvex::CallControl control;
    control.max_threads = static_cast<int>(state.range(1));
    double out[25], dd[125];
    const kalvex::JacobianOutputs jd{dd, dd + 5, dd + 70, dd + 105};
    for (auto _ : state) {
        kalvex::run_moment_jacobian(P1, P2, P3, P4, P5, N, P7, d.A.data(), d.B.data(),
                                    d.C.data(), out, out + 1, out + 14, out + 21, jd,
                                    kalvex::PairEvaluation::fast, control);
        benchmark::DoNotOptimize(dd[0]);
        benchmark::ClobberMemory();
    }
    set_counters(state, N);
}

// The tabled walks of one unit: range(0) is N, range(1) the unit.
void BM_values_walk(benchmark::State& state)
{
    OnBenchCore pin;
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    // Undoes the cast in unit_args, which passes the unit as an integer argument.
    const auto unit = static_cast<kalvex::LaneUnit>(state.range(1));
    const Data& d = data(N);
    const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(P2, P3, P4);
    const kalvex::LaneKernels& k = kalvex::lane_unit_kernels(unit);
    for (auto _ : state) {
        // Zeroed in each iteration, so no walk starts from the sums of the one before.
        kalvex::SeriesSums s{};
        kalvex::walk_observations_tabled(k, pf, P1, N, d.A.data(), d.B.data(), d.C.data(), s,
                                         nullptr, nullptr, 1);
        benchmark::DoNotOptimize(s);
    }
    state.SetLabel(kalvex::lane_unit_name(unit));
    set_counters(state, N);
}

void BM_jacobian_walk(benchmark::State& state)
{
    OnBenchCore pin;
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    const auto unit = static_cast<kalvex::LaneUnit>(state.range(1));
    const Data& d = data(N);
    const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(P2, P3, P4);
    // Both sets of factors are computed before the loop, so the time is the walk's alone, while
    // BM_jacobian_call times everything the call does.
    const kalvex::TangentFactors f = kalvex::tangent_factors(pf);
    for (auto _ : state) {
        kalvex::SeriesSums s{};
        kalvex::SeriesTangents ds{};
        kalvex::walk_observations_jacobian_tabled(unit, pf, f, P1, N, d.A.data(), d.B.data(),
                                                  d.C.data(), s, ds, nullptr, nullptr, 1);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(ds);
    }
    // The run's name carries only the unit's number; the label puts its readable name in the
    // console output.
    state.SetLabel(kalvex::lane_unit_name(unit));
    set_counters(state, N);
}

// Registers N first and the unit second, the order in which the walks read range(0) and range(1)
// and main joins its keys. Units this machine cannot run are left out here, and main skips them by
// the same test.
void unit_args(benchmark::internal::Benchmark* b)
{
    for (const std::int32_t N : sizes)
        for (const kalvex::LaneUnit u : kalvex::all_lane_units)
            if (kalvex::lane_unit_available(u))
                b->Args({N, static_cast<std::int64_t>(u)});
}

void size_args(benchmark::internal::Benchmark* b)
{
    for (const std::int32_t N : sizes)
        b->Arg(N);
}

constexpr int THREADS = 4;

void thread_args(benchmark::internal::Benchmark* b)
{
    for (const std::int32_t N : sizes)
        b->Args({N, THREADS});
}

double fastest(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

// The statistic's name "min" is what Fastest::ReportRuns selects on, so the two must change
// together. The macro expands to the benchmark pointer, which lets a use chain further settings
// such as UseRealTime.
#define KALVEX_BENCH_RUNS(b, args) \
    BENCHMARK(b)->Apply(args)->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest)
KALVEX_BENCH_RUNS(BM_kernel_call, size_args);
KALVEX_BENCH_RUNS(BM_jacobian_call, size_args);
KALVEX_BENCH_RUNS(BM_values_walk, unit_args);
KALVEX_BENCH_RUNS(BM_jacobian_walk, unit_args);
// By default the library goes by the main thread's CPU time, which misses work done on other
// threads; the wall clock covers the whole call.
KALVEX_BENCH_RUNS(BM_kernel_threads, thread_args)->UseRealTime();
KALVEX_BENCH_RUNS(BM_jacobian_threads, thread_args)->UseRealTime();

// Collects every run's fastest repetition, by name.
class Fastest : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> best;  // seconds a call
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            // Takes only the "min" aggregate, passing over mean, median and the like; the test for
            // zero iterations guards the division below.
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "min" || r.iterations == 0)
                continue;
            // Built from the function name and arguments alone, as in "BM_kernel_threads/2000/4".
            // The full printed name would also carry suffixes for repetitions and real time, and
            // main's lookups would miss it. The accumulated time over the iterations is in
            // seconds, whatever unit the console shows.
            best[r.run_name.function_name + "/" + r.run_name.args] =
                r.real_accumulated_time / static_cast<double>(r.iterations);
        }
        // Passes the runs on, so the usual console report still appears.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Fastest reporter;
    // Must finish before the table is printed, since the reporter's map is filled during the runs.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark that did not run, for example one left out by a filter on the command line,
    // gives 0; the ratios below test their divisor and then print 0.00.
    auto at = [&](const std::string& name) {
        auto it = reporter.best.find(name);
        return it == reporter.best.end() ? 0.0 : it->second;
    };
    std::printf("\nvalues and partials over one run_moment_kernel call (fastest runs, one thread)\n");
    std::printf("%-8s %6s %14s %14s %14s\n", "unit", "N", "over kernel", "over its walk",
                "jacobian call");
    for (const std::int32_t N : sizes) {
        const std::string n = std::to_string(N);
        const double kernel = at("BM_kernel_call/" + n);
        for (const kalvex::LaneUnit u : kalvex::all_lane_units) {
            if (!kalvex::lane_unit_available(u))
                continue;
            // Must match the name made from unit_args: N = 100 with the unit numbered 1 gives
            // "100/1".
            const std::string a = n + "/" + std::to_string(static_cast<int>(u));
            const double jw = at("BM_jacobian_walk/" + a), vw = at("BM_values_walk/" + a);
            // With a partials walk of 30 us, a kernel call of 12 us and a values walk of 10 us,
            // the row shows 2.50 and 3.00. The first ratio sets a bare walk against a whole call,
            // the second a walk against a walk.
            std::printf("%-8s %6d %14.2f %14.2f\n", kalvex::lane_unit_name(u), N,
                        kernel > 0 ? jw / kernel : 0.0, vw > 0 ? jw / vw : 0.0);
        }
        std::printf("%-8s %6d %14s %14s %14.2f\n", "call", N, "", "",
                    kernel > 0 ? at("BM_jacobian_call/" + n) / kernel : 0.0);
        const std::string nt = n + "/" + std::to_string(THREADS);
        const double kt = at("BM_kernel_threads/" + nt);
        // Divides by the kernel's time on the same number of threads, so the ratio shows the cost
        // of the partials and not the gain from threading.
        std::printf("%-8s %6d %14s %14s %14.2f\n", (std::to_string(THREADS) + " thr").c_str(), N,
                    "", "", kt > 0 ? at("BM_jacobian_threads/" + nt) / kt : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
