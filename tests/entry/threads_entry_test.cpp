// Threaded calls through the entry and the stand-in host: KALVEX_THREADS
// read at each call, and a stop requested at the first, a middle or the
// last poll ends the call with kalvex:interrupted, frees every array, and
// the next call is exact. (This program links the shipped kernel; the
// kernel-level thread tests are in threads_test.cpp.)
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "kalvex.h"
#include "standin.h"
#include "test_util.h"
#include "thread_cases.h"

namespace {

using kxtest::Inputs;
using kxtest::Outputs;
using kxthreads::cases;
using kxthreads::identical;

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
class EntryThreads : public ::testing::Test {
protected:
    void set_threads(const char* value) { setenv("KALVEX_THREADS", value, 1); }
    void TearDown() override
    {
        unsetenv("KALVEX_THREADS");
        standin::interrupt_at_poll(0);
        std::fesetround(FE_TONEAREST);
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
