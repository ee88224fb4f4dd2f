// Threaded calls and the cooperative stop.
//
// A threaded call must give the bits of a one-thread call for every thread
// count, rounding mode and kind of data, and leave the caller's environment
// as it was; the test hooks show that the comparison catches a worker in the
// wrong environment, and run the fallbacks (no thread, no memory). A stop
// requested through the stand-in host at the first, a middle or the last
// poll ends the call with kalvex:interrupted, frees every array, and the
// next call is exact.
#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kalvex.h"
#include "failing_new.h"
#include "standin.h"
#include "test_util.h"
#include "threads.h"

namespace {

using kxtest::Inputs;
using kxtest::Outputs;
using kxtest::series;

constexpr int rounding_modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

// Under ThreadSanitizer or an emulator (some 50 times slower) the widest
// test runs a sample of its thread counts and sizes: the races and the
// rounding it looks for do not depend on them.
#if defined(__SANITIZE_THREAD__)
#define KALVEX_TEST_SAMPLED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KALVEX_TEST_SAMPLED 1
#endif
#endif
#if defined(KALVEX_TEST_SAMPLED)
constexpr std::int32_t identity_sizes[] = {37, 384, 1000};
constexpr int identity_thread_step = 4;  // 2, 6, 10, 14
#else
constexpr std::int32_t identity_sizes[] = {37, 383, 384, 1000, 2500};
constexpr int identity_thread_step = 1;  // 2 .. 15
#endif

// Cases: ordinary and m2 >= 1 data with NaN, infinities, zeros and negative
// values in A, B and C, and without them; wholly negative A; the degenerate
// factors.
std::vector<Inputs> cases(std::int32_t N)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double qnan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = static_cast<std::size_t>(N);
    auto make = [n, N](double P2, double P3, double P4, double lo, std::uint64_t seed) {
        return Inputs{0.3, P2, P3, P4, 1.0, N, 0.01, series(n, lo, 2.5, seed),
                      series(n, 0.1, 2.0, seed + 1), series(n, -1.0, 1.0, seed + 2)};
    };
    std::vector<Inputs> v = {
        make(0.6, 0.05, 0.5, 0.05, 1),      // ordinary, with specials below
        make(0.1, 0.5, 0.5, 0.05, 2),       // m2 >= 1, with specials below
        make(0.6, 0.05, 0.5, 0.05, 7),      // ordinary: no output is NaN
        make(0.1, 0.5, 0.5, 0.05, 8),       // m2 >= 1, likewise
        make(0.6, 0.05, 0.5, -2.0, 3),      // negative A
        make(0.5, 0.25, 1.0, 0.05, 4),      // m1 = 1
        make(-0.125, 0.5, 0.5, 0.05, 5),    // m2 = 1
        make(-0.0625, 0.25, 0.5, 0.05, 6),  // m1 = m2
    };
    for (int k = 0; k < 2; ++k) {
        Inputs& c = v[k];
        c.A[n / 3] = qnan;
        c.A[n / 2] = 0.0;
        c.A[n / 2 + 1] = -0.0;
        c.A[n - 2] = inf;
        c.A[n / 5] = -0.7;
        c.B[n / 4] = -inf;
        c.C[n - 1] = qnan;
    }
    return v;
}

Outputs run(const Inputs& in, int threads)
{
    Outputs o;
    o.fill(12345.0);
    kalvex::CallControl c;
    c.max_threads = threads;
    const kalvex::KernelStatus st =
        kalvex::run_moment_kernel(in.P1, in.P2, in.P3, in.P4, in.P5, in.N, in.P7, in.A.data(),
                                  in.B.data(), in.C.data(), &o[0], &o[1], &o[14], &o[21],
                                  kalvex::PairEvaluation::fast, c);
    EXPECT_EQ(st, kalvex::KernelStatus::complete);
    return o;
}

bool identical(const Outputs& a, const Outputs& b)
{
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// Hooks back to their defaults after every test.
class Threads : public ::testing::Test {
protected:
    void TearDown() override
    {
        kalvex::thread_test_hooks() = kalvex::ThreadTestHooks();
        std::fesetround(FE_TONEAREST);
    }
};

// Through the kernel, under every limit 2..15 and the count it picks for
// it, the one-thread bits in every rounding mode, and the mode kept. (Every
// unit against the direct walk on given thread counts: fast_test.cpp.)
TEST_F(Threads, EveryThreadCountGivesTheSameBits)
{
    for (const std::int32_t N : identity_sizes) {
        const std::vector<Inputs> cs = cases(N);
        for (const int mode : rounding_modes) {
            ASSERT_EQ(std::fesetround(mode), 0);
            for (std::size_t k = 0; k < cs.size(); ++k) {
                const Outputs one = run(cs[k], 1);
                for (int t = 2; t <= 15; t += identity_thread_step) {
                    const Outputs o = run(cs[k], t);
                    EXPECT_TRUE(identical(o, one)) << "N " << N << " case " << k << " mode "
                                                   << mode << " threads " << t;
                    EXPECT_EQ(std::fegetround(), mode);
                }
            }
        }
    }
}

// Calls larger than the threaded walk's block of pair sums fold block by
// block; blocks of any size, a lane group's multiple or not, give the bits.
TEST_F(Threads, BlocksOfPairSumsGiveTheSameBits)
{
    kalvex::thread_test_hooks().ignore_call_size = true;
    for (const Inputs& c : cases(1000)) {
        const Outputs one = run(c, 1);
        for (const int block : {1, 37, 40, 999, 1000}) {
            kalvex::thread_test_hooks().pair_block = block;
            EXPECT_TRUE(identical(run(c, 7), one)) << "block " << block;
        }
        kalvex::thread_test_hooks().pair_block = 0;
    }
}

// A worker left in the default environment rounds to nearest: under a
// directed mode the comparison must see it. The caller's thread stays idle,
// so that the workers certainly do the work on a busy machine too.
TEST_F(Threads, WorkerInTheDefaultEnvironmentIsCaught)
{
    kalvex::thread_test_hooks().ignore_call_size = true;
    kalvex::thread_test_hooks().caller_idle = true;
    const Inputs c = cases(1000)[2];  // no NaN output to hide a difference
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        const Outputs one = run(c, 1);
        EXPECT_TRUE(identical(run(c, 8), one));
        kalvex::thread_test_hooks().skip_environment_copy = true;
        EXPECT_FALSE(identical(run(c, 8), one)) << "mode " << mode;
        kalvex::thread_test_hooks().skip_environment_copy = false;
    }
}

// Workers hold exceptions masked whatever the caller's masks were when the
// pool started, and the caller's masks and rounding are untouched.
TEST_F(Threads, CallerEnvironmentIsUntouched)
{
    kalvex::thread_test_hooks().ignore_call_size = true;
    const Inputs c = cases(500)[5];  // m1 = 1: divisions by zero inside
    const Outputs one = run(c, 1);
    for (const int mode : rounding_modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        std::fenv_t before, after;
        std::fegetenv(&before);
        const Outputs o = run(c, 11);
        std::fegetenv(&after);
        EXPECT_EQ(std::fegetround(), mode);
        std::fesetround(FE_TONEAREST);
        if (mode == FE_TONEAREST)
            EXPECT_TRUE(identical(o, one));
#if defined(__x86_64__)
        // Control words (x87 and MXCSR) as they were; flags may be raised.
        EXPECT_EQ(before.__control_word, after.__control_word);
        EXPECT_EQ(before.__mxcsr & ~0x3fu, after.__mxcsr & ~0x3fu);
#endif
    }
}

// No worker can be started: the caller's thread does all the work. Some
// can: they share it. No memory for the pair sums: one thread. The bits are
// those of one thread in every case.
TEST_F(Threads, FallbacksGiveTheSameBits)
{
    kalvex::ThreadTestHooks& hooks = kalvex::thread_test_hooks();
    hooks.ignore_call_size = true;
    const std::vector<Inputs> cs = cases(700);
    std::vector<Outputs> one;
    for (const Inputs& c : cs)
        one.push_back(run(c, 1));

    kalvex::stop_worker_threads();
    hooks.failing_thread_starts = 1000;
    for (std::size_t k = 0; k < cs.size(); ++k)
        EXPECT_TRUE(identical(run(cs[k], 9), one[k])) << "no worker, case " << k;
    EXPECT_EQ(kalvex::worker_thread_count(), 0);

    hooks.failing_thread_starts = 0;
    run(cs[0], 4);  // three workers start
    for (std::size_t k = 0; k < cs.size(); ++k) {
        hooks.failing_thread_starts = 1;  // the fourth worker cannot start
        EXPECT_TRUE(identical(run(cs[k], 12), one[k])) << "three workers, case " << k;
        EXPECT_EQ(kalvex::worker_thread_count(), 3);
    }
    hooks.failing_thread_starts = 0;

    // The tables are the call's first allocation, the block of pair sums its
    // second.
    for (std::size_t k = 0; k < cs.size(); ++k) {
        kxtest::fail_nothrow_allocation(2);
        EXPECT_TRUE(identical(run(cs[k], 8), one[k])) << "no memory, case " << k;
        EXPECT_EQ(kxtest::nothrow_allocations_before_failure(), 0) << "no block was asked for";
    }
    kxtest::fail_nothrow_allocation(0);
}

// The child of a fork has none of the pool's workers: its calls run on its
// own thread, with the same bits, and it exits normally.
// The sanitizer runtimes' exit-time work (the leak check) in the child of a
// multithreaded process can wait forever on an allocator lock that another
// thread held at the fork; there the child leaves without it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KALVEX_TEST_FORK_EXIT_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KALVEX_TEST_FORK_EXIT_PLAIN 1
#endif
#endif
#ifndef KALVEX_TEST_FORK_EXIT_PLAIN
#define KALVEX_TEST_FORK_EXIT_PLAIN 0
#endif

TEST_F(Threads, ChildOfAForkRunsOnItsOwnThread)
{
    kalvex::thread_test_hooks().ignore_call_size = true;
    const Inputs c = cases(500)[2];
    const Outputs one = run(c, 1);
    run(c, 6);  // the parent's workers exist now
    ASSERT_GE(kalvex::worker_thread_count(), 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool ok = identical(run(c, 6), one) && kalvex::worker_thread_count() == 0;
#if KALVEX_TEST_FORK_EXIT_PLAIN
        _exit(ok ? 0 : 3);
#else
        std::exit(ok ? 0 : 3);  // static destructors run, the pool's among them
#endif
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(identical(run(c, 6), one));
}

// Limits as KALVEX_THREADS and --threads give them.
TEST_F(Threads, ThreadLimitText)
{
    const int cpus = kalvex::available_cpu_count();
    EXPECT_GE(cpus, 1);
    const struct {
        const char* text;
        int limit;
    } table[] = {
        {"1", 1},   {"2", 2},   {"15", 15}, {"064", 64}, {"65", 64}, {"99999999999999999999", 64},
        {"0", 0},   {"", 0},    {"-1", 0},  {" 4", 0},   {"4 ", 0},  {"4x", 0},
        {"+4", 0},  {"AUTO", 0}, {"auto ", 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(kalvex::parse_thread_limit(row.text), row.limit) << "'" << row.text << "'";
    EXPECT_EQ(kalvex::parse_thread_limit("auto"), cpus < 64 ? cpus : 64);
    EXPECT_EQ(kalvex::parse_thread_limit(nullptr), 0);

    const char* saved = std::getenv("KALVEX_THREADS");
    const std::string keep = saved ? saved : "";
    unsetenv("KALVEX_THREADS");
    EXPECT_EQ(kalvex::thread_limit_from_environment(), 1);
    setenv("KALVEX_THREADS", "5", 1);
    EXPECT_EQ(kalvex::thread_limit_from_environment(), 5);
    setenv("KALVEX_THREADS", "five", 1);
    EXPECT_EQ(kalvex::thread_limit_from_environment(), 1);
    setenv("KALVEX_THREADS", "auto", 1);
    EXPECT_EQ(kalvex::thread_limit_from_environment(), cpus < 64 ? cpus : 64);
    if (saved)
        setenv("KALVEX_THREADS", keep.c_str(), 1);
    else
        unsetenv("KALVEX_THREADS");
}

// Small calls stay on one thread whatever the limit; large ones use it.
TEST_F(Threads, CountFollowsTheCallSize)
{
    for (const std::int32_t N : {-5, 0, 1, 100, 383})
        EXPECT_EQ(kalvex::threads_for_call(14, N), 1) << N;
    EXPECT_GE(kalvex::threads_for_call(14, 384), 2);
    EXPECT_EQ(kalvex::threads_for_call(14, 20000), 14);
    EXPECT_EQ(kalvex::threads_for_call(1, 20000), 1);
    EXPECT_EQ(kalvex::threads_for_call(0, 20000), 1);
    EXPECT_EQ(kalvex::threads_for_call(1000, 100000), 64);
    for (std::int32_t N = 384; N < 5000; N += 97)
        EXPECT_LE(kalvex::threads_for_call(14, N), kalvex::threads_for_call(14, N + 97)) << N;
}

// The kernel's own stop check, at every poll of a direct and a fast walk:
// the call reports stopped, and the next one is exact.
struct CountingStop {
    long polls = 0;
    long stop_at = 0;  // 0: never
};

bool counting_stop(void* context)
{
    CountingStop& s = *static_cast<CountingStop*>(context);
    ++s.polls;
    return s.stop_at > 0 && s.polls >= s.stop_at;
}

kalvex::KernelStatus run_stoppable(const Inputs& in, kalvex::PairEvaluation how, int threads,
                                   CountingStop& s, Outputs& o)
{
    kalvex::CallControl c;
    c.max_threads = threads;
    c.stop = counting_stop;
    c.stop_context = &s;
    return kalvex::run_moment_kernel(in.P1, in.P2, in.P3, in.P4, in.P5, in.N, in.P7, in.A.data(),
                                     in.B.data(), in.C.data(), &o[0], &o[1], &o[14], &o[21], how, c);
}

TEST_F(Threads, KernelStopsAtEveryPollOfBothWalks)
{
    const Inputs c = cases(600)[2];
    for (const auto how : {kalvex::PairEvaluation::direct, kalvex::PairEvaluation::fast}) {
        const Outputs want = kxtest::run(c, how);
        CountingStop count;
        Outputs o;
        ASSERT_EQ(run_stoppable(c, how, 1, count, o), kalvex::KernelStatus::complete);
        EXPECT_TRUE(identical(o, want));
        ASSERT_GE(count.polls, 3) << "the walk polls every few tens of thousands of pairs";
        for (long at = 1; at <= count.polls; ++at) {
            CountingStop s;
            s.stop_at = at;
            EXPECT_EQ(run_stoppable(c, how, 1, s, o), kalvex::KernelStatus::stopped) << at;
            EXPECT_EQ(s.polls, at) << "the walk goes on after a stop";
            EXPECT_TRUE(identical(kxtest::run(c, how), want));
        }
    }
}

// ---- Through the entry and the stand-in host ----

struct EntryCall {
    std::vector<mxArray*> args;
    explicit EntryCall(const Inputs& in)
    {
        for (double v : {in.P1, in.P2, in.P3, in.P4, in.P5, static_cast<double>(in.N), in.P7})
            args.push_back(standin::scalar(v));
        for (const auto* v : {&in.A, &in.B, &in.C})
            args.push_back(standin::column(*v));
    }
    ~EntryCall()
    {
        for (mxArray* a : args)
            mxDestroyArray(a);
    }
    standin::CallResult call(int nlhs = 4) const
    {
        return standin::call(nlhs, std::vector<const mxArray*>(args.begin(), args.end()));
    }
};

Outputs outputs_of(const standin::CallResult& r)
{
    Outputs o;
    o.fill(12345.0);
    const int at[] = {0, 1, 14, 21}, len[] = {1, 13, 7, 4};
    for (std::size_t k = 0; k < r.outputs.size() && k < 4; ++k)
        std::memcpy(&o[at[k]], mxGetPr(r.outputs[k]), sizeof(double) * len[k]);
    return o;
}

// Sets KALVEX_THREADS for one test.
class EntryThreads : public Threads {
protected:
    void set_threads(const char* value) { setenv("KALVEX_THREADS", value, 1); }
    void TearDown() override
    {
        unsetenv("KALVEX_THREADS");
        standin::interrupt_at_poll(0);
        Threads::TearDown();
    }
};

// A stop at the first poll, a middle one and the last, on one thread and on
// several, with one output asked for or all four: kalvex:interrupted, no
// array left, the caller's rounding mode kept, and the next call exact.
TEST_F(EntryThreads, StandinStopsCallsAtSeveralPoints)
{
    const Inputs c = cases(3000)[3];
    const EntryCall call(c);
    for (const char* threads : {"1", "6"}) {
        set_threads(threads);
        standin::CallResult ref = call.call();
        ASSERT_TRUE(ref.ok) << ref.message;
        const Outputs want = outputs_of(ref);
        standin::release(ref);

        standin::interrupt_at_poll(1000000000);  // counts, never stops
        standin::CallResult counted = call.call();
        ASSERT_TRUE(counted.ok);
        standin::release(counted);
        const long polls = standin::interrupt_polls();
        ASSERT_GE(polls, 4);

        // With threads the polls of a call vary a little; the last one is
        // certain only on one thread.
        std::vector<long> points = {1, 2, polls / 3};
        if (std::strcmp(threads, "1") == 0)
            points.push_back(polls);
        for (const long at : points) {
            for (const int nlhs : {1, 4}) {
                const std::size_t live = standin::live_arrays();
                std::fesetround(FE_UPWARD);
                standin::interrupt_at_poll(at);
                standin::CallResult r = call.call(nlhs);
                EXPECT_EQ(std::fegetround(), FE_UPWARD);
                std::fesetround(FE_TONEAREST);
                EXPECT_FALSE(r.ok) << "threads " << threads << " poll " << at;
                EXPECT_EQ(r.id, "kalvex:interrupted");
                EXPECT_EQ(standin::live_arrays(), live) << "an array was left behind";
                standin::release(r);
                if (std::strcmp(threads, "1") == 0)  // other threads may be mid-poll
                    EXPECT_EQ(standin::interrupt_polls(), at) << "a stop was polled on";

                standin::CallResult next = call.call();
                ASSERT_TRUE(next.ok) << next.message;
                EXPECT_TRUE(identical(outputs_of(next), want)) << "threads " << threads;
                standin::release(next);
            }
        }
    }
}

// The thread limit comes from KALVEX_THREADS at each call, and any value
// gives the same outputs through the entry.
TEST_F(EntryThreads, EnvironmentLimitGivesTheSameOutputs)
{
    const Inputs c = cases(2000)[2];
    const EntryCall call(c);
    unsetenv("KALVEX_THREADS");
    standin::CallResult one = call.call();
    ASSERT_TRUE(one.ok);
    const Outputs want = outputs_of(one);
    standin::release(one);
    for (const char* v : {"2", "7", "15", "auto", "junk", "0"}) {
        set_threads(v);
        standin::CallResult r = call.call();
        ASSERT_TRUE(r.ok) << v;
        EXPECT_TRUE(identical(outputs_of(r), want)) << v;
        standin::release(r);
    }
}

}  // namespace
