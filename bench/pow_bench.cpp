// Benchmarks of kx_pow against the C library's pow on the kernel's argument
// classes: bases in (0, 20] and near 1, exponents 0.5, -0.5, 1.5, 2.5 and
// integers up to 3000, and general pairs for comparison. Each run times
// both functions on the same 4096 arguments and reports the nanoseconds per
// call of each and their ratio (kx/std below 1 means kx_pow is faster).
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kx_pow.h"

namespace {

enum PowClass { half, minus_half, three_halves, five_halves, integers, near_one_integers, general };

struct PowArgs {
    std::vector<double> x, y;
};

PowArgs make_args(PowClass c)
{
    std::mt19937_64 g(static_cast<std::uint64_t>(c) + 1);
    std::uniform_real_distribution<double> base(0.0, 20.0), near(-1e-3, 1e-3), anyexp(-40.0, 40.0);
    PowArgs a;
    for (int i = 0; i < 4096; ++i) {
        double x = base(g) + 1e-9;
        double y = 0;
        switch (c) {
        case half: y = 0.5; break;
        case minus_half: y = -0.5; break;
        case three_halves: y = 1.5; break;
        case five_halves: y = 2.5; break;
        case integers: y = static_cast<double>(g() % 3001); break;
        case near_one_integers:
            x = 1 + near(g);
            y = static_cast<double>(g() % 3001);
            break;
        case general:
            x = std::exp(anyexp(g) / 4);
            y = anyexp(g);
            break;
        }
        a.x.push_back(x);
        a.y.push_back(y);
    }
    return a;
}

template <class F>
double time_loop(const PowArgs& a, F f, double& sink)
{
    const auto t0 = std::chrono::steady_clock::now();
    double s = 0;
    for (std::size_t i = 0; i < a.x.size(); ++i)
        s += f(a.x[i], a.y[i]);
    sink += s;
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

void BM_pow(benchmark::State& state)
{
    const PowArgs a = make_args(static_cast<PowClass>(state.range(0)));
    double kx = 0, st = 0, sink = 0, calls = 0;
    for (auto _ : state) {
        kx += time_loop(a, [](double x, double y) { return kalvex::kx_pow(x, y); }, sink);
        st += time_loop(a, [](double x, double y) { return std::pow(x, y); }, sink);
        calls += static_cast<double>(a.x.size());
    }
    benchmark::DoNotOptimize(sink);
    state.counters["kx ns/call"] = kx / calls;
    state.counters["std ns/call"] = st / calls;
    state.counters["kx/std"] = kx / st;
}

}  // namespace

BENCHMARK(BM_pow)->ArgName("class")->DenseRange(half, general)->Unit(benchmark::kMicrosecond);
