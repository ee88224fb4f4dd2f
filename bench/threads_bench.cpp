// kalvex-threads-bench: threaded calls against one thread, in the same run.
//
//   kalvex-threads-bench [--crossover] [--threads LIST] [--sizes LIST]
//
// Prints, for each N, the time of a one-thread call and the speedup of calls
// allowed T threads. "chosen" is what a call with that limit does (the
// kernel picks the count from N); "forced" makes every allowed thread work
// whatever N, which is what the crossover is measured from. Each time is the
// fastest of several rounds, rounds of different thread counts interleaved,
// so that a busy machine slows all of them alike.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalvex.h"
#include "thread_knobs.h"
#include "threads.h"
#include "threads_env.h"

namespace {

struct Data {
    std::vector<double> A, B, C;
};

Data make_data(std::int32_t N)
{
    Data d;
    std::uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) * 0x1p-53;
    };
    for (std::int32_t i = 0; i < N; ++i) {
        d.A.push_back(0.05 + 2.0 * next());
        d.B.push_back(0.1 + next());
        d.C.push_back(next() - 0.5);
    }
    return d;
}

// Seconds of one call with the given limit.
double time_call(const Data& d, std::int32_t N, int limit)
{
    double o0[kalvex::OUT0_LEN], o1[kalvex::OUT1_LEN], o2[kalvex::OUT2_LEN], o3[kalvex::OUT3_LEN];
    kalvex::CallControl c;
    c.max_threads = limit;
    const auto t0 = std::chrono::steady_clock::now();
    kalvex::run_moment_kernel(0.3, 0.6, 0.05, 0.5, 1.0, N, 0.01, d.A.data(), d.B.data(), d.C.data(),
                              o0, o1, o2, o3, kalvex::PairEvaluation::fast, c);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

// Fastest time per limit; calls per round so that a round takes ~20 ms.
std::vector<double> fastest(const Data& d, std::int32_t N, const std::vector<int>& limits, bool forced)
{
    kalvex::thread_knobs().ignore_call_size = forced;
    std::vector<double> best(limits.size(), 1e30);
    const double one = time_call(d, N, 1);
    const int per_round = std::max(1, static_cast<int>(0.02 / std::max(one, 1e-7)));
    const int rounds = N >= 20000 ? 5 : 15;
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < limits.size(); ++k) {
            double sum = 0;
            for (int c = 0; c < per_round; ++c)
                sum += time_call(d, N, limits[k]);
            best[k] = std::min(best[k], sum / per_round);
        }
    kalvex::thread_knobs().ignore_call_size = false;
    return best;
}

std::vector<int> parse_list(const char* text)
{
    std::vector<int> v;
    for (const char* p = text; *p;) {
        v.push_back(std::atoi(p));
        while (*p && *p != ',')
            ++p;
        if (*p == ',')
            ++p;
    }
    return v;
}

void table(const std::vector<int>& sizes, const std::vector<int>& threads, bool forced)
{
    std::printf("%s threads (speedup over one thread; one thread in microseconds)\n",
                forced ? "forced" : "chosen");
    std::printf("%8s %12s", "N", "1 thread us");
    for (int t : threads)
        std::printf(" %6d", t);
    std::printf("\n");
    for (int N : sizes) {
        const Data d = make_data(N);
        std::vector<int> limits = {1};
        limits.insert(limits.end(), threads.begin(), threads.end());
        const std::vector<double> best = fastest(d, N, limits, forced);
        std::printf("%8d %12.1f", N, best[0] * 1e6);
        for (std::size_t k = 1; k < best.size(); ++k)
            std::printf(" %5.2fx", best[0] / best[k]);
        std::printf("\n");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> threads = {2, 4, 8, 14};
    std::vector<int> sizes = {100, 1000, 2000, 8000, 20000};
    bool crossover = false;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--crossover") == 0)
            crossover = true;
        else if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc)
            threads = parse_list(argv[++k]);
        else if (std::strcmp(argv[k], "--sizes") == 0 && k + 1 < argc)
            sizes = parse_list(argv[++k]);
        else {
            std::fprintf(stderr, "usage: kalvex-threads-bench [--crossover] [--threads LIST] [--sizes LIST]\n");
            return 2;
        }
    }
    std::printf("kalvex-threads-bench: %d CPUs in the affinity mask\n", kalvex::available_cpu_count());
    if (crossover)
        table({100, 200, 300, 350, 400, 450, 500, 600, 800, 1000, 1500}, threads, true);
    table(sizes, threads, false);
    return 0;
}
