// What the kernel benchmarks share: the parameters, the observations drawn
// once per N, the per-pair counters and the core that pinned benchmarks run on.
#ifndef KALVEX_BENCH_DATA_H
#define KALVEX_BENCH_DATA_H

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include <sched.h>

#include <benchmark/benchmark.h>

namespace kxbench {

// Parameters of the first reference vector (m1 = 0.6625, m2 = 0.44640625).
constexpr double P1 = 0.3, P2 = 0.6, P3 = 0.05, P4 = 0.5, P5 = 0.0, P7 = 0.01;

struct Data {
    std::vector<double> A, B, C;
};

inline const Data& data(std::int32_t N)
{
    static std::map<std::int32_t, Data> cache;
    Data& d = cache[N];
    if (d.A.empty()) {
        std::mt19937_64 rng(static_cast<std::uint64_t>(N));
        std::uniform_real_distribution<double> a(0.2, 2.0), b(0.1, 3.0), c(-1.0, 1.0);
        for (std::int32_t i = 0; i < N; ++i) {
            d.A.push_back(a(rng));
            d.B.push_back(b(rng));
            d.C.push_back(c(rng));
        }
    }
    return d;
}

inline double pairs_of(std::int32_t N)
{
    return static_cast<double>(N) * static_cast<double>(N - 1) / 2;
}

inline void set_counters(benchmark::State& state, std::int32_t N)
{
    state.counters["N"] = N;
    state.counters["time/pair"] =
        benchmark::Counter(pairs_of(N), benchmark::Counter::kIsIterationInvariantRate |
                                            benchmark::Counter::kInvert);
}

// The core of the first call, for every benchmark that pins itself.
inline int bench_core()
{
    static const int core = [] {
        const int c = sched_getcpu();
        return c < 0 ? 0 : c;
    }();
    return core;
}

// Holds the calling thread on bench_core() for its lifetime, then gives
// back the affinity it had.
class OnBenchCore {
public:
    OnBenchCore()
    {
        held_ = sched_getaffinity(0, sizeof before_, &before_) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(bench_core(), &one);
        held_ = held_ && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnBenchCore()
    {
        if (held_)
            sched_setaffinity(0, sizeof before_, &before_);
    }
    OnBenchCore(const OnBenchCore&) = delete;
    OnBenchCore& operator=(const OnBenchCore&) = delete;

private:
    cpu_set_t before_;
    bool held_ = false;
};

}  // namespace kxbench

#endif
