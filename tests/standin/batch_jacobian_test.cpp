// kalvex_batch with five to eight outputs through the stand-in host: each
// dk a len x 5 x K array whose block k is row k's partials by columns, the
// same bits as the kernel's single calls; the derivative arrays not asked
// for freed; a host error while they are created, and a stop, leaving no
// array behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jacobian.h"
#include "kalvex.h"
#include "standin.h"
#include "test_util.h"

namespace {

using kxtest::bits;
using kxtest::series;

const std::size_t lens[4] = {1, 13, 7, 4};

struct BatchInputs {
    mxArray* arrays[4] = {};

    BatchInputs(mxArray* P, mxArray* A, mxArray* B, mxArray* C) : arrays{P, A, B, C} {}
    ~BatchInputs()
    {
        for (mxArray* a : arrays)
            mxDestroyArray(a);
    }
    BatchInputs(const BatchInputs&) = delete;
    BatchInputs& operator=(const BatchInputs&) = delete;
    std::vector<const mxArray*> list() const { return {arrays, arrays + 4}; }
};

mxArray* matrix(std::size_t rows, std::size_t cols, const std::vector<double>& v)
{
    mxArray* a = standin::create(mxDOUBLE_CLASS, rows, cols);
    std::memcpy(standin::data(a), v.data(), v.size() * sizeof(double));
    return a;
}

// K rows (P by columns, as a host keeps it) of counts up to n with a NaN
// parameter now and then, and per-row series A, shared B and C.
struct Batch {
    std::size_t K, n;
    std::vector<double> P, A, B, C;
};

Batch batch_of(std::size_t K, std::size_t n)
{
    Batch b{K, n, std::vector<double>(7 * K), series(n * K, 0.5, 1.5, 11), series(n, 0.8, 1.2, 12),
            series(n, -1.0, 1.0, 13)};
    const std::vector<double> u = series(K, 0.0, 1.0, 14);
    for (std::size_t k = 0; k < K; ++k) {
        const double N = k % 5 == 4 ? -1.0 : static_cast<double>(n - k % 3);
        const double row[7] = {0.3 - 0.1 * u[k], 0.2 + 0.5 * u[k], 0.05 + 0.05 * u[k], 0.5, 0.0, N,
                               k % 7 == 3 ? kxtest::qnan : 0.01};
        for (int c = 0; c < 7; ++c)
            b.P[c * K + k] = row[c];
    }
    return b;
}

BatchInputs inputs_of(const Batch& b)
{
    return BatchInputs(matrix(b.K, 7, b.P), matrix(b.n, b.K, b.A), standin::column(b.B), standin::column(b.C));
}

// Row k's eight outputs from the kernel alone, the partials by columns.
std::vector<std::vector<double>> single(const Batch& b, std::size_t k)
{
    const double* p = b.P.data();
    const std::size_t K = b.K;
    std::vector<std::vector<double>> o(8);
    for (int j = 0; j < 4; ++j) {
        o[j].assign(lens[j], 0.0);
        o[4 + j].assign(lens[j] * 5, 0.0);
    }
    std::vector<double> d[4];
    for (int j = 0; j < 4; ++j)
        d[j].assign(lens[j] * 5, 0.0);
    const kalvex::JacobianOutputs jd = {d[0].data(), d[1].data(), d[2].data(), d[3].data()};
    kalvex::run_moment_jacobian(p[k], p[K + k], p[2 * K + k], p[3 * K + k], p[4 * K + k],
                                static_cast<std::int32_t>(p[5 * K + k]), p[6 * K + k], b.A.data() + k * b.n,
                                b.B.data(), b.C.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data(), jd);
    for (int j = 0; j < 4; ++j)
        for (std::size_t e = 0; e < lens[j]; ++e)
            for (std::size_t w = 0; w < 5; ++w)
                o[4 + j][e + lens[j] * w] = d[j][e * 5 + w];
    return o;
}

class BatchJacobian : public ::testing::Test {
  protected:
    void TearDown() override
    {
        unsetenv("KALVEX_THREADS");
        standin::fail_create_after(-1);
        standin::interrupt_at_poll(0);
    }
};

TEST_F(BatchJacobian, EveryBlockIsTheSingleCallOfItsRow)
{
    const Batch b = batch_of(12, 30);
    const BatchInputs in = inputs_of(b);
    std::vector<std::vector<std::vector<double>>> want;
    for (std::size_t k = 0; k < b.K; ++k)
        want.push_back(single(b, k));
    for (const char* threads : {"1", "6"}) {
        setenv("KALVEX_THREADS", threads, 1);
        for (int nlhs = 5; nlhs <= 8; ++nlhs) {
            SCOPED_TRACE(std::string("threads ") + threads + ", nlhs " + std::to_string(nlhs));
            const std::size_t live = standin::live_arrays();
            standin::CallResult r = standin::call(nlhs, in.list(), 4);
            ASSERT_TRUE(r.ok) << r.message;
            EXPECT_FALSE(r.overran);
            ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(nlhs));
            EXPECT_EQ(standin::live_arrays(), live + nlhs) << "arrays created and not handed over";
            for (int j = 0; j < nlhs; ++j) {
                const mxArray* a = r.outputs[j];
                const std::size_t len = lens[j % 4];
                const std::size_t block = j < 4 ? len : len * 5;
                if (j >= 4) {
                    ASSERT_EQ(mxGetNumberOfDimensions(a), 3u);
                    const mwSize* d = mxGetDimensions(a);
                    EXPECT_EQ(d[0], len);
                    EXPECT_EQ(d[1], 5u);
                    EXPECT_EQ(d[2], b.K);
                }
                const double* p = mxGetPr(a);
                for (std::size_t k = 0; k < b.K; ++k)
                    for (std::size_t e = 0; e < block; ++e)
                        ASSERT_EQ(bits(p[k * block + e]), bits(want[k][j][e]))
                            << "output " << j + 1 << ", row " << k + 1 << ", element " << e;
            }
            standin::release(r);
        }
    }
}

TEST_F(BatchJacobian, NineOutputsAreRejected)
{
    const Batch b = batch_of(2, 3);
    const BatchInputs in = inputs_of(b);
    const std::size_t live = standin::live_arrays();
    standin::CallResult r = standin::call(9, in.list(), 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.id, "kalvex:tooManyOutputs");
    EXPECT_EQ(r.message.rfind("At most 8 outputs (out0, out1, out2, out3, d0, d1, d2, d3) can be requested; "
                              "got 9. Usage: [out0, out1, out2, out3, d0, d1, d2, d3] = kalvex_batch(P, A, B, C)",
                              0),
              0u)
        << r.message;
    EXPECT_EQ(standin::live_arrays(), live);
    standin::release(r);
}

// The host fails to create one of the eight arrays: its error, and every
// array made before it freed by the host.
TEST_F(BatchJacobian, AHostErrorWhileTheArraysAreMadeLeavesNothing)
{
    const Batch b = batch_of(3, 5);
    const BatchInputs in = inputs_of(b);
    for (int after = 0; after < 8; ++after) {
        SCOPED_TRACE(after);
        const std::size_t live = standin::live_arrays();
        standin::fail_create_after(after);
        standin::CallResult r = standin::call(6, in.list(), 4);
        standin::fail_create_after(-1);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.id, "standin:outOfMemory");
        EXPECT_FALSE(r.overran);
        EXPECT_EQ(standin::live_arrays(), live);
        standin::release(r);
    }
}

// A stop late in the batch, once every array exists: on one thread the
// polls come in a fixed order, so the last ones are the kernel's.
TEST_F(BatchJacobian, AStopLeavesNoArray)
{
    setenv("KALVEX_THREADS", "1", 1);
    const Batch b = batch_of(4, 1200);
    const BatchInputs in = inputs_of(b);
    for (const int nlhs : {5, 8}) {
        standin::interrupt_at_poll(1000000000);  // counts, never stops
        standin::CallResult counted = standin::call(nlhs, in.list(), 4);
        ASSERT_TRUE(counted.ok);
        standin::release(counted);
        const long polls = standin::interrupt_polls();
        ASSERT_GE(polls, 4);
        for (const long at : {polls - 1, polls}) {
            SCOPED_TRACE("nlhs " + std::to_string(nlhs) + ", poll " + std::to_string(at));
            const std::size_t live = standin::live_arrays();
            standin::interrupt_at_poll(at);
            standin::CallResult r = standin::call(nlhs, in.list(), 4);
            standin::interrupt_at_poll(0);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.id, "kalvex:interrupted");
            for (mxArray* a : r.outputs)
                EXPECT_EQ(a, nullptr);
            EXPECT_EQ(standin::live_arrays(), live) << "an array was left behind";
            standin::release(r);
        }
    }
}

}  // namespace
