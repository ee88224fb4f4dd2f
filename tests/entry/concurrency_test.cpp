// Calls on separate threads are independent: eight threads call the entry
// through the stand-in host at the same moment, each on its own case and in
// its own rounding mode, with rejected calls in between, and every result
// must equal, bit for bit, the same call made alone beforehand.
#include <atomic>
#include <cfenv>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "robust_calls.h"
#include "test_util.h"

namespace {

using kxrobust::Call;
using kxrobust::call_entry;
using kxtest::series;

constexpr int thread_count = 8;
constexpr int rounds = 3;

struct Job {
    Call call;
    int rounding;
};

std::vector<Job> jobs()
{
    const double qnan = std::numeric_limits<double>::quiet_NaN();
    auto make = [](double P2, double P3, double P4, double count, std::size_t n, double lo, std::uint64_t seed) {
        return Call{0.3, P2, P3, P4, 1.0, count, 0.01, series(n, lo, 2.5, seed), series(n, 0.1, 2.0, seed + 1),
                    series(n, -1.0, 1.0, seed + 2)};
    };
    std::vector<Job> v = {
        {make(0.6, 0.05, 0.5, 400, 400, 0.05, 1), FE_TONEAREST},
        {make(0.1, 0.5, 0.5, 300.7, 301, 0.05, 2), FE_UPWARD},       // m2 >= 1
        {make(0.6, 0.05, 0.5, 250, 260, -1.0, 3), FE_DOWNWARD},      // negative data
        {make(0.5, 0.25, 1.0, 180, 180, 0.05, 4), FE_TOWARDZERO},    // m1 = 1
        {make(-0.0625, 0.25, 0.5, 5, 5, 0.05, 5), FE_TONEAREST},     // m1 = m2
        {make(0.6, 0.05, 0.5, 1, 1, 0.05, 6), FE_UPWARD},
        {make(0.6, 0.05, 0.5, -3.9, 0, 0.05, 7), FE_DOWNWARD},
        {make(0.6, 0.05, 0.5, 120, 120, 0.05, 8), FE_TOWARDZERO},
    };
    v[7].call.A[17] = qnan;
    return v;
}

struct Outcome {
    std::vector<kxrobust::Result> results;  // the good call, round by round
    int bad_rejections = 0;                 // rejected calls with another identifier
    int mode_changes = 0;                   // calls after which the thread's rounding mode moved
};

TEST(Concurrency, EightThreadsMatchSerialCallsBitForBit)
{
    const std::vector<Job> all = jobs();
    ASSERT_EQ(static_cast<int>(all.size()), thread_count);
    const std::size_t live_before = standin::live_arrays();

    // The threads make the process's first calls, so that anything set up on
    // a first call is set up under contention too; the serial calls follow.
    std::atomic<int> waiting{thread_count};
    std::vector<Outcome> outcomes(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            const Job& j = all[t];
            Outcome& o = outcomes[t];
            std::fesetround(j.rounding);
            Call too_short = j.call;
            too_short.count = static_cast<double>(j.call.A.size() + 1);
            // Start together, so that the calls really overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            for (int k = 0; k < rounds; ++k) {
                o.results.push_back(call_entry(j.call));
                const kxrobust::Result e = call_entry(too_short);
                if (e.ok || e.id != "kalvex:arrayTooShort")
                    ++o.bad_rejections;
                if (std::fegetround() != j.rounding)
                    ++o.mode_changes;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();

    for (int t = 0; t < thread_count; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const Job& j = all[t];
        std::fesetround(j.rounding);
        const kxrobust::Result serial = call_entry(j.call);
        std::fesetround(FE_TONEAREST);
        ASSERT_TRUE(serial.ok) << serial.id << ": " << serial.message;
        ASSERT_EQ(outcomes[t].results.size(), static_cast<std::size_t>(rounds));
        for (const kxrobust::Result& r : outcomes[t].results) {
            ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
            EXPECT_EQ(kxrobust::first_difference(r.out, serial.out), -1);
        }
        EXPECT_EQ(outcomes[t].bad_rejections, 0);
        EXPECT_EQ(outcomes[t].mode_changes, 0);
    }
    EXPECT_EQ(standin::live_arrays(), live_before);
}

}  // namespace
