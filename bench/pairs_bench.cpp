// Benchmarks of the kernel: the table-driven and the direct evaluation side
// by side at N = 100, 500, 2000 and 8000, the table-driven one alone at
// N = 20 000, and each lane unit the processor can run at N = 2000. After
// the runs a table gives the time per pair of both evaluations and their
// ratio, as measured in this run.
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "kalvex.h"
#include "tabled_walk.h"

namespace {

using namespace kxbench;

// Each benchmark body times a kernel call or walk on data for the requested N and attaches
// counters to its run. The reporter picks runs out by function name and by the N counter, converts
// their times to seconds and files them in maps while the library is still running benchmarks.
// Once the runs are over, Finalize joins those maps by N or by lane unit and prints the comparison
// tables. The reporter also takes in "min" aggregates named BM_multiply, BM_pairs and BM_call,
// which feed two further tables that print only when such results arrived.
void kernel(benchmark::State& state, kalvex::PairEvaluation how)
{
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    // Fetched before the loop, so getting the data is not part of the measured time.
    const Data& d = data(N);
    double out0[kalvex::OUT0_LEN], out1[kalvex::OUT1_LEN], out2[kalvex::OUT2_LEN],
        out3[kalvex::OUT3_LEN];
    for (auto _ : state) {
        kalvex::run_moment_kernel(P1, P2, P3, P4, P5, N, P7, d.A.data(), d.B.data(), d.C.data(),
                                  out0, out1, out2, out3, how);
        // DoNotOptimize and ClobberMemory make the compiler treat the outputs as read, so it
        // cannot drop the call as dead code.
        benchmark::DoNotOptimize(out0[0]);
        benchmark::ClobberMemory();
    }
    set_counters(state, N);
    // Computed from N by the kernel's own size function, not measured, and shown only for the
    // evaluation that uses the tables.
    if (how == kalvex::PairEvaluation::fast)
        state.counters["table bytes/obs"] =
            static_cast<double>(kalvex::fast_table_bytes(N)) / static_cast<double>(N);
}

// The reporter matches this function's name as a string; renaming it here alone would leave the
// final table without rows.
void BM_fast(benchmark::State& state)
{
    kernel(state, kalvex::PairEvaluation::fast);
}

void BM_direct(benchmark::State& state)
{
    kernel(state, kalvex::PairEvaluation::direct);
}

// The walk alone, through one chosen lane unit.
void BM_unit(benchmark::State& state, kalvex::LaneUnit p)
{
    const std::int32_t N = static_cast<std::int32_t>(state.range(0));
    if (!kalvex::lane_unit_available(p)) {
        // Once an error is set the range loop runs zero times, so the unit is never executed on a
        // processor that lacks it. The run is reported as an error.
        state.SkipWithError("this processor cannot run this unit");
        for (auto _ : state) {
        }
        return;
    }
    const Data& d = data(N);
    // The factors do not depend on the iteration, so they are computed once, outside the timed
    // loop.
    const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(P2, P3, P4);
    for (auto _ : state) {
        // Every iteration starts from zeroed sums, and the clearing is inside the timed region.
        kalvex::SeriesSums s{};
        kalvex::walk_observations_tabled(kalvex::lane_unit_kernels(p), pf, P1, N, d.A.data(),
                                         d.B.data(), d.C.data(), s, nullptr, nullptr, 1);
        benchmark::DoNotOptimize(s.crA);
        benchmark::ClobberMemory();
    }
    set_counters(state, N);
}

// The direct evaluation costs about 200 ns a pair: few iterations at large N.
BENCHMARK(BM_direct)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);
// A fixed count replaces the library's own search for an iteration count, which bounds the running
// time.
BENCHMARK(BM_direct)->Arg(2000)->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_direct)->Arg(8000)->Iterations(1)->Unit(benchmark::kMicrosecond);
// The same four sizes as BM_direct, so that each of them can get a ratio in the final table.
BENCHMARK(BM_fast)->Arg(100)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMicrosecond);
// This size has no direct counterpart, so its row shows dashes for the direct time and the ratio.
BENCHMARK(BM_fast)->Arg(20000)->Iterations(3)->Unit(benchmark::kMicrosecond);
// The capture name becomes part of the function name, as in "BM_unit/scalar". The reporter's name
// tests match none of these, so they appear in the console report only.
BENCHMARK_CAPTURE(BM_unit, scalar, kalvex::LaneUnit::scalar)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_unit, sse2, kalvex::LaneUnit::sse2)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_unit, avx2, kalvex::LaneUnit::avx2)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_unit, avx512, kalvex::LaneUnit::avx512)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The console report, then a table of both evaluations per N and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour is used only when stdout is a terminal, which keeps escape codes out of redirected
    // output. Both options print counters as columns.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Failed runs carry no usable time, and aggregates such as means would overwrite the
            // plain measurements.
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            const auto n = r.counters.find("N");
            if (n == r.counters.end())
                continue;
            const std::string name = r.run_name.function_name;
            // The adjusted time is per iteration in the run's own unit; dividing by the multiplier
            // gives seconds. For microseconds, 1500 / 1e6 = 0.0015 s.
            const double seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            const auto N = static_cast<std::int32_t>(n->second.value);
            if (name == "BM_fast")
                fast_[N] = seconds;
            else if (name == "BM_direct")
                direct_[N] = seconds;
        }
        // The limit's benchmarks, by their fastest repetition.
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Aggregate || r.aggregate_name != "min")
                continue;
            const std::string name = r.run_name.function_name;
            // Takes the part after the slash: "BM_pairs/avx2" gives "avx2". Without a slash, npos
            // + 1 wraps to 0 and the whole name is kept, so substr does not throw.
            const std::string unit = name.substr(name.find('/') + 1);
            const auto m = r.counters.find("time/multiply");
            const auto n = r.counters.find("N");
            if (name.rfind("BM_multiply/", 0) == 0 && m != r.counters.end()) {
                multiply_[unit] = m->second.value;
            } else if (name.rfind("BM_pairs/", 0) == 0 && n != r.counters.end()) {
                const auto N = static_cast<std::int32_t>(n->second.value);
                const double seconds =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
                pairs_[{unit, N}] = seconds / pairs_of(N);
            } else if (name.rfind("BM_call", 0) == 0 && n != r.counters.end()) {
                // The prefix test admits both "BM_call" and names such as "BM_call_setup"; the
                // full name as key keeps the whole call apart from its parts. Times stay per call
                // here, not per pair.
                const auto N = static_cast<std::int32_t>(n->second.value);
                calls_[name][N] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nfast path: %s\n", kalvex::lane_unit_name(kalvex::lane_unit_default()));
        std::printf("%7s %14s %14s %12s %12s %9s\n", "N", "fast s/call", "direct s/call",
                    "fast ns/pair", "direct ns/p", "ratio");
        // Rows follow fast_ in ascending N; a size measured only by the direct evaluation gets no
        // row.
        for (const auto& [N, fast] : fast_) {
            const double pairs = pairs_of(N);
            const auto d = direct_.find(N);
            if (d == direct_.end()) {
                std::printf("%7d %14.6f %14s %12.3f %12s %9s\n", N, fast, "-", fast / pairs * 1e9,
                            "-", "-");
                continue;
            }
            std::printf("%7d %14.6f %14.6f %12.3f %12.1f %9.1f\n", N, fast, d->second,
                        fast / pairs * 1e9, d->second / pairs * 1e9, d->second / fast);
        }
        print_limits();
        print_small_calls();
    }

private:
    // The pair passes of each vector unit against its multiply limit: a step
    // of W pairs does 32 vector multiplies, so the limit is 32/W multiplies'
    // time a pair.
    void print_limits() const
    {
        const struct { const char* unit; int W; } units[] = {{"avx2", 4}, {"avx512", 8}};
        bool header = false;
        for (const auto& u : units) {
            const auto m = multiply_.find(u.unit);
            if (m == multiply_.end())
                continue;
            // With W = 4 this is 8 multiplies a pair, with W = 8 it is 4. At 0.25 ns a multiply,
            // avx2's limit is 2 ns a pair; a measured 2.5 ns then prints 0.8 in the last column,
            // where 1 means the limit is reached.
            const double limit = 32.0 / u.W * m->second;
            for (const auto& [key, per_pair] : pairs_) {
                if (key.first != u.unit)
                    continue;
                // The header waits for the first row, so nothing is printed when no unit has both
                // a multiply time and a pair time.
                if (!header) {
                    std::printf("\n%7s %7s %15s %16s %15s %9s\n", "unit", "N", "ns/multiply",
                                "limit ns/pair", "pairs ns/pair", "of limit");
                    header = true;
                }
                std::printf("%7s %7d %15.4f %16.3f %15.3f %9.3f\n", u.unit, key.second,
                            m->second * 1e9, limit * 1e9, per_pair * 1e9, limit / per_pair);
            }
        }
    }

    // The small calls of call_bench.cpp against the largest call's rate a
    // pair, with their parts.
    void print_small_calls() const
    {
        const auto whole = calls_.find("BM_call");
        // One size serves as the reference, so at least one more is needed to have a row.
        if (whole == calls_.end() || whole->second.size() < 2)
            return;
        // The map is ordered by N, so its last entry is the largest call.
        const auto& [large_N, large] = *whole->second.rbegin();
        const double rate = large / pairs_of(large_N);
        std::printf("\nsmall calls, one thread (pinned, fastest of the repetitions): the call over "
                    "its pairs at the rate a pair of N = %d (%.3f ns)\n",
                    large_N, rate * 1e9);
        const char* const parts[] = {"setup", "tables", "singles", "pairs", "fold", "assembly"};
        std::printf("%7s %9s %9s %7s |", "N", "call us", "pairs us", "ratio");
        for (const char* p : parts)
            std::printf(" %9s", p);
        std::printf(" %9s\n", "sum");
        for (const auto& [N, seconds] : whole->second) {
            if (N == large_N)
                continue;
            // The time this call would take if its pairs ran at the large call's rate. A call of
            // 10 us against 8 us here prints 1.25, the excess being cost that its pairs do not
            // account for at that rate.
            const double at_rate = pairs_of(N) * rate;
            std::printf("%7d %9.3f %9.3f %7.2f |", N, seconds * 1e6, at_rate * 1e6,
                        seconds / at_rate);
            double sum = 0;
            for (const char* p : parts) {
                const auto part = calls_.find(std::string("BM_call_") + p);
                // The count test comes before at(), which would throw for a size this part was not
                // run at. A missing part prints a dash and adds nothing to the sum.
                if (part == calls_.end() || part->second.count(N) == 0) {
                    std::printf(" %9s", "-");
                    continue;
                }
                const double t = part->second.at(N);
                sum += t;
                std::printf(" %9.3f", t * 1e6);
            }
            std::printf(" %9.3f\n", sum * 1e6);
        }
        std::printf("(parts in us: setup = factors and the tables' memory, tables = lag and later "
                    "tables,\n singles = power terms and single sums, pairs = the pair passes with "
                    "their fold terms,\n fold = the fold terms added, assembly = the outputs)\n");
    }

    // Keyed by N, in seconds a call; when a benchmark is repeated, the last repetition stays.
    std::map<std::int32_t, double> fast_, direct_;
    std::map<std::string, std::map<std::int32_t, double>> calls_;  // seconds a call or part
    std::map<std::pair<std::string, std::int32_t>, double> pairs_;  // seconds a pair
    std::map<std::string, double> multiply_;                         // seconds a multiply
};

}  // namespace

int main(int argc, char** argv)
{
    // Initialize removes the flags it knows from argv, so it must run before the check for
    // unrecognized arguments.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Added before the runs because the context is printed ahead of the first result.
    benchmark::AddCustomContext("fast path", kalvex::lane_unit_name(kalvex::lane_unit_default()));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
