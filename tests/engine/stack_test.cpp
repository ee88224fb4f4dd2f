// Calls from threads with the smallest stack the kernel's header asks for
// (CALL_STACK_BYTES): the kernel in both evaluations, on one thread and
// with workers, the batch, and the host entry through the stand-in host,
// each giving the doubles of the same call on the main thread.
#include <pthread.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "kalvex.h"
#include "robust_calls.h"
#include "test_util.h"

namespace {

using kxrobust::Call;

// The series repeat with periods 9, 7 and 5, so they are finite, need no seed and come out the
// same on each call. At k = 10 they are 0.85, 1.2 and 0.2.
Call series_case(std::int32_t n)
{
    Call c{0.3, 0.6, 0.05, 0.5, 0.0, static_cast<double>(n), 0.01, {}, {}, {}};
    for (std::int32_t k = 0; k < n; ++k) {
        c.A.push_back(0.8 + 0.05 * (k % 9));
        c.B.push_back(0.9 + 0.1 * (k % 7));
        c.C.push_back(0.2 - 0.03 * (k % 5));
    }
    return c;
}

// What one thread computes: every form of call on the same inputs.
struct Work {
    Call call;
    int threads;
    kxtest::Outputs fast{}, direct{}, batch_first{}, batch_last{}, entry{};
    // Starts false, so a thread that never gets as far as the host entry can't pass for a success.
    bool entry_ok = false;
};

// Holds no assertions: results go into w, and the test checks them on the main thread after the
// join.
void compute(Work& w)
{
    const Call& c = w.call;
    const auto N = static_cast<std::int32_t>(c.count);
    kalvex::CallControl control;
    control.max_threads = w.threads;
    // The four output blocks are packed into one array of 25 at offsets 0, 1, 14 and 21, which
    // lets every form of call be compared element by element.
    double* const o[] = {w.fast.data(), w.fast.data() + 1, w.fast.data() + 14, w.fast.data() + 21};
    kalvex::run_moment_kernel(c.P1, c.P2, c.P3, c.P4, c.P5, N, c.P7, c.A.data(), c.B.data(), c.C.data(), o[0],
                              o[1], o[2], o[3], kalvex::PairEvaluation::fast, control);
    double* const d[] = {w.direct.data(), w.direct.data() + 1, w.direct.data() + 14, w.direct.data() + 21};
    kalvex::run_moment_kernel(c.P1, c.P2, c.P3, c.P4, c.P5, N, c.P7, c.A.data(), c.B.data(), c.C.data(), d[0],
                              d[1], d[2], d[3], kalvex::PairEvaluation::direct, control);

    constexpr int K = 6;
    const kalvex::MomentCall mc{c.P1, c.P2, c.P3, c.P4, c.P5, N, c.P7, c.A.data(), c.B.data(), c.C.data()};
    // All six calls point at the series inside w.call, which must outlive the batch.
    const std::vector<kalvex::MomentCall> calls(K, mc);
    std::vector<double> b0(K), b1(13 * K), b2(7 * K), b3(4 * K);
    kalvex::run_moment_kernel_batch(calls.data(), K, b0.data(), b1.data(), b2.data(), b3.data(), control);
    // Unpacks the first and last rows into the 25-element layout. Row 5 takes b0[5], b1[65..77],
    // b2[35..41] and b3[20..23].
    for (int row : {0, K - 1}) {
        kxtest::Outputs& out = row == 0 ? w.batch_first : w.batch_last;
        out[0] = b0[row];
        for (int e = 0; e < 13; ++e)
            out[1 + e] = b1[13 * row + e];
        for (int e = 0; e < 7; ++e)
            out[14 + e] = b2[7 * row + e];
        for (int e = 0; e < 4; ++e)
            out[21 + e] = b3[4 * row + e];
    }

    // The entry takes only the call, so w.threads has no bearing on it.
    const kxrobust::Result r = kxrobust::call_entry(c);
    w.entry_ok = r.ok;
    w.entry = r.out;
}

void* thread_body(void* p)
{
    compute(*static_cast<Work*>(p));
    return nullptr;
}

struct StackCase {
    std::int32_t N;
    int threads;
};

class SmallStack : public ::testing::TestWithParam<StackCase> {};

TEST_P(SmallStack, CallsWorkWithTheDocumentedStack)
{
    const StackCase sc = GetParam();
    // The reference runs on one thread whatever the case asks for, so the 4-thread case also
    // checks that workers don't change the doubles.
    Work on_main{series_case(sc.N), 1};
    compute(on_main);
    ASSERT_TRUE(on_main.entry_ok);

    Work small{series_case(sc.N), sc.threads};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // Must succeed, or the thread would get the default stack size and the test would show nothing
    // about the small one.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kalvex::CALL_STACK_BYTES), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, thread_body, &small), 0);
    // small lives on this function's stack while the thread writes to it, so the join has to come
    // before its results are read or it goes out of scope.
    ASSERT_EQ(pthread_join(t, nullptr), 0);
    pthread_attr_destroy(&attr);

    EXPECT_TRUE(small.entry_ok);
    // -1 means no element differs. All five forms are held to the one fast result from the main
    // thread, not each to its own counterpart.
    for (const kxtest::Outputs* o : {&small.fast, &small.direct, &small.batch_first, &small.batch_last, &small.entry})
        EXPECT_EQ(kxrobust::first_difference(*o, on_main.fast), -1);
    EXPECT_EQ(kxrobust::first_difference(on_main.direct, on_main.fast), -1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallStack,
                         ::testing::Values(StackCase{1, 1}, StackCase{5, 1}, StackCase{600, 1}, StackCase{600, 4}),
                         [](const ::testing::TestParamInfo<StackCase>& i) {
                             // Test names must be unique and use only letters, digits and
                             // underscores; the thread count tells N600_threads1 from
                             // N600_threads4.
                             return "N" + std::to_string(i.param.N) + "_threads" + std::to_string(i.param.threads);
                         });

}  // namespace
