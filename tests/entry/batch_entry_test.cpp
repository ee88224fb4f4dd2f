// kalvex_batch's entry through the stand-in host: every column the single
// call's bits whatever the series' layout and the thread limit, arrays of
// more than two dimensions rejected by their size, a Ctrl-C answered in
// every phase (checks included, before any output exists), and no memory
// for the rows' counts reported as kalvex:outOfMemory, each leaving nothing
// behind.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "count.h"
#include "failing_new.h"
#include "kalvex.h"
#include "standin.h"
#include "stop_poll.h"
#include "test_util.h"

namespace {

using kxtest::bits;
using kxtest::same;
using kxtest::series;

const double qnan = std::numeric_limits<double>::quiet_NaN();
const std::size_t output_rows[4] = {1, 13, 7, 4};

// A batch's four inputs, destroyed with it.
struct BatchInputs {
    mxArray* arrays[4] = {};

    BatchInputs(mxArray* P, mxArray* A, mxArray* B, mxArray* C) : arrays{P, A, B, C} {}
    ~BatchInputs()
    {
        for (mxArray* a : arrays)
            if (a)
                mxDestroyArray(a);
    }
    BatchInputs(const BatchInputs&) = delete;
    BatchInputs& operator=(const BatchInputs&) = delete;
    std::vector<const mxArray*> list() const { return {arrays, arrays + 4}; }
};

mxArray* matrix(std::size_t rows, std::size_t cols, const std::vector<double>& v)
{
    mxArray* a = standin::create(mxDOUBLE_CLASS, rows, cols);
    if (!v.empty())
        std::memcpy(standin::data(a), v.data(), v.size() * sizeof(double));
    return a;
}

// K rows of P (stored by columns, as a host stores it) with mixed counts up
// to n (N <= 0, fractional and NaN among them).
std::vector<double> rows_of(std::size_t K, int n, std::uint64_t seed)
{
    std::vector<double> P(7 * K);
    for (std::size_t k = 0; k < K; ++k) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double u = static_cast<double>(seed >> 11) * 0x1p-53;
        double N = std::floor(u * (n + 3)) - 2 + ((seed >> 7) % 3 == 0 ? 0.5 : 0.0);
        if (k % 13 == 5)
            N = qnan;
        const double row[7] = {0.3 - 0.1 * u, 0.2 + 0.5 * u, 0.05 + 0.05 * u, 0.5, 100 * u, N, 0.01};
        for (int c = 0; c < 7; ++c)
            P[c * K + k] = row[c];
    }
    return P;
}

// The 25 outputs of each row, from the batch's four outputs.
std::vector<double> columns(const standin::CallResult& r, std::size_t K)
{
    std::vector<double> o;
    for (std::size_t k = 0; k < K; ++k)
        for (int j = 0; j < 4; ++j) {
            const double* p = mxGetPr(r.outputs[j]) + k * output_rows[j];
            o.insert(o.end(), p, p + output_rows[j]);
        }
    return o;
}

// Row k as its own call of the kernel, on the series A[k], B[k], C[k].
struct RowSeries {
    std::vector<const double*> A, B, C;
};

std::vector<double> singles(const std::vector<double>& P, std::size_t K, const RowSeries& s)
{
    std::vector<double> o;
    for (std::size_t k = 0; k < K; ++k) {
        double out[25];
        EXPECT_EQ(kalvex::run_moment_kernel(P[k], P[K + k], P[2 * K + k], P[3 * K + k], P[4 * K + k],
                                            kalvex::convert_count(P[5 * K + k]), P[6 * K + k], s.A[k], s.B[k],
                                            s.C[k], &out[0], &out[1], &out[14], &out[21]),
                  kalvex::KernelStatus::complete);
        o.insert(o.end(), out, out + 25);
    }
    return o;
}

::testing::AssertionResult same_bits(const std::vector<double>& got, const std::vector<double>& want)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " values, expected " << want.size();
    for (std::size_t k = 0; k < got.size(); ++k)
        if (!same(got[k], want[k]))
            return ::testing::AssertionFailure() << "row " << k / 25 << " output element " << k % 25 << ": "
                                                 << std::hex << bits(got[k]) << ", expected " << bits(want[k]);
    return ::testing::AssertionSuccess();
}

class BatchEntry : public ::testing::Test {
protected:
    void TearDown() override
    {
        unsetenv("KALVEX_THREADS");
        standin::interrupt_at_poll(0);
        standin::fail_create_after(-1);
        kxtest::fail_nothrow_allocation(0);
        std::fesetround(FE_TONEAREST);
    }
};

// Shared series (a column, a row, one of them shorter than others) and a
// K-column matrix with longer columns than any N, on one thread and with
// threads: each column of the outputs is the single call of its row.
TEST_F(BatchEntry, EveryColumnIsTheSingleCallOfItsRow)
{
    const std::size_t K = 300;
    const int n = 40;
    const std::vector<double> P = rows_of(K, n, 11);
    const std::vector<double> A = series(n + 2, 0.05, 2.5, 1), B = series(n, 0.1, 2.0, 2);
    const std::size_t len = n + 5;
    std::vector<double> C(len * K);
    for (std::size_t k = 0; k < K; ++k) {
        const std::vector<double> c = series(len, -1.0, 1.0, 100 + k);
        std::copy(c.begin(), c.end(), C.begin() + k * len);
    }
    RowSeries per_row;
    for (std::size_t k = 0; k < K; ++k) {
        per_row.A.push_back(A.data());
        per_row.B.push_back(B.data());
        per_row.C.push_back(C.data() + k * len);
    }
    const std::vector<double> want = singles(P, K, per_row);
    for (const char* threads : {"1", "4"}) {
        setenv("KALVEX_THREADS", threads, 1);
        const BatchInputs in(matrix(K, 7, P), matrix(A.size(), 1, A), matrix(1, B.size(), B), matrix(len, K, C));
        standin::CallResult r = standin::call(4, in.list());
        ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
        EXPECT_TRUE(same_bits(columns(r, K), want)) << "threads " << threads;
        standin::release(r);
    }
}

// P, A, B or C with more than two dimensions: kalvex:wrongShape naming the
// size, and nothing created. A trailing dimension of one is no dimension
// (a host drops it), so a 4x7x1 P is a matrix.
TEST_F(BatchEntry, ArraysOfMoreThanTwoDimensionsAreRejectedBySize)
{
    struct Case {
        int input;  // 0 P, 1 A, 2 B, 3 C
        std::vector<std::size_t> dims;
        std::string fragment;
    };
    const Case cases[] = {
        {0, {2, 7, 2}, "Input P (1) must be a matrix with 7 columns, P1 P2 P3 P4 P5 N P7, one row per call; it is 2x7x2."},
        {0, {6, 7, 1, 1, 1, 2}, "Input P (1) must be a matrix with 7 columns"},
        {1, {5, 3, 2}, "Input A (2) must be one vector that every row of P shares or a matrix with K = 6 columns, one "
                       "per row; it is 5x3x2."},
        {2, {1, 1, 2}, "Input B (3) must be one vector"},
        {3, {0, 6, 2}, "it is 0x6x2."},
        {3, {2, 1, 1, 3}, "it is 2x1x1x3."},
    };
    for (const Case& c : cases) {
        mxArray* arrays[4] = {matrix(6, 7, rows_of(6, 3, 5)), standin::column(series(8, 0.5, 1.5, 1)),
                              standin::column(series(8, 0.5, 1.5, 2)), standin::column(series(8, -1, 1, 3))};
        mxDestroyArray(arrays[c.input]);
        arrays[c.input] = standin::create_array(mxDOUBLE_CLASS, c.dims);
        const BatchInputs in(arrays[0], arrays[1], arrays[2], arrays[3]);
        const std::size_t live = standin::live_arrays();
        standin::fail_create_after(0);  // an output created would be a host error instead
        standin::CallResult r = standin::call(4, in.list());
        standin::fail_create_after(-1);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.id, "kalvex:wrongShape") << r.message;
        EXPECT_NE(r.message.find(c.fragment), std::string::npos) << r.message;
        EXPECT_EQ(standin::live_arrays(), live);
        standin::release(r);
    }

    // Trailing ones dropped: a matrix, accepted.
    const BatchInputs in(standin::create_array(mxDOUBLE_CLASS, {4, 7, 1}), standin::column({1, 2}),
                         standin::column({1, 2}), standin::column({1, 2}));
    standin::CallResult r = standin::call(1, in.list());
    EXPECT_TRUE(r.ok) << r.message;
    standin::release(r);
}

// A batch of tiny rows with the phases that pass over every row: the
// checks, the counts read, the order (with threads) and the run.
struct TinyRows {
    std::size_t K = 3 * kalvex::STOP_POLL_ROWS + 17;
    std::vector<double> P;
    BatchInputs in;
    TinyRows()
        : P(rows_of(K, 2, 3)),
          in(matrix(K, 7, P), standin::column({0.8, 1.3, 0.6}), standin::column({0.9, 2.0, 0.5}),
             standin::column({0.2, -0.4, 0.7}))
    {
    }
};

// A Ctrl-C pending when the call starts is answered in the checks, before
// the host is asked for any output.
TEST_F(BatchEntry, CtrlCInTheChecksComesBeforeAnyOutput)
{
    const TinyRows b;
    for (const char* threads : {"1", "4"}) {
        setenv("KALVEX_THREADS", threads, 1);
        const std::size_t live = standin::live_arrays();
        standin::interrupt_at_poll(1);
        standin::fail_create_after(0);
        standin::CallResult r = standin::call(4, b.in.list());
        standin::fail_create_after(-1);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.id, "kalvex:interrupted") << r.message;
        EXPECT_EQ(standin::interrupt_polls(), 1);
        EXPECT_EQ(standin_interrupt_pending(), 0) << "the interrupt was not consumed";
        EXPECT_EQ(standin::live_arrays(), live);
        standin::release(r);
    }
}

// A stop from any poll on, one thread and four: kalvex:interrupted, no
// array left, the interrupt consumed, the caller's rounding mode kept, and
// the next call exact. A whole call polls at least once every
// STOP_POLL_ROWS rows of each pass over them.
TEST_F(BatchEntry, CtrlCAtAnyPollStopsTheBatch)
{
    const TinyRows b;
    for (const char* threads : {"1", "4"}) {
        setenv("KALVEX_THREADS", threads, 1);
        standin::CallResult ref = standin::call(4, b.in.list());
        ASSERT_TRUE(ref.ok) << ref.message;
        const std::vector<double> want = columns(ref, b.K);
        standin::release(ref);
        standin::interrupt_at_poll(1000000000);  // counts, never stops
        standin::CallResult counted = standin::call(4, b.in.list());
        ASSERT_TRUE(counted.ok);
        standin::release(counted);
        const long polls = standin::interrupt_polls();
        ASSERT_GE(polls, 3 * static_cast<long>(b.K / kalvex::STOP_POLL_ROWS));

        std::vector<long> points;
        for (long at = 1; at <= 12; ++at)
            points.push_back(at);
        for (long at = 13; at < polls; at += polls / 40 + 1)
            points.push_back(at);
        if (std::strcmp(threads, "1") == 0)
            points.push_back(polls);  // on one thread the count is exact
        for (const long at : points) {
            const std::size_t live = standin::live_arrays();
            std::fesetround(FE_DOWNWARD);
            standin::interrupt_at_poll(at);
            standin::CallResult r = standin::call(2, b.in.list());
            EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
            std::fesetround(FE_TONEAREST);
            EXPECT_FALSE(r.ok) << "threads " << threads << ", poll " << at;
            EXPECT_EQ(r.id, "kalvex:interrupted") << r.message;
            EXPECT_EQ(standin_interrupt_pending(), 0);
            EXPECT_EQ(standin::live_arrays(), live) << "an array was left behind";
            standin::release(r);
        }
        standin::interrupt_at_poll(0);
        standin::CallResult next = standin::call(4, b.in.list());
        ASSERT_TRUE(next.ok) << next.message;
        EXPECT_TRUE(same_bits(columns(next, b.K), want));
        standin::release(next);
    }
}

// The module's own memory (the rows' counts) not to be had:
// kalvex:outOfMemory, the outputs freed, and the next call exact.
TEST_F(BatchEntry, NoMemoryForTheRowsIsOutOfMemory)
{
    const TinyRows b;
    standin::CallResult ref = standin::call(4, b.in.list());
    ASSERT_TRUE(ref.ok) << ref.message;
    const std::vector<double> want = columns(ref, b.K);
    standin::release(ref);

    const std::size_t live = standin::live_arrays();
    kxtest::fail_nothrow_allocation(1);
    standin::CallResult r = standin::call(4, b.in.list());
    EXPECT_EQ(kxtest::nothrow_allocations_before_failure(), 0) << "the batch asked for no memory";
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.id, "kalvex:outOfMemory") << r.message;
    EXPECT_NE(r.message.find("The " + std::to_string(b.K) + " calls of the batch need more memory"), std::string::npos)
        << r.message;
    EXPECT_EQ(standin::live_arrays(), live);
    standin::release(r);

    standin::CallResult next = standin::call(4, b.in.list());
    ASSERT_TRUE(next.ok) << next.message;
    EXPECT_TRUE(same_bits(columns(next, b.K), want));
    standin::release(next);
}

}  // namespace
