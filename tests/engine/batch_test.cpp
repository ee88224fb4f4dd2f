// The batch: every row bit-identical to run_moment_kernel on that row alone,
// whatever K, the order and mix of the rows, the thread count and the
// rounding mode, from records or from the caller's arrays; the order of
// the rows by work against a stable sort; and a stop at any poll, the
// order's included, reported as stopped, never as a complete batch. The
// batch with derivatives likewise: every row's values and partials those of
// run_moment_jacobian on that row alone.
#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "batch_order.h"
#include "failing_new.h"
#include "jacobian.h"
#include "kalvex.h"
#include "stop_poll.h"
#include "test_util.h"
#include "thread_cases.h"
#include "thread_knobs.h"
#include "threads.h"

namespace {

using kxtest::series;
using kxthreads::rounding_modes;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

// Under ThreadSanitizer or an emulator the batches are smaller.
#if defined(KALVEX_TEST_SMALL)
#elif defined(__SANITIZE_THREAD__)
#define KALVEX_TEST_SMALL 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KALVEX_TEST_SMALL 1
#endif
#endif
#if defined(KALVEX_TEST_SMALL)
constexpr int scale = 4;
#else
constexpr int scale = 1;
#endif

int max_threads()
{
    const int n = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(4, std::min(n, static_cast<int>(kalvex::MAX_CALL_THREADS)));
}

// The rows of a batch with the arrays they point into.
struct Batch {
    std::vector<std::vector<double>> arrays;  // kept alive for the rows
    std::vector<kalvex::MomentCall> rows;

    const double* keep(std::vector<double> v)
    {
        arrays.push_back(std::move(v));
        return arrays.back().data();
    }
};

struct Results {
    std::vector<double> out0, out1, out2, out3;
    explicit Results(std::size_t K)
        : out0(K * kalvex::OUT0_LEN, 12345.0), out1(K * kalvex::OUT1_LEN, 12345.0),
          out2(K * kalvex::OUT2_LEN, 12345.0), out3(K * kalvex::OUT3_LEN, 12345.0) {}
    bool operator==(const Results& o) const
    {
        auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
            return a.size() == b.size() &&
                   (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
        };
        return same(out0, o.out0) && same(out1, o.out1) && same(out2, o.out2) && same(out3, o.out3);
    }
};

// Each row alone, on one thread.
Results singles(const Batch& b)
{
    Results r(b.rows.size());
    for (std::size_t k = 0; k < b.rows.size(); ++k) {
        const kalvex::MomentCall& c = b.rows[k];
        EXPECT_EQ(kalvex::run_moment_kernel(c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7, c.A, c.B, c.C,
                                            &r.out0[k], &r.out1[13 * k], &r.out2[7 * k],
                                            &r.out3[4 * k]),
                  kalvex::KernelStatus::complete);
    }
    return r;
}

Results batch(const Batch& b, int threads, kalvex::KernelStatus want = kalvex::KernelStatus::complete)
{
    Results r(b.rows.size());
    kalvex::CallControl c;
    c.max_threads = threads;
    EXPECT_EQ(kalvex::run_moment_kernel_batch(b.rows.data(), static_cast<std::int64_t>(b.rows.size()),
                                              r.out0.data(), r.out1.data(), r.out2.data(),
                                              r.out3.data(), c),
              want);
    return r;
}

// Parameter sets: ordinary, m2 >= 1, and the degenerate factors m1 = 1,
// m2 = 1, m1 = m2, with NaN and infinite parameters.
struct Params {
    double P1, P2, P3, P4;
};
const Params params[] = {
    {0.3, 0.6, 0.05, 0.5},  {0.3, 0.1, 0.5, 0.5},    {0.3, 0.5, 0.25, 1.0},
    {0.3, -0.125, 0.5, 0.5}, {0.3, -0.0625, 0.25, 0.5}, {qnan, 0.6, 0.05, 0.5},
    {0.3, inf, 0.05, 0.5},  {-0.0, 0.6, -inf, 0.5},  {1e-310, 0.6, 0.05, 1e-300},
};
constexpr std::size_t param_count = sizeof params / sizeof params[0];

// Data with NaN, infinities, signed zeros, subnormals and negative values.
std::vector<double> special_series(std::size_t n, std::uint64_t seed)
{
    std::vector<double> v = series(n, 0.05, 2.5, seed);
    const double specials[] = {qnan, inf, -inf, 0.0, -0.0, 4e-320, -0.7};
    for (std::size_t k = 0; k < n; k += 7 + seed % 5)
        v[k] = specials[(k + seed) % 7];
    return v;
}

// K rows over one shared data set of n observations (rows ask for N up to
// n, and N <= 0), or each row with its own arrays; every few rows have
// special data; N mixed from the seed.
Batch generated(std::size_t K, std::int32_t n, bool shared, std::uint64_t seed)
{
    Batch b;
    const double* A = b.keep(series(n, 0.05, 2.5, seed));
    const double* B = b.keep(series(n, 0.1, 2.0, seed + 1));
    const double* C = b.keep(series(n, -1.0, 1.0, seed + 2));
    for (std::size_t k = 0; k < K; ++k) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const Params& p = params[(seed >> 20) % param_count];
        std::int32_t N = static_cast<std::int32_t>((seed >> 33) % (n + 3)) - 2;  // -2 .. n
        if (k % 11 == 3)
            N = std::numeric_limits<std::int32_t>::min() + static_cast<std::int32_t>(k);
        kalvex::MomentCall c{p.P1, p.P2, p.P3, p.P4, 1.0, N, 0.01, A, B, C};
        if (!shared && N > 0) {
            const std::size_t m = static_cast<std::size_t>(N);
            const bool special = k % 4 == 1;
            c.A = b.keep(special ? special_series(m, seed) : series(m, 0.05, 2.5, seed));
            c.B = b.keep(special ? special_series(m, seed + 1) : series(m, 0.1, 2.0, seed + 1));
            c.C = b.keep(series(m, -1.0, 1.0, seed + 2));
        }
        b.rows.push_back(c);
    }
    return b;
}

class BatchTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        kalvex::thread_knobs() = kalvex::ThreadKnobs();
        std::fesetround(FE_TONEAREST);
    }
};

// Shared and per-row data, K from 0 to thousands, every thread count and
// rounding mode: the single calls' bits.
TEST_F(BatchTest, GeneratedBatchesMatchSingleCalls)
{
    struct Shape {
        std::size_t K;
        std::int32_t n;
    };
    const Shape shapes[] = {{0, 10}, {1, 600}, {2, 50}, {5, 900}, {40, 300}, {3000 / scale, 40}};
    const int thread_counts[] = {1, 2, 3, 7, max_threads()};
    std::uint64_t seed = 1;
    for (const Shape& sh : shapes) {
        for (const bool shared : {true, false}) {
            const Batch b = generated(sh.K, sh.n, shared, seed++);
            for (const int mode : rounding_modes) {
                ASSERT_EQ(std::fesetround(mode), 0);
                const Results want = singles(b);
                for (const int t : thread_counts)
                    EXPECT_TRUE(batch(b, t) == want) << "K " << sh.K << " n " << sh.n
                                                     << (shared ? " shared" : " own")
                                                     << " mode " << mode << " threads " << t;
                EXPECT_EQ(std::fegetround(), mode);
            }
        }
    }
}

// Mixed batches: a few long rows (threads inside them) and many short ones
// (side by side), in any order; with the size threshold lifted, threads
// inside short rows too. The same rows reversed give the reversed outputs.
TEST_F(BatchTest, MixedBatchesInAnyOrder)
{
    Batch b = generated(200 / scale, 120, false, 77);
    const std::int32_t longs[] = {2500, 1200, 700};
    for (std::size_t j = 0; j < 3; ++j) {
        const std::int32_t N = longs[j] / scale;
        const double* A = b.keep(special_series(N, 100 + j));
        const double* B = b.keep(series(N, 0.1, 2.0, 200 + j));
        const double* C = b.keep(series(N, -1.0, 1.0, 300 + j));
        b.rows.insert(b.rows.begin() + static_cast<std::ptrdiff_t>(j * b.rows.size() / 3),
                      kalvex::MomentCall{0.3, 0.6, 0.05, 0.5, 1.0, N, 0.01, A, B, C});
    }
    for (const int mode : {FE_TONEAREST, FE_DOWNWARD}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        const Results want = singles(b);
        for (const bool forced : {false, true}) {
            kalvex::thread_knobs().ignore_call_size = forced;
            for (const int t : {2, 3, 7, max_threads()})
                EXPECT_TRUE(batch(b, t) == want) << "threads " << t << (forced ? " forced" : "");
        }
        kalvex::thread_knobs().ignore_call_size = false;
        Batch r = b;
        std::reverse(r.rows.begin(), r.rows.end());
        const Results got = batch(r, 5);
        const std::size_t K = b.rows.size();
        for (std::size_t k = 0; k < K; ++k)
            ASSERT_EQ(std::memcmp(&got.out1[13 * (K - 1 - k)], &want.out1[13 * k], 13 * sizeof(double)), 0)
                << "row " << k;
    }
}

// A few more long rows than threads: the longest run first with threads
// inside, the rest side by side in whole rounds; every row written once,
// with its own bits.
TEST_F(BatchTest, FewMoreLongRowsThanThreads)
{
    Batch b;
    for (int k = 0; k < 9; ++k) {
        const std::int32_t N = (3000 - 40 * k) / scale;
        const double* A = b.keep(special_series(N, 40 + k));
        const double* B = b.keep(series(N, 0.1, 2.0, 50 + k));
        const double* C = b.keep(series(N, -1.0, 1.0, 60 + k));
        b.rows.push_back(kalvex::MomentCall{0.3, 0.6 - 0.01 * k, 0.05, 0.5, 1.0, N, 0.01, A, B, C});
    }
    const Results want = singles(b);
    for (const int t : {4, 7})
        EXPECT_TRUE(batch(b, t) == want) << "threads " << t;
}

// No memory for the batch's order of rows, for the order's counts or for
// its scratch (rows whose N differ in two 11-bit digits need one): the rows
// run in storage order on the caller's thread alone (no worker starts),
// with the same bits.
TEST_F(BatchTest, NoMemoryRunsOnOneThread)
{
    Batch b = generated(50, 1500 / scale, true, 31);
    const double* A = b.keep(series(2100, 0.05, 2.5, 3));
    b.rows.push_back(kalvex::MomentCall{0.3, 0.6, 0.05, 0.5, 1.0, 2100, 0.01, A, A, A});
    const Results want = singles(b);
    for (const int failing : {1, 2, 3}) {  // the order, its counts, its scratch: the first three
        kalvex::stop_worker_threads();
        kxtest::fail_nothrow_allocation(failing);
        EXPECT_TRUE(batch(b, 8) == want) << "allocation " << failing;
        EXPECT_EQ(kxtest::nothrow_allocations_before_failure(), 0) << "allocation " << failing << " not asked for";
        EXPECT_EQ(kalvex::worker_thread_count(), 0) << "allocation " << failing;
    }
}

// Rows side by side on workers left in their own rounding: the comparison
// must see it. The caller's thread stays idle, so that workers run the rows.
TEST_F(BatchTest, WorkerWithoutTheCallersControlIsCaught)
{
    const Batch b = generated(60, 200, false, 21);
    kalvex::thread_knobs().caller_idle = true;
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    const Results want = singles(b);
    EXPECT_TRUE(batch(b, 4) == want);
    kalvex::thread_knobs().skip_control_copy = true;
    EXPECT_FALSE(batch(b, 4) == want);
}

// K = 0 writes nothing (the outputs may be null); a row alone with many
// threads is the single call's bits.
TEST_F(BatchTest, EmptyAndSingleRow)
{
    EXPECT_EQ(kalvex::run_moment_kernel_batch(nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              kalvex::KernelStatus::complete);
    kalvex::CallControl c;
    c.max_threads = 8;
    EXPECT_EQ(kalvex::run_moment_kernel_batch(nullptr, 0, nullptr, nullptr, nullptr, nullptr, c),
              kalvex::KernelStatus::complete);
    const Batch b = generated(1, 3000 / scale, true, 5);
    Batch one = b;
    one.rows[0].N = 3000 / scale;
    EXPECT_TRUE(batch(one, 8) == singles(one));
}

// A stop check that says stop from its n-th poll on.
struct StopAt {
    std::atomic<long> polls{0};
    std::atomic<bool> said_stop{false};
    long at = 0;  // 0: never
};

bool stop_at(void* context)
{
    StopAt& s = *static_cast<StopAt*>(context);
    const long n = s.polls.fetch_add(1) + 1;
    if (s.at > 0 && n >= s.at) {
        s.said_stop = true;
        return true;
    }
    return false;
}

kalvex::KernelStatus run_with_stop(const Batch& b, int threads, StopAt& s, Results& r)
{
    kalvex::CallControl c;
    c.max_threads = threads;
    c.stop = stop_at;
    c.stop_context = &s;
    return kalvex::run_moment_kernel_batch(b.rows.data(), static_cast<std::int64_t>(b.rows.size()),
                                           r.out0.data(), r.out1.data(), r.out2.data(), r.out3.data(), c);
}

// Stopping at the n-th poll for every n: on one thread the batch reports
// stopped after exactly n polls; on several, a batch whose check said stop
// never reports complete, and one whose check never did has every row
// exact. Short rows and rows long enough to poll inside.
TEST_F(BatchTest, StopAtEveryPoll)
{
    Batch b = generated(300 / scale, 150, true, 9);
    for (const std::int32_t N : {1500, 900}) {
        const double* A = b.keep(series(N, 0.05, 2.5, N));
        b.rows.push_back(kalvex::MomentCall{0.3, 0.6, 0.05, 0.5, 1.0, N, 0.01, A, A, A});
    }
    const Results want = singles(b);
    for (const int threads : {1, 3, max_threads()}) {
        StopAt count;
        Results r(b.rows.size());
        ASSERT_EQ(run_with_stop(b, threads, count, r), kalvex::KernelStatus::complete);
        EXPECT_TRUE(r == want);
        const long polls = count.polls;
        ASSERT_GE(polls, 5) << "a batch polls between rows";
        for (long at = 1; at <= polls + 2; ++at) {
            StopAt s;
            s.at = at;
            Results got(b.rows.size());
            const kalvex::KernelStatus st = run_with_stop(b, threads, s, got);
            if (s.said_stop)
                ASSERT_EQ(st, kalvex::KernelStatus::stopped) << "threads " << threads << " at " << at;
            else
                ASSERT_TRUE(st == kalvex::KernelStatus::complete && got == want)
                    << "threads " << threads << " at " << at;
            if (threads == 1) {
                EXPECT_EQ(st == kalvex::KernelStatus::stopped, at <= polls) << at;
                if (at <= polls)
                    EXPECT_EQ(s.polls, at) << "the batch went on after a stop";
            }
        }
    }
}

// The order of rows by work against std::stable_sort by N (N <= 0 as 0),
// longest first: counts alike, in one, two or all three 11-bit digits, or
// only in higher ones, K across the poll interval, the counts read from an
// array and from records.
TEST_F(BatchTest, OrderIsAStableSortByWork)
{
    using Gen = std::int32_t (*)(std::uint64_t);
    const Gen patterns[] = {
        [](std::uint64_t) -> std::int32_t { return 7; },
        [](std::uint64_t r) -> std::int32_t { return -static_cast<std::int32_t>(r % 5); },
        [](std::uint64_t r) -> std::int32_t { return static_cast<std::int32_t>(r % 2051) - 3; },
        [](std::uint64_t r) -> std::int32_t { return static_cast<std::int32_t>(r % 5000); },
        [](std::uint64_t r) -> std::int32_t { return static_cast<std::int32_t>((r % 3) << 11) + (1 << 22); },
        [](std::uint64_t r) -> std::int32_t {
            const std::int32_t picks[] = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
                                          1 << 30, (1 << 22) + 5, 4095, 2048, 1, 0, -1};
            return r % 4 == 0 ? static_cast<std::int32_t>(r >> 33) : picks[r % 9];
        },
    };
    const std::int64_t Ks[] = {0, 1, 2, 17, kalvex::STOP_POLL_ROWS - 1, kalvex::STOP_POLL_ROWS,
                               3 * kalvex::STOP_POLL_ROWS + 7};
    std::uint64_t seed = 3;
    for (std::size_t pat = 0; pat < sizeof patterns / sizeof patterns[0]; ++pat) {
        for (const std::int64_t K : Ks) {
            std::vector<std::int32_t> N(static_cast<std::size_t>(K));
            std::vector<kalvex::MomentCall> records(N.size());
            for (std::size_t k = 0; k < N.size(); ++k) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                N[k] = patterns[pat](seed);
                records[k].N = N[k];
            }
            std::vector<std::int64_t> want(N.size());
            for (std::size_t k = 0; k < want.size(); ++k)
                want[k] = static_cast<std::int64_t>(k);
            auto key = [&](std::int64_t k) { return std::max<std::int64_t>(N[static_cast<std::size_t>(k)], 0); };
            std::stable_sort(want.begin(), want.end(), [&](std::int64_t a, std::int64_t b) { return key(a) > key(b); });

            const kalvex::CountView views[] = {
                {reinterpret_cast<const char*>(N.data()), sizeof(std::int32_t)},
                {reinterpret_cast<const char*>(records.data()) + offsetof(kalvex::MomentCall, N),
                 sizeof(kalvex::MomentCall)}};
            for (const kalvex::CountView& v : views) {
                std::vector<std::int64_t> order(N.size() + 1, -7);
                double total = -1;
                kalvex::StopPoll never(nullptr, nullptr, kalvex::STOP_POLL_ROWS);
                ASSERT_EQ(kalvex::order_rows_by_work(v, K, order.data(), total, never), kalvex::OrderOutcome::done);
                order.pop_back();
                EXPECT_TRUE(order == want) << "pattern " << pat << ", K " << K;
                EXPECT_EQ(total == 0, K == 0);
            }
        }
    }
}

// A stop check that counts its polls and says stop from the n-th on.
struct StopAtPoll {
    long polls = 0;
    long at = 0;  // 0: never
};

bool stop_at_poll(void* context)
{
    StopAtPoll& s = *static_cast<StopAtPoll*>(context);
    return ++s.polls >= s.at && s.at > 0;
}

// Ordering K rows polls at least once every STOP_POLL_ROWS rows of the pass
// that counts them and of one that places them, and a stop at any poll
// ends it there, reported as stopped.
TEST_F(BatchTest, OrderPollsAndStops)
{
    const std::int64_t K = 4 * kalvex::STOP_POLL_ROWS + 3;
    for (const std::int32_t spread : {1, 700, 5000, 1 << 24}) {
        std::vector<std::int32_t> N(static_cast<std::size_t>(K));
        for (std::size_t k = 0; k < N.size(); ++k)
            N[k] = static_cast<std::int32_t>((k * 2654435761u) % static_cast<std::uint32_t>(spread));
        const kalvex::CountView v{reinterpret_cast<const char*>(N.data()), sizeof(std::int32_t)};
        std::vector<std::int64_t> order(N.size());
        double total = 0;
        StopAtPoll count;
        kalvex::StopPoll counting(stop_at_poll, &count, kalvex::STOP_POLL_ROWS);
        ASSERT_EQ(kalvex::order_rows_by_work(v, K, order.data(), total, counting), kalvex::OrderOutcome::done);
        ASSERT_GE(count.polls, 2 * (K / kalvex::STOP_POLL_ROWS)) << "spread " << spread;
        for (long at = 1; at <= count.polls; ++at) {
            StopAtPoll s;
            s.at = at;
            kalvex::StopPoll poll(stop_at_poll, &s, kalvex::STOP_POLL_ROWS);
            EXPECT_EQ(kalvex::order_rows_by_work(v, K, order.data(), total, poll), kalvex::OrderOutcome::stopped)
                << "spread " << spread << ", poll " << at;
            EXPECT_EQ(s.polls, at) << "the order went on after a stop";
        }
    }
}

// A stop pending when a threaded batch starts ends it before any row runs:
// the order of its rows polls. Rows of N <= 0 poll nothing inside, so
// without that the first poll would come only after a row was written.
TEST_F(BatchTest, StopBeforeAnyRowRuns)
{
    Batch b;
    for (std::int32_t k = 0; k < 3 * kalvex::STOP_POLL_ROWS; ++k)
        b.rows.push_back(kalvex::MomentCall{0.3, 0.6, 0.05, 0.5, 1.0, -(k % 3), 0.01, nullptr, nullptr, nullptr});
    for (const int threads : {2, max_threads()}) {
        StopAt s;
        s.at = 1;
        Results r(b.rows.size());
        EXPECT_EQ(run_with_stop(b, threads, s, r), kalvex::KernelStatus::stopped);
        EXPECT_TRUE(r == Results(b.rows.size())) << "threads " << threads << ": a row ran before the first poll";
    }
}

// The same batch from the caller's arrays (P by columns as a host keeps it,
// or by rows as NumPy does; series shared or one per row at a fixed step)
// as from records, on one thread and several, in two rounding modes, and a
// stop there reported as stopped.
TEST_F(BatchTest, CallerArraysGiveTheRecordsBits)
{
    const std::size_t K = 400 / scale;
    const std::int32_t n = 160;
    Batch b = generated(K, n, true, 41);
    // Per-row series at a step of n + 3 for B, the others shared.
    const std::size_t step = n + 3;
    std::vector<double> own(K * step);
    for (std::size_t k = 0; k < K; ++k) {
        const std::vector<double> v = special_series(step, 500 + k);
        std::copy(v.begin(), v.end(), own.begin() + static_cast<std::ptrdiff_t>(k * step));
        b.rows[k].B = own.data() + k * step;
    }
    std::vector<std::int32_t> N(K);
    std::vector<double> by_columns(7 * K), by_rows(7 * K);
    for (std::size_t k = 0; k < K; ++k) {
        const kalvex::MomentCall& c = b.rows[k];
        N[k] = c.N;
        const double v[7] = {c.P1, c.P2, c.P3, c.P4, c.P5, 0.0, c.P7};
        for (int j = 0; j < 7; ++j) {
            by_columns[j * K + k] = v[j];
            by_rows[7 * k + j] = v[j];
        }
    }
    const double* cols = by_columns.data();
    const double* rows = by_rows.data();
    const kalvex::MomentRows layouts[] = {
        {cols, cols + K, cols + 2 * K, cols + 3 * K, cols + 4 * K, cols + 6 * K, 1, N.data(), b.rows[0].A, own.data(),
         b.rows[0].C, 0, static_cast<std::int64_t>(step), 0},
        {rows, rows + 1, rows + 2, rows + 3, rows + 4, rows + 6, 7, N.data(), b.rows[0].A, own.data(), b.rows[0].C, 0,
         static_cast<std::int64_t>(step), 0}};
    for (const int mode : {FE_TONEAREST, FE_UPWARD}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        const Results want = singles(b);
        for (const kalvex::MomentRows& l : layouts) {
            for (const int t : {1, 3, max_threads()}) {
                Results r(K);
                kalvex::CallControl c;
                c.max_threads = t;
                ASSERT_EQ(kalvex::run_moment_kernel_batch(l, static_cast<std::int64_t>(K), r.out0.data(), r.out1.data(),
                                                          r.out2.data(), r.out3.data(), c),
                          kalvex::KernelStatus::complete);
                EXPECT_TRUE(r == want) << "p_step " << l.p_step << ", threads " << t << ", mode " << mode;
                StopAt s;
                s.at = 3;
                c.stop = stop_at;
                c.stop_context = &s;
                EXPECT_EQ(kalvex::run_moment_kernel_batch(l, static_cast<std::int64_t>(K), r.out0.data(),
                                                          r.out1.data(), r.out2.data(), r.out3.data(), c),
                          kalvex::KernelStatus::stopped);
            }
        }
    }
}

// The batch with derivatives: values and partials of every row.
struct JacobianResults {
    Results values;
    std::vector<double> d0, d1, d2, d3;
    explicit JacobianResults(std::size_t K)
        : values(K), d0(K * 5, 12345.0), d1(K * 13 * 5, 12345.0), d2(K * 7 * 5, 12345.0),
          d3(K * 4 * 5, 12345.0) {}
    kalvex::JacobianOutputs d() { return {d0.data(), d1.data(), d2.data(), d3.data()}; }
    bool operator==(const JacobianResults& o) const
    {
        auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
            return a.size() == b.size() &&
                   (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
        };
        return values == o.values && same(d0, o.d0) && same(d1, o.d1) && same(d2, o.d2) && same(d3, o.d3);
    }
};

// Each row alone with derivatives, on one thread.
JacobianResults jacobian_singles(const std::vector<kalvex::MomentCall>& rows)
{
    JacobianResults r(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const kalvex::MomentCall& c = rows[k];
        const kalvex::JacobianOutputs dk{&r.d0[5 * k], &r.d1[65 * k], &r.d2[35 * k], &r.d3[20 * k]};
        EXPECT_EQ(kalvex::run_moment_jacobian(c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7, c.A, c.B, c.C,
                                              &r.values.out0[k], &r.values.out1[13 * k],
                                              &r.values.out2[7 * k], &r.values.out3[4 * k], dk),
                  kalvex::KernelStatus::complete);
    }
    return r;
}

kalvex::KernelStatus jacobian_batch(const std::vector<kalvex::MomentCall>& rows, const kalvex::CallControl& c,
                                    JacobianResults& r)
{
    return kalvex::run_moment_jacobian_batch(rows.data(), static_cast<std::int64_t>(rows.size()),
                                             r.values.out0.data(), r.values.out1.data(), r.values.out2.data(),
                                             r.values.out3.data(), r.d(), c);
}

JacobianResults jacobian_batch(const std::vector<kalvex::MomentCall>& rows, int threads)
{
    JacobianResults r(rows.size());
    kalvex::CallControl c;
    c.max_threads = threads;
    EXPECT_EQ(jacobian_batch(rows, c, r), kalvex::KernelStatus::complete);
    return r;
}

// Mixed rows for the batch with derivatives: N from -2 to n and hugely
// negative, NaN, infinite and degenerate-factor parameters, special data in
// every fourth row, and two rows long enough for threads inside.
Batch jacobian_rows(std::size_t K, std::int32_t n, bool shared, std::uint64_t seed)
{
    Batch b = generated(K, n, shared, seed);
    for (const std::int32_t N : {1400 / scale, 1100 / scale}) {
        const double* A = b.keep(special_series(N, seed + N));
        const double* B = b.keep(series(N, 0.1, 2.0, seed + N + 1));
        const double* C = b.keep(series(N, -1.0, 1.0, seed + N + 2));
        b.rows.insert(b.rows.begin() + static_cast<std::ptrdiff_t>(b.rows.size() / (N % 3 + 2)),
                      kalvex::MomentCall{0.3, -0.125, 0.5, 0.5, 1.0, N, 0.01, A, B, C});
    }
    return b;
}

// Records: the single calls' values and partials for every thread limit,
// with the size threshold as shipped and lifted (threads inside short rows
// too); the values are run_moment_kernel's.
TEST_F(BatchTest, JacobianBatchMatchesSingleCalls)
{
    for (const bool shared : {true, false}) {
        const Batch b = jacobian_rows(150 / scale, 300, shared, shared ? 61 : 62);
        const JacobianResults want = jacobian_singles(b.rows);
        EXPECT_TRUE(want.values == singles(b)) << "the derivatives' values are not the kernel's";
        for (const bool forced : {false, true}) {
            kalvex::thread_knobs().ignore_call_size = forced;
            for (const int t : {1, 2, 4, 8})
                EXPECT_TRUE(jacobian_batch(b.rows, t) == want)
                    << (shared ? "shared" : "own") << " threads " << t << (forced ? " forced" : "");
        }
        kalvex::thread_knobs().ignore_call_size = false;
    }
}

// A row of each kind alone, none, and all rows of N <= 0 (rows that poll
// nothing inside): still the single calls' bits.
TEST_F(BatchTest, JacobianBatchOfFewAndEmptyRows)
{
    JacobianResults none(0);
    EXPECT_EQ(jacobian_batch({}, kalvex::CallControl(), none), kalvex::KernelStatus::complete);
    const Batch b = jacobian_rows(12, 40, false, 71);
    for (std::size_t k = 0; k < b.rows.size(); ++k) {
        const std::vector<kalvex::MomentCall> one = {b.rows[k]};
        EXPECT_TRUE(jacobian_batch(one, 8) == jacobian_singles(one)) << "row " << k;
    }
    std::vector<kalvex::MomentCall> empty;
    for (std::int32_t k = 0; k < 300; ++k)
        empty.push_back(kalvex::MomentCall{params[k % param_count].P1, params[k % param_count].P2,
                                           params[k % param_count].P3, params[k % param_count].P4, 1.0, -(k % 3),
                                           0.01, nullptr, nullptr, nullptr});
    const JacobianResults want = jacobian_singles(empty);
    for (const int t : {2, 8})
        EXPECT_TRUE(jacobian_batch(empty, t) == want) << "threads " << t;
}

// The caller's arrays, with the parameters shared by every row (step 0), by
// columns and by rows, and series shared or one per row: the records' bits.
TEST_F(BatchTest, JacobianBatchFromCallerArrays)
{
    const std::size_t K = 120 / scale;
    const std::int32_t n = 200;
    Batch b = jacobian_rows(K, n, true, 81);
    const std::size_t rows_K = b.rows.size();
    const std::size_t step = 1400 / scale + 3;  // room for the longest row
    std::vector<double> own(rows_K * step);
    for (std::size_t k = 0; k < rows_K; ++k) {
        const std::vector<double> v = special_series(step, 900 + k);
        std::copy(v.begin(), v.end(), own.begin() + static_cast<std::ptrdiff_t>(k * step));
    }
    // The shared series must cover the longest row too.
    const double* A = b.keep(series(step, 0.05, 2.5, 5));
    const double* C = b.keep(series(step, -1.0, 1.0, 6));
    std::vector<std::int32_t> N(rows_K);
    std::vector<double> by_columns(7 * rows_K), by_rows(7 * rows_K);
    for (std::size_t k = 0; k < rows_K; ++k) {
        const kalvex::MomentCall& c = b.rows[k];
        N[k] = c.N;
        const double v[7] = {c.P1, c.P2, c.P3, c.P4, c.P5, 0.0, c.P7};
        for (int j = 0; j < 7; ++j) {
            by_columns[j * rows_K + k] = v[j];
            by_rows[7 * k + j] = v[j];
        }
    }
    const double* cols = by_columns.data();
    const double* rows = by_rows.data();
    const std::int64_t s = static_cast<std::int64_t>(step);
    const kalvex::MomentRows layouts[] = {
        {cols, cols + rows_K, cols + 2 * rows_K, cols + 3 * rows_K, cols + 4 * rows_K, cols + 6 * rows_K, 1,
         N.data(), A, own.data(), C, 0, s, 0},
        {rows, rows + 1, rows + 2, rows + 3, rows + 4, rows + 6, 7, N.data(), own.data(), A, own.data(), s, 0, s},
        {rows + 7, rows + 8, rows + 9, rows + 10, rows + 11, rows + 13, 0, N.data(), A, own.data(), C, 0, s, 0},
    };
    for (const kalvex::MomentRows& l : layouts) {
        std::vector<kalvex::MomentCall> calls(rows_K);
        for (std::size_t k = 0; k < rows_K; ++k) {
            const std::int64_t i = static_cast<std::int64_t>(k);
            const std::int64_t p = i * l.p_step;
            calls[k] = kalvex::MomentCall{l.P1[p], l.P2[p], l.P3[p], l.P4[p], l.P5[p], l.N[k], l.P7[p],
                                          l.A + i * l.a_step, l.B + i * l.b_step, l.C + i * l.c_step};
        }
        const JacobianResults want = jacobian_singles(calls);
        for (const int t : {1, 2, 4, 8}) {
            JacobianResults r(rows_K);
            kalvex::CallControl c;
            c.max_threads = t;
            ASSERT_EQ(kalvex::run_moment_jacobian_batch(l, static_cast<std::int64_t>(rows_K), r.values.out0.data(),
                                                        r.values.out1.data(), r.values.out2.data(),
                                                        r.values.out3.data(), r.d(), c),
                      kalvex::KernelStatus::complete);
            EXPECT_TRUE(r == want) << "p_step " << l.p_step << ", threads " << t;
            StopAt stop;
            stop.at = 2;
            c.stop = stop_at;
            c.stop_context = &stop;
            EXPECT_EQ(kalvex::run_moment_jacobian_batch(l, static_cast<std::int64_t>(rows_K), r.values.out0.data(),
                                                        r.values.out1.data(), r.values.out2.data(),
                                                        r.values.out3.data(), r.d(), c),
                      kalvex::KernelStatus::stopped)
                << "p_step " << l.p_step << ", threads " << t;
        }
    }
}

// A stop at the n-th poll, n spread over all of a batch's polls: on one
// thread stopped after exactly n polls; on several, stopped whenever the
// check said stop, and otherwise every row exact.
TEST_F(BatchTest, JacobianBatchStops)
{
    Batch b = generated(60 / scale, 120, false, 91);
    const std::int32_t N = 1100 / scale;  // a row that polls inside
    const double* A = b.keep(series(N, 0.05, 2.5, 92));
    b.rows.insert(b.rows.begin() + static_cast<std::ptrdiff_t>(b.rows.size() / 3),
                  kalvex::MomentCall{0.3, 0.6, 0.05, 0.5, 1.0, N, 0.01, A, A, A});
    const JacobianResults want = jacobian_singles(b.rows);
    for (const int threads : {1, 4, 8}) {
        StopAt count;
        JacobianResults r(b.rows.size());
        kalvex::CallControl c;
        c.max_threads = threads;
        c.stop = stop_at;
        c.stop_context = &count;
        ASSERT_EQ(jacobian_batch(b.rows, c, r), kalvex::KernelStatus::complete);
        EXPECT_TRUE(r == want);
        const long polls = count.polls;
        ASSERT_GE(polls, 5) << "a batch polls between rows";
        const long stride = std::max(1L, polls / 15);
        for (long at = 1; at <= polls + 2; at += stride) {
            StopAt s;
            s.at = at;
            c.stop_context = &s;
            JacobianResults got(b.rows.size());
            const kalvex::KernelStatus st = jacobian_batch(b.rows, c, got);
            if (s.said_stop)
                ASSERT_EQ(st, kalvex::KernelStatus::stopped) << "threads " << threads << " at " << at;
            else
                ASSERT_TRUE(st == kalvex::KernelStatus::complete && got == want)
                    << "threads " << threads << " at " << at;
            if (threads == 1) {
                EXPECT_EQ(st == kalvex::KernelStatus::stopped, at <= polls) << at;
                if (at <= polls)
                    EXPECT_EQ(s.polls, at) << "the batch went on after a stop";
            }
        }
    }
}

// No memory for the order of rows or its scratch: the batch with
// derivatives runs on the caller's thread alone, with the same bits.
TEST_F(BatchTest, JacobianBatchWithoutMemoryRunsOnOneThread)
{
    Batch b = generated(40, 300, true, 33);
    const double* A = b.keep(series(2100, 0.05, 2.5, 4));
    b.rows.push_back(kalvex::MomentCall{0.3, 0.6, 0.05, 0.5, 1.0, 2100, 0.01, A, A, A});  // a second 11-bit digit
    const JacobianResults want = jacobian_singles(b.rows);
    for (const int failing : {1, 2, 3}) {
        kalvex::stop_worker_threads();
        kxtest::fail_nothrow_allocation(failing);
        EXPECT_TRUE(jacobian_batch(b.rows, 8) == want) << "allocation " << failing;
        EXPECT_EQ(kxtest::nothrow_allocations_before_failure(), 0) << "allocation " << failing << " not asked for";
        EXPECT_EQ(kalvex::worker_thread_count(), 0) << "allocation " << failing;
    }
}

}  // namespace
