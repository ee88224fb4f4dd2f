// kalvex-jacobian-bench: values with derivatives against values alone.
//
//   kalvex-jacobian-bench [--rounds R] [--sizes LIST] [--no-batch]
//
// For single calls at each N, and for batches of K rows, the time of
// run_moment_kernel (run_moment_kernel_batch) and of run_moment_jacobian
// (run_moment_jacobian_batch), at one thread and at T threads, T the CPUs
// less one (at most 14) as kalvex-threads-bench takes the machine's limit.
// ratio: the derivatives' time over the values'; vs 11: over that of the 11
// calls that central differences in five inputs take. Each time is the
// fastest of R rounds, the setups' rounds interleaved so that a busy machine
// slows all of them alike; times per row for batches.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "jacobian.h"
#include "kalvex.h"
#include "threads_env.h"

namespace {

constexpr int W = kalvex::JACOBIAN_WRT;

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

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Every setup's fastest run over `rounds` rounds; a round repeats a setup
// for about 20 ms (at least once).
std::vector<double> fastest(const std::vector<std::function<void()>>& setups, int rounds)
{
    std::vector<double> best(setups.size(), 1e30);
    std::vector<int> repeats(setups.size());
    for (std::size_t k = 0; k < setups.size(); ++k) {
        const double s0 = wall_seconds();
        setups[k]();  // warm: tables' pages, the pool's workers
        repeats[k] = std::max(1, static_cast<int>(0.02 / std::max(wall_seconds() - s0, 1e-7)));
    }
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < setups.size(); ++k) {
            const double s0 = wall_seconds();
            for (int c = 0; c < repeats[k]; ++c)
                setups[k]();
            best[k] = std::min(best[k], (wall_seconds() - s0) / repeats[k]);
        }
    return best;
}

// Outputs of K rows, with room for their partials.
struct Outputs {
    std::vector<double> o0, o1, o2, o3, d0, d1, d2, d3;
    explicit Outputs(std::size_t K)
        : o0(K * kalvex::OUT0_LEN), o1(K * kalvex::OUT1_LEN), o2(K * kalvex::OUT2_LEN), o3(K * kalvex::OUT3_LEN),
          d0(K * kalvex::OUT0_LEN * W), d1(K * kalvex::OUT1_LEN * W), d2(K * kalvex::OUT2_LEN * W),
          d3(K * kalvex::OUT3_LEN * W) {}
    kalvex::JacobianOutputs d() { return {d0.data(), d1.data(), d2.data(), d3.data()}; }
};

kalvex::CallControl limit(int threads)
{
    kalvex::CallControl c;
    c.max_threads = threads;
    return c;
}

void print_row(int N, int K, int threads, double kernel, double jacobian)
{
    std::printf("%6d %5d %7d %12.1f %12.1f %7.2fx %7.3f\n", N, K, threads, kernel * 1e6, jacobian * 1e6,
                jacobian / kernel, jacobian / (11 * kernel));
    std::fflush(stdout);
}

void single_rows(int N, const std::vector<int>& thread_counts, int rounds)
{
    const Data data = make_data(N);
    Outputs o(1);
    for (const int t : thread_counts) {
        const kalvex::CallControl c = limit(t);
        const auto kernel = [&] {
            kalvex::run_moment_kernel(0.3, 0.6, 0.05, 0.5, 1.0, N, 0.01, data.A.data(), data.B.data(), data.C.data(),
                                      o.o0.data(), o.o1.data(), o.o2.data(), o.o3.data(), kalvex::PairEvaluation::fast,
                                      c);
        };
        const auto jacobian = [&] {
            kalvex::run_moment_jacobian(0.3, 0.6, 0.05, 0.5, 1.0, N, 0.01, data.A.data(), data.B.data(),
                                        data.C.data(), o.o0.data(), o.o1.data(), o.o2.data(), o.o3.data(), o.d(),
                                        kalvex::PairEvaluation::fast, c);
        };
        const std::vector<double> t_best = fastest({kernel, jacobian}, rounds);
        print_row(N, 1, t, t_best[0], t_best[1]);
    }
}

// K rows on one data set, the parameters a little apart (a gradient's or a
// grid's neighbours).
void batch_rows(int N, int K, const std::vector<int>& thread_counts, int rounds)
{
    const Data data = make_data(N);
    std::vector<kalvex::MomentCall> rows;
    for (int k = 0; k < K; ++k)
        rows.push_back(kalvex::MomentCall{0.3 + 1e-3 * k, 0.6, 0.05, 0.5, 1.0, N, 0.01, data.A.data(), data.B.data(),
                                          data.C.data()});
    Outputs o(static_cast<std::size_t>(K));
    for (const int t : thread_counts) {
        const kalvex::CallControl c = limit(t);
        const auto kernel = [&] {
            kalvex::run_moment_kernel_batch(rows.data(), K, o.o0.data(), o.o1.data(), o.o2.data(), o.o3.data(), c);
        };
        const auto jacobian = [&] {
            kalvex::run_moment_jacobian_batch(rows.data(), K, o.o0.data(), o.o1.data(), o.o2.data(), o.o3.data(),
                                              o.d(), c);
        };
        const std::vector<double> t_best = fastest({kernel, jacobian}, rounds);
        print_row(N, K, t, t_best[0] / K, t_best[1] / K);
    }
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

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes = {100, 2000, 8000};
    int rounds = 5;
    bool batches = true;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++k]));
        else if (std::strcmp(argv[k], "--sizes") == 0 && k + 1 < argc)
            sizes = parse_list(argv[++k]);
        else if (std::strcmp(argv[k], "--no-batch") == 0)
            batches = false;
        else {
            std::fprintf(stderr, "usage: kalvex-jacobian-bench [--rounds R] [--sizes LIST] [--no-batch]\n");
            return 2;
        }
    }
    const int T = std::max(1, std::min(14, kalvex::available_cpu_count() - 1));
    const std::vector<int> thread_counts = T > 1 ? std::vector<int>{1, T} : std::vector<int>{1};
    std::printf("kalvex-jacobian-bench: derivatives against values, T = %d; fastest of %d rounds\n", T, rounds);
    std::printf("(us per call, per row for batches; ratio: jacobian over kernel; vs 11: over 11 kernel calls)\n");
    std::printf("%6s %5s %7s %12s %12s %8s %7s\n", "N", "K", "threads", "kernel us", "jacobian us", "ratio",
                "vs 11");
    for (const int N : sizes)
        single_rows(N, thread_counts, N >= 8000 ? std::min(rounds, 3) : rounds);
    if (batches) {
        batch_rows(100, 1000, thread_counts, rounds);
        batch_rows(2000, 64, thread_counts, std::min(rounds, 3));
    }
    return 0;
}
