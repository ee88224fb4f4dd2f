// make pow-check: kx_pow against MPFR on many arguments on every core this
// process may run on; prints the count of differences and fails if there is
// any. version: one of kx_pow's versions (baseline, avx, fused; the
// loader's choice by default).
//   kalvex-pow-check [depth [seed [version]]]
// depth 10 (the default) is 10^8 drawn arguments, the test's classes in
// equal shares, and ten times the test's constructed near-midpoint families
// (x^-1/2, x^1/2, x^3/2, x^5/2 over every binade, integer powers of 54 to 64
// bits); both grow with depth.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "kx_pow.h"
#include "pow_cases.h"
#include "pow_midpoints.h"
#include "pow_versions.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

std::mutex shown_lock;
int shown = 0;

bool check(double x, double y)
{
    const double got = kalvex::kx_pow(x, y);
    const double want = powcases::reference_pow(x, y);
    if (powcases::same(got, want))
        return true;
    std::lock_guard<std::mutex> lock(shown_lock);
    if (shown++ < 20)
        std::printf("differs: kx_pow(%a, %a) = %a, MPFR %a\n", x, y, got, want);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    using kalvex::powdetail::PowVersion;
    const int depth = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2024;
    PowVersion version = PowVersion::automatic;
    if (argc > 3)
        for (PowVersion v : {PowVersion::baseline, PowVersion::avx, PowVersion::fused})
            if (std::strcmp(argv[3], kalvex::powdetail::pow_version_name(v)) == 0)
                version = v;
    if (depth < 1 || argc > 4 || (argc > 3 && version == PowVersion::automatic)) {
        std::fprintf(stderr, "usage: kalvex-pow-check [depth >= 1 [seed [baseline|avx|fused]]]\n");
        return 2;
    }
    if (!kalvex::powdetail::pow_version_function(version)) {
        std::fprintf(stderr, "kx_pow's %s version is not built or cannot run on this processor\n", argv[3]);
        return 2;
    }
    kalvex::powdetail::pow_knobs().version = version;
    const kalvex::powdetail::PowFunction in_use = kalvex::powdetail::pow_version_function(version);
    const char* name = "baseline";
    for (PowVersion v : {PowVersion::avx, PowVersion::fused})
        if (kalvex::powdetail::pow_version_function(v) == in_use)
            name = kalvex::powdetail::pow_version_name(v);
    const std::uint64_t per_kind = static_cast<std::uint64_t>(depth) * 10000000 / powcases::kind_count + 1;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
#if defined(__linux__)
    // The processors this process may run on (taskset, a container's share).
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        threads = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const auto t0 = std::chrono::steady_clock::now();

    std::vector<powcases::Args> constructed;
    for (double x : powmid::minus_half_arguments(depth))
        constructed.push_back({x, -0.5});
    const double ys[] = {0.5, 1.5, 2.5};
    for (int p : {1, 3, 5})
        for (double x : powmid::half_power_arguments(p, depth, threads))
            constructed.push_back({x, ys[p / 2]});
    powcases::Rng g(seed);
    std::vector<std::pair<std::uint64_t, int>> rn;
    powmid::exact_integer_powers(20000 * depth, g, rn);
    for (const auto& c : rn)
        for (int i = 0; i < 3; ++i) {
            const int span = 900 / c.second;
            const int e = static_cast<int>(powcases::below(g, 2 * span + 1)) - span - 32;
            const double x = std::ldexp(static_cast<double>(c.first), e);
            constructed.push_back({i == 2 ? -x : x, static_cast<double>(c.second)});
        }
    const std::uint64_t bad_constructed = powcases::count_failures(constructed, threads, [](const powcases::Args& a) { return check(a.first, a.second); });

    const std::uint64_t bad_drawn = powcases::run_parallel(
        per_kind, seed, threads, [](const powcases::Args& a) { return check(a.first, a.second); });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("pow-check depth %d, kx_pow's %s version: %llu constructed arguments, %llu differences; %llu drawn "
                "arguments, %llu differences from MPFR (%u threads, %.0f s, seed %llu)\n",
                depth, name, static_cast<unsigned long long>(constructed.size()),
                static_cast<unsigned long long>(bad_constructed),
                static_cast<unsigned long long>(per_kind * powcases::kind_count),
                static_cast<unsigned long long>(bad_drawn), threads, secs, static_cast<unsigned long long>(seed));
    return bad_constructed + bad_drawn == 0 ? 0 : 1;
}
