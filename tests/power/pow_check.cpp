// make pow-check: kx_pow against MPFR on many arguments (10^8 by default,
// the test's classes in equal shares) on every core; prints the count of
// differences and fails if there is any.
//   kalvex-pow-check [arguments [seed]]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "kx_pow.h"
#include "pow_cases.h"

int main(int argc, char** argv)
{
    const double total = argc > 1 ? std::atof(argv[1]) : 1e8;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2024;
    const std::uint64_t per_kind = static_cast<std::uint64_t>(total / powcases::kind_count) + 1;
    const unsigned threads = std::thread::hardware_concurrency();
    std::mutex m;
    int shown = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t bad =
        powcases::run_parallel(per_kind, seed, threads, [&](const powcases::Args& a) {
            const double got = kalvex::kx_pow(a.first, a.second);
            const double want = powcases::reference_pow(a.first, a.second);
            if (powcases::same(got, want))
                return true;
            std::lock_guard<std::mutex> lock(m);
            if (shown++ < 20)
                std::printf("differs: kx_pow(%a, %a) = %a, MPFR %a\n", a.first, a.second, got, want);
            return false;
        });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("pow-check: %llu arguments, %llu differences from MPFR (%u threads, %.0f s, seed %llu)\n",
                static_cast<unsigned long long>(per_kind * powcases::kind_count),
                static_cast<unsigned long long>(bad), threads, secs, static_cast<unsigned long long>(seed));
    return bad == 0 ? 0 : 1;
}
