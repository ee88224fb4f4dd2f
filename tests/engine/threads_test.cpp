// Threaded calls and the cooperative stop, in the kernel's test build.
//
// A threaded call must give the bits of a one-thread call for every thread
// count, rounding mode, flush-to-zero state and kind of data, and leave the
// caller's environment as it was; the knobs show that the comparison catches
// a worker in the wrong floating-point control, and run the fallbacks (no
// thread, no memory). The kernel's stop check ends a call at every poll.
// (Threaded calls through the entry are in threads_entry_test.cpp.)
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
#include "test_util.h"
#include "thread_cases.h"
#include "thread_knobs.h"
#include "threads.h"

namespace {

using kxtest::Inputs;
using kxtest::Outputs;
using kxtest::series;
using kxthreads::cases;
using kxthreads::identical;
using kxthreads::rounding_modes;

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
constexpr std::int32_t identity_sizes[] = {37, 1024};
constexpr int identity_thread_step = 4;  // 2, 6, 10, 14
#else
constexpr std::int32_t identity_sizes[] = {37, 1023, 1024, 2500};
constexpr int identity_thread_step = 1;  // 2 .. 15
#endif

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

// Knobs back to their defaults after every test.
class Threads : public ::testing::Test {
protected:
    void TearDown() override
    {
        kalvex::thread_knobs() = kalvex::ThreadKnobs();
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
    kalvex::thread_knobs().ignore_call_size = true;
    for (const Inputs& c : cases(1000)) {
        const Outputs one = run(c, 1);
        for (const int block : {1, 37, 40, 999, 1000}) {
            kalvex::thread_knobs().pair_block = block;
            EXPECT_TRUE(identical(run(c, 7), one)) << "block " << block;
        }
        kalvex::thread_knobs().pair_block = 0;
    }
}

// A worker left in the default environment rounds to nearest: under a
// directed mode the comparison must see it. The caller's thread stays idle,
// so that the workers certainly do the work on a busy machine too.
TEST_F(Threads, WorkerInTheDefaultEnvironmentIsCaught)
{
    kalvex::thread_knobs().ignore_call_size = true;
    kalvex::thread_knobs().caller_idle = true;
    const Inputs c = cases(1000)[2];  // no NaN output to hide a difference
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        const Outputs one = run(c, 1);
        EXPECT_TRUE(identical(run(c, 8), one));
        kalvex::thread_knobs().skip_control_copy = true;
        EXPECT_FALSE(identical(run(c, 8), one)) << "mode " << mode;
        kalvex::thread_knobs().skip_control_copy = false;
    }
}

// Flush-to-zero and denormals-are-zero as the caller set them: with
// subnormal data the one-thread bits under FTZ/DAZ differ from those
// without, and threaded calls (the caller's thread idle, so workers do the
// work) give the one-thread bits in each state, in every rounding mode, and
// leave the caller's state as it was. (No data found where the workers' own
// arithmetic alone shows the flush: the power routes keep their doubles
// under it, and what else the workers form stays clear of the subnormals.)
#if defined(__x86_64__) || defined(__i386__)
TEST_F(Threads, FlushToZeroHoldsOnWorkers)
{
    kalvex::thread_knobs().ignore_call_size = true;
    kalvex::thread_knobs().caller_idle = true;
    Inputs c = cases(2100)[2];  // large enough for threaded table fills
    for (std::size_t k = 0; k < c.A.size(); ++k) {
        if (k % 2)
            c.A[k] = 1e-157 * (1.0 + static_cast<double>(k % 13) / 13.0);
        c.B[k] = 1e-310 * static_cast<double>(1 + k % 7);
        c.C[k] = -3e-310 * static_cast<double>(1 + k % 5);
    }
    const std::uint32_t ftz_daz = 0x8040;
    auto mxcsr = [] {
        std::uint32_t v;
        __asm__ __volatile__("stmxcsr %0" : "=m"(v));
        return v;
    };
    auto set_mxcsr = [](std::uint32_t v) { __asm__ __volatile__("ldmxcsr %0" : : "m"(v) : "memory"); };
    const std::uint32_t plain = mxcsr();
    for (const int mode : rounding_modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        const Outputs without = run(c, 1);
        set_mxcsr(mxcsr() | ftz_daz);
        const Outputs with = run(c, 1);
        EXPECT_FALSE(identical(with, without)) << "the data must show flushing, mode " << mode;
        EXPECT_TRUE(identical(run(c, 6), with)) << "mode " << mode;
        EXPECT_EQ(mxcsr() & ftz_daz, ftz_daz);
        set_mxcsr(plain);
        std::fesetround(mode);
        EXPECT_TRUE(identical(run(c, 6), without)) << "mode " << mode;
    }
}
#endif

// Workers hold exceptions masked whatever the caller's masks were when the
// pool started, and the caller's masks and rounding are untouched.
TEST_F(Threads, CallerEnvironmentIsUntouched)
{
    kalvex::thread_knobs().ignore_call_size = true;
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
    kalvex::ThreadKnobs& knobs = kalvex::thread_knobs();
    knobs.ignore_call_size = true;
    const std::vector<Inputs> cs = cases(700);
    std::vector<Outputs> one;
    for (const Inputs& c : cs)
        one.push_back(run(c, 1));

    kalvex::stop_worker_threads();
    knobs.failing_thread_starts = 1000;
    for (std::size_t k = 0; k < cs.size(); ++k)
        EXPECT_TRUE(identical(run(cs[k], 9), one[k])) << "no worker, case " << k;
    EXPECT_EQ(kalvex::worker_thread_count(), 0);

    knobs.failing_thread_starts = 0;
    run(cs[0], 4);  // three workers start
    for (std::size_t k = 0; k < cs.size(); ++k) {
        knobs.failing_thread_starts = 1;  // the fourth worker cannot start
        EXPECT_TRUE(identical(run(cs[k], 12), one[k])) << "three workers, case " << k;
        EXPECT_EQ(kalvex::worker_thread_count(), 3);
    }
    knobs.failing_thread_starts = 0;

    // The tables are the call's first allocation, the block of pair sums its
    // second (no block is kept from an earlier call once the workers stop).
    for (std::size_t k = 0; k < cs.size(); ++k) {
        kalvex::stop_worker_threads();
        kxtest::fail_nothrow_allocation(2);
        EXPECT_TRUE(identical(run(cs[k], 8), one[k])) << "no memory, case " << k;
        EXPECT_EQ(kxtest::nothrow_allocations_before_failure(), 0) << "no block was asked for";
    }
    kxtest::fail_nothrow_allocation(0);
}

// The shared buffer of a threaded call is kept for the next one (a smaller
// or equal request reuses it, while another call holds it a request gets
// its own) until the workers stop; without memory a request gives null.
TEST_F(Threads, CallBufferIsKeptForTheNextCall)
{
    void* a = kalvex::acquire_call_buffer(1000);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x5a, 1000);
    kalvex::release_call_buffer(a);
    void* b = kalvex::acquire_call_buffer(800);
    EXPECT_EQ(b, a) << "a kept buffer serves a smaller request";
    void* c = kalvex::acquire_call_buffer(600);  // the slot is empty now
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, b);
    kalvex::release_call_buffer(c);
    kalvex::release_call_buffer(b);  // replaces c, which is freed
    EXPECT_EQ(kalvex::acquire_call_buffer(1000), b);
    kalvex::release_call_buffer(b);
    void* big = kalvex::acquire_call_buffer(kalvex::KEPT_CALL_BUFFER + 1);
    ASSERT_NE(big, nullptr);
    std::memset(big, 0x5a, kalvex::KEPT_CALL_BUFFER + 1);
    kalvex::release_call_buffer(big);  // too large to keep
    kalvex::stop_worker_threads();  // frees the kept buffer
    kxtest::fail_nothrow_allocation(1);
    EXPECT_EQ(kalvex::acquire_call_buffer(16), nullptr);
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
    kalvex::thread_knobs().ignore_call_size = true;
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

// Small calls stay on one thread whatever the limit; large ones use it.
TEST_F(Threads, CountFollowsTheCallSize)
{
    for (const std::int32_t N : {-5, 0, 1, 100, 1023})
        EXPECT_EQ(kalvex::threads_for_call(14, N), 1) << N;
    EXPECT_GE(kalvex::threads_for_call(14, 1024), 2);
    EXPECT_EQ(kalvex::threads_for_call(14, 20000), 14);
    EXPECT_EQ(kalvex::threads_for_call(1, 20000), 1);
    EXPECT_EQ(kalvex::threads_for_call(0, 20000), 1);
    EXPECT_EQ(kalvex::threads_for_call(1000, 100000), 64);
    for (std::int32_t N = 1024; N < 5000; N += 97)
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

}  // namespace
