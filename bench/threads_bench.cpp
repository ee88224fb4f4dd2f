// kalvex-threads-bench: threaded calls and batches against one thread, in
// the same run.
//
//   kalvex-threads-bench [--crossover] [--no-batch] [--threads LIST] [--sizes LIST]
//                        [--limit-sizes LIST] [--rounds R] [--limit-only]
//
// Prints, for each N, the time of a one-thread call and, for calls allowed T
// threads, the speedup and the CPU time against one thread (all threads'
// user and system time, getrusage). "chosen" is what a call with that limit
// does (the kernel picks the count from N); "forced" makes every allowed
// thread work whatever N, which is what the crossover is measured from.
// Then the batch table: run_moment_kernel_batch with threads=auto and with
// one thread against loops of single calls, per row. Each time is the
// fastest of several rounds, rounds of different setups interleaved, so
// that a busy machine slows all of them alike; CPU time is the mean over
// the rounds.
// First comes the table against the machine's limit, at T = the CPUs less
// one (at most 14): the limit is the throughput of T one-thread calls in T
// processes at once (each forked child runs calls for a fixed time and
// counts them), over that of one call alone; it includes the clock's drop
// with every core busy, and the other loads of a shared machine. Each round
// measures one thread alone, the T processes and the call with T threads
// one after the other, so the fraction (the call's throughput over the T
// processes') compares runs made seconds apart; the table gives the median
// of the rounds and their range.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

double cpu_seconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall time (fastest round) and CPU time (mean) of one run of each setup.
struct Timing {
    double wall = 1e30;
    double cpu = 0;
};

// Waits until the pool's workers are asleep: after a threaded call they
// spin a while for the next one, and that CPU time belongs to the call
// before, not to what is measured next.
void settle()
{
    usleep(200);
}

std::vector<Timing> fastest(const std::vector<std::function<void()>>& setups, int rounds)
{
    std::vector<Timing> t(setups.size());
    const double w0 = wall_seconds();
    setups[0]();
    const double one = wall_seconds() - w0;
    const int per_round = std::max(1, static_cast<int>(0.02 / std::max(one, 1e-7)));
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < setups.size(); ++k) {
            settle();
            const double c0 = cpu_seconds(), s0 = wall_seconds();
            for (int c = 0; c < per_round; ++c)
                setups[k]();
            const double s1 = wall_seconds();
            settle();  // the spin after the last call counts too
            const double c1 = cpu_seconds();
            t[k].wall = std::min(t[k].wall, (s1 - s0) / per_round);
            t[k].cpu += (c1 - c0) / per_round / rounds;
        }
    return t;
}

void call(const Data& d, std::int32_t N, int limit, double P1 = 0.3)
{
    double o0[kalvex::OUT0_LEN], o1[kalvex::OUT1_LEN], o2[kalvex::OUT2_LEN], o3[kalvex::OUT3_LEN];
    kalvex::CallControl c;
    c.max_threads = limit;
    kalvex::run_moment_kernel(P1, 0.6, 0.05, 0.5, 1.0, N, 0.01, d.A.data(), d.B.data(), d.C.data(),
                              o0, o1, o2, o3, kalvex::PairEvaluation::fast, c);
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
    std::printf("%s threads: speedup over one thread (CPU time over one thread's)\n",
                forced ? "forced" : "chosen");
    std::printf("%8s %12s", "N", "1 thread us");
    for (int t : threads)
        std::printf(" %13d", t);
    std::printf("\n");
    kalvex::thread_knobs().ignore_call_size = forced;
    for (int N : sizes) {
        const Data d = make_data(N);
        std::vector<std::function<void()>> setups = {[&] { call(d, N, 1); }};
        for (int t : threads)
            setups.push_back([&d, N, t] { call(d, N, t); });
        const std::vector<Timing> best = fastest(setups, N >= 20000 ? 5 : 15);
        std::printf("%8d %12.1f", N, best[0].wall * 1e6);
        for (std::size_t k = 1; k < best.size(); ++k)
            std::printf("  %5.2fx (%4.2f)", best[0].wall / best[k].wall, best[k].cpu / best[0].cpu);
        std::printf("\n");
        std::fflush(stdout);
    }
    kalvex::thread_knobs().ignore_call_size = false;
}

// Calls of one setup back to back for about `seconds`: wall and CPU time
// per call (CPU time of this process's threads only).
Timing per_call(const std::function<void()>& f, double seconds)
{
    f();  // warm: tables' pages, the pool's workers
    settle();
    const double c0 = cpu_seconds(), s0 = wall_seconds();
    long n = 0;
    double s1 = s0;
    do {
        f();
        ++n;
        s1 = wall_seconds();
    } while (s1 - s0 < seconds || n < 3);
    settle();
    Timing t;
    t.wall = (s1 - s0) / n;
    t.cpu = (cpu_seconds() - c0) / n;
    return t;
}

// Calls a second of `processes` one-thread calls in as many processes at
// once, each running them for about `seconds`, and the mean CPU time of
// such a call. 0 when a child could not be started or did not report.
struct Throughput {
    double rate = 0;  // calls a second, all processes together
    double cpu = 0;   // CPU seconds a call
};

Throughput processes_throughput(const Data& d, std::int32_t N, int processes, double seconds)
{
    int go[2], back[2];
    if (pipe(go) != 0)
        return {};
    if (pipe(back) != 0) {
        close(go[0]);
        close(go[1]);
        return {};
    }
    struct Report {
        long calls;
        double seconds;
        double cpu;
    };
    std::vector<pid_t> children;
    for (int k = 0; k < processes; ++k) {
        const pid_t pid = fork();
        if (pid < 0)
            break;
        if (pid == 0) {
            close(go[1]);
            close(back[0]);
            call(d, N, 1);  // warm, before the common start
            char byte;
            Report r{0, 0, 0};
            if (read(go[0], &byte, 1) == 1) {
                const double c0 = cpu_seconds(), s0 = wall_seconds();
                double s1 = s0;
                do {
                    call(d, N, 1);
                    ++r.calls;
                    s1 = wall_seconds();
                } while (s1 - s0 < seconds || r.calls < 2);
                r.seconds = s1 - s0;
                r.cpu = cpu_seconds() - c0;
            }
            const bool sent = write(back[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
            _exit(sent ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(go[0]);
    close(back[1]);
    const bool all = static_cast<int>(children.size()) == processes;
    const std::vector<char> start(children.size(), 'g');
    bool ok = all && write(go[1], start.data(), start.size()) == static_cast<ssize_t>(start.size());
    close(go[1]);
    Throughput t;
    long calls = 0;
    for (std::size_t k = 0; k < children.size(); ++k) {
        Report r{};
        if (read(back[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r) || r.seconds <= 0) {
            ok = false;
        } else {
            t.rate += static_cast<double>(r.calls) / r.seconds;
            t.cpu += r.cpu;
            calls += r.calls;
        }
    }
    close(back[0]);
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    if (!ok || calls == 0)
        return {};
    t.cpu /= static_cast<double>(calls);
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void print_spread(const std::vector<double>& v, const char* format)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf(" ");
    std::printf(format, median(v));
    std::printf(" [");
    std::printf(format, *lo);
    std::printf("-");
    std::printf(format, *hi);
    std::printf("]");
}

// The call with T threads (the count the kernel picks under that limit)
// against the limit, `rounds` times for each N.
void limit_table(const std::vector<int>& sizes, int T, int rounds)
{
    std::printf("against the limit, T = %d: median [range] of %d rounds\n", T, rounds);
    std::printf("(limit: throughput of %d one-thread calls in %d processes at once over one call "
                "alone;\n fraction: the call's speedup over the limit; cpu: its CPU time over one "
                "thread's alone;\n limit cpu: that of a call in the %d processes, the clock's "
                "drop with every core busy)\n",
                T, T, T);
    std::printf("%7s %10s %22s %22s %22s %22s %22s\n", "N", "1t us", "speedup", "limit",
                "fraction", "cpu", "limit cpu");
    for (int N : sizes) {
        const Data d = make_data(N);
        const auto one = [&d, N] { call(d, N, 1); };
        const auto threaded = [&d, N, T] { call(d, N, T); };
        std::vector<double> one_us, speedup, limit, fraction, cpu, limit_cpu;
        for (int r = 0; r < rounds; ++r) {
            const Timing t1 = per_call(one, 0.1);
            const double seconds = std::max(0.3, 6 * t1.wall);
            const Throughput p = processes_throughput(d, N, T, seconds);
            const Timing tt = per_call(threaded, seconds);
            if (p.rate <= 0) {
                std::printf("%7d: the %d processes could not be run\n", N, T);
                return;
            }
            one_us.push_back(t1.wall * 1e6);
            speedup.push_back(t1.wall / tt.wall);
            limit.push_back(p.rate * t1.wall);
            fraction.push_back(1 / tt.wall / p.rate);
            cpu.push_back(tt.cpu / t1.cpu);
            limit_cpu.push_back(p.cpu / t1.cpu);
        }
        std::printf("%7d %10.1f", N, median(one_us));
        print_spread(speedup, "%5.2f");
        print_spread(limit, "%5.2f");
        print_spread(fraction, "%5.3f");
        print_spread(cpu, "%5.3f");
        print_spread(limit_cpu, "%5.3f");
        std::printf("\n");
        std::fflush(stdout);
    }
}

// K rows on one data set of N observations, the parameters a little apart
// (a gradient's or a grid's neighbours).
void batch_row(int N, int K, int cpus)
{
    const Data d = make_data(N);
    std::vector<kalvex::MomentCall> rows;
    for (int k = 0; k < K; ++k)
        rows.push_back(kalvex::MomentCall{0.3 + 1e-3 * k, 0.6, 0.05, 0.5, 1.0, N, 0.01, d.A.data(),
                                          d.B.data(), d.C.data()});
    std::vector<double> o0(K), o1(13 * K), o2(7 * K), o3(4 * K);
    auto batch = [&](int limit) {
        kalvex::CallControl c;
        c.max_threads = limit;
        kalvex::run_moment_kernel_batch(rows.data(), K, o0.data(), o1.data(), o2.data(), o3.data(), c);
    };
    auto loop = [&](int limit) {
        for (int k = 0; k < K; ++k)
            call(d, N, limit, 0.3 + 1e-3 * k);
    };
    const std::vector<Timing> t = fastest(
        {[&] { loop(1); }, [&] { loop(cpus); }, [&] { batch(1); }, [&] { batch(cpus); }},
        N >= 8000 ? 3 : 7);
    const double per = 1e6 / K;
    std::printf("%6d %5d %10.1f %10.1f %10.1f %10.1f %8.2fx %8.2fx %8.2fx %8.2fx %6.2f %6.2f\n", N, K,
                t[0].wall * per, t[1].wall * per, t[2].wall * per, t[3].wall * per,
                t[0].wall / t[3].wall, t[1].wall / t[3].wall, t[0].wall / t[2].wall,
                t[0].wall / t[1].wall, t[3].cpu / t[0].cpu, t[1].cpu / t[0].cpu);
    std::fflush(stdout);
}

void batch_table(int cpus)
{
    std::printf("batches, threads=auto (%d): us per row\n", cpus);
    std::printf("%6s %5s %10s %10s %10s %10s %9s %9s %9s %9s %6s %6s\n", "N", "K", "loop 1t",
                "loop auto", "batch 1t", "batch auto", "loop1/ba", "loopA/ba", "loop1/b1",
                "loop1/lA", "cpu ba", "cpu lA");
    batch_row(100, 2000, cpus);
    batch_row(2000, 56, cpus);
    batch_row(8000, 14, cpus);
    std::printf("(loop 1t: one-thread calls; loop auto: calls each with every thread inside;\n"
                " cpu: CPU time over that of the one-thread loop)\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const int cpus = kalvex::parse_thread_limit("auto");
    std::vector<int> threads = {2, 4, 8, 14};
    std::vector<int> sizes = {100, 400, 1000, 2000, 8000, 20000};
    std::vector<int> limit_sizes = {2000, 8000, 20000};
    const int T = std::max(1, std::min(14, kalvex::available_cpu_count() - 1));
    int rounds = 5;
    bool crossover = false, batches = true, limit_only = false;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--crossover") == 0)
            crossover = true;
        else if (std::strcmp(argv[k], "--no-batch") == 0)
            batches = false;
        else if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc)
            threads = parse_list(argv[++k]);
        else if (std::strcmp(argv[k], "--sizes") == 0 && k + 1 < argc)
            sizes = parse_list(argv[++k]);
        else if (std::strcmp(argv[k], "--limit-sizes") == 0 && k + 1 < argc)
            limit_sizes = parse_list(argv[++k]);
        else if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++k]));
        else if (std::strcmp(argv[k], "--limit-only") == 0)
            limit_only = true;
        else {
            std::fprintf(stderr, "usage: kalvex-threads-bench [--crossover] [--no-batch] [--threads LIST] [--sizes LIST]\n"
                                 "                            [--limit-sizes LIST] [--rounds R] [--limit-only]\n");
            return 2;
        }
    }
    std::printf("kalvex-threads-bench: %d CPUs in the affinity mask\n", kalvex::available_cpu_count());
    if (!limit_sizes.empty())
        limit_table(limit_sizes, T, rounds);
    if (limit_only)
        return 0;
    if (crossover)
        table({100, 200, 300, 350, 400, 450, 500, 600, 800, 1000, 1500}, threads, true);
    table(sizes, threads, false);
    if (batches)
        batch_table(cpus);
    return 0;
}
