// kalvex_jacobian's entry through the stand-in host: good calls bit for bit
// the kernel's values and partials (each dk a len-by-5 matrix by columns),
// the output list filled only as far as the host has room, kalvex's
// rejections with nothing created, a stop (the stand-in's Ctrl-C) with no
// array left, and the same bits with threads.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jacobian.h"
#include "kalvex.h"
#include "standin.h"
#include "test_util.h"

namespace {

using kxtest::bits;
using kxtest::inf;
using kxtest::qnan;

// Slots in the order the host passes the ten inputs, counted from 0. P1 to P7, COUNT among them,
// index Values::scalars too, and every slot indexes Inputs::arrays. The rejection messages count
// from 1, so COUNT = 5 is "Input N (6)" and C = 9 is "Input C (10)".
enum { P1, P2, P3, P4, P5, COUNT, P7, A, B, C, INPUTS };
// Shape of each output by its place in the output list: dk has as many rows as outk, and one
// column for each of the five inputs it is differentiated by.
const std::size_t rows_of[8] = {1, 13, 7, 4, 1, 13, 7, 4};
const std::size_t cols_of[8] = {1, 1, 1, 1, 5, 5, 5, 5};

// One call's inputs as plain numbers. The count stays a double here, as a host passes it; kernel()
// takes the converted integer as its own argument.
struct Values {
    double scalars[7];  // P1 .. P5, count, P7
    std::vector<double> A, B, C;
};

// The small valid call the other cases start from. Its count of 5 equals the length of all three
// series, so a series of four elements is already too short.
Values vector1()
{
    return {{0.3, 0.6, 0.05, 0.5, 123, 5, 0.01},
            {0.8, 1.3, 0.6, 1.1, 0.9},
            {0.9, 2.0, 0.5, 1.5, 1.0},
            {0.2, -0.4, 0.7, 0.1, 0.3}};
}

// Owns the host arrays of one call and destroys them at the end of its scope, which is why it
// cannot be copied. The pointers from list() are borrowed and must not outlive it.
struct Inputs {
    std::vector<mxArray*> arrays;

    // The arrays go in by slot order; replace() and the entry's positional inputs both depend on
    // it.
    explicit Inputs(const Values& v)
    {
        for (double s : v.scalars)
            arrays.push_back(standin::scalar(s));
        arrays.push_back(standin::column(v.A));
        arrays.push_back(standin::column(v.B));
        arrays.push_back(standin::column(v.C));
    }
    ~Inputs()
    {
        for (mxArray* a : arrays)
            if (a)
                mxDestroyArray(a);
    }
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;

    // Takes ownership of a and destroys the array it replaces, so a list() taken earlier holds a
    // dangling pointer in slot k. Call it before list().
    void replace(int k, mxArray* a)
    {
        mxDestroyArray(arrays[k]);
        arrays[k] = a;
    }
    std::vector<const mxArray*> list() const { return {arrays.begin(), arrays.end()}; }
};

// The eight outputs as the host should see them: out0 .. out3, then d0 ..
// d3 by columns (element e's partial in input w at e + rows * w).
using Outputs = std::vector<std::vector<double>>;

// The expected outputs, from the kernel called directly. It runs on N and ignores
// v.scalars[COUNT], so the caller has to keep the two in step. The buffers start at 12345.0 so
// that an element the kernel leaves unwritten stands out in the comparison.
Outputs kernel(const Values& v, std::int32_t N)
{
    Outputs o(8);
    for (int k = 0; k < 8; ++k)
        o[k].assign(rows_of[k] * cols_of[k], 12345.0);
    std::vector<double> d[4];
    for (int k = 0; k < 4; ++k)
        d[k].assign(rows_of[k] * 5, 12345.0);
    const kalvex::JacobianOutputs jd = {d[0].data(), d[1].data(), d[2].data(), d[3].data()};
    const kalvex::KernelStatus s = kalvex::run_moment_jacobian(
        v.scalars[P1], v.scalars[P2], v.scalars[P3], v.scalars[P4], v.scalars[P5], N, v.scalars[P7],
        v.A.data(), v.B.data(), v.C.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data(), jd);
    EXPECT_EQ(s, kalvex::KernelStatus::complete);
    // The kernel writes the five partials of an element side by side, the host keeps columns
    // together. In d1, with 13 rows, element 2's partial in input 3 moves from 2 * 5 + 3 = 13 to 2
    // + 13 * 3 = 41.
    for (int k = 0; k < 4; ++k)
        for (std::size_t e = 0; e < rows_of[k]; ++e)
            for (std::size_t w = 0; w < 5; ++w)
                o[4 + k][e + rows_of[k] * w] = d[k][e * 5 + w];
    return o;
}

// The values of a good call's outputs, each checked for its shape.
Outputs collect(const standin::CallResult& r, int nlhs)
{
    Outputs o;
    // The host has room for one output even when none is asked for, so nlhs 0 and nlhs 1 both
    // expect one.
    const std::size_t room = nlhs < 1 ? 1 : static_cast<std::size_t>(nlhs);
    EXPECT_TRUE(r.ok) << r.id << ": " << r.message;
    EXPECT_FALSE(r.overran);
    EXPECT_EQ(r.outputs.size(), room);
    for (std::size_t k = 0; k < r.outputs.size(); ++k) {
        const mxArray* a = r.outputs[k];
        // A missing output is left out of o, so same_outputs later reports a wrong number of
        // outputs and nothing is read through a null handle.
        if (!a || !standin::is_valid(a)) {
            ADD_FAILURE() << "output " << k + 1 << " missing";
            continue;
        }
        EXPECT_TRUE(mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a)) << "output " << k + 1;
        EXPECT_EQ(standin::rows(a), rows_of[k]) << "output " << k + 1;
        EXPECT_EQ(standin::cols(a), cols_of[k]) << "output " << k + 1;
        const double* p = mxGetPr(a);
        o.emplace_back(p, p + rows_of[k] * cols_of[k]);
    }
    return o;
}

// Makes a call that has to succeed and returns copies of its outputs. The copies are taken before
// release(), and the live arrays are counted before it too: at that point the call may have added
// its outputs and nothing more.
Outputs call_entry(const Inputs& in, int nlhs = 8)
{
    const std::size_t live = standin::live_arrays();
    standin::CallResult r = standin::call(nlhs, in.list(), 4);
    Outputs o = collect(r, nlhs);
    EXPECT_EQ(standin::live_arrays(), live + r.outputs.size()) << "arrays created and not handed over";
    standin::release(r);
    return o;
}

// Bit for bit, NaN bits included: both sides are the kernel's.
::testing::AssertionResult same_outputs(const Outputs& got, const Outputs& want)
{
    // The sizes are compared first so that the loops below stay inside both lists.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " outputs, expected " << want.size();
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (got[k].size() != want[k].size())
            return ::testing::AssertionFailure() << "output " << k + 1 << " has " << got[k].size()
                                                 << " elements, expected " << want[k].size();
        // Comparing bits tells -0.0 from 0.0, which == would let pass, and accepts a NaN with the
        // same bits, which == would refuse.
        for (std::size_t j = 0; j < got[k].size(); ++j)
            if (bits(got[k][j]) != bits(want[k][j]))
                return ::testing::AssertionFailure()
                       << "output " << k + 1 << " element " << j << " is " << kxtest::hex(got[k][j])
                       << ", expected " << kxtest::hex(want[k][j]);
    }
    return ::testing::AssertionSuccess();
}

// Makes a call that has to fail with exactly this id and message. The caller's inputs are already
// in the live count, so an equal count afterwards means the entry left nothing of its own, and
// each output handle must still be null.
void expect_rejected(const std::vector<const mxArray*>& inputs, int nlhs, const std::string& id,
                     const std::string& message)
{
    const std::size_t live = standin::live_arrays();
    standin::CallResult r = standin::call(nlhs, inputs, 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.message, message);
    EXPECT_FALSE(r.overran);
    for (mxArray* a : r.outputs)
        EXPECT_EQ(a, nullptr);
    EXPECT_EQ(standin::live_arrays(), live);
    standin::release(r);
}

// Compared as part of whole messages, so it has to match the entry's text to the last character,
// full stop included.
const char* const usage =
    "Usage: [out0, out1, out2, out3, d0, d1, d2, d3] = kalvex_jacobian(P1, P2, P3, P4, P5, N, P7, A, B, C).";

TEST(JacobianEntry, OnlyAsManyHandlesAsTheHostHasRoomFor)
{
    // A negative and a zero count are good calls as well. The outputs expected for a small nlhs
    // are the first ones of the full kernel run: asking for fewer must not change their values.
    for (double count : {-2.0, 0.0, 1.0, 5.0}) {
        Values v = vector1();
        v.scalars[COUNT] = count;
        const Outputs all = kernel(v, static_cast<std::int32_t>(count));
        Inputs in(v);
        for (int nlhs = 0; nlhs <= 8; ++nlhs) {
            SCOPED_TRACE("count " + std::to_string(count) + ", nlhs " + std::to_string(nlhs));
            const Outputs got = call_entry(in, nlhs);
            EXPECT_TRUE(same_outputs(got, Outputs(all.begin(), all.begin() + (nlhs < 1 ? 1 : nlhs))));
        }
    }
}

// kalvex's rejections, message for message: only the usage line and the
// count of outputs are this entry's.
TEST(JacobianEntry, RejectsWhatKalvexRejects)
{
    struct Case {
        const char* what;
        int slot;  // input replaced, or -1
        // Called only when slot is not -1, so the row without a replacement can hold a null
        // pointer. Each case makes a new array, which Inputs then owns.
        mxArray* (*make)();
        int nlhs;
        const char* id;
        std::string message;
    };
    // Each row spoils one thing in an otherwise good call. The count -3e9 does not fit 32 bits and
    // wraps to -3000000000 + 4294967296 = 1294967296; being positive, it is then rejected for the
    // first series, A, with its 5 elements.
    const Case cases[] = {
        {"int8 P1", P1, [] { return standin::create(mxINT8_CLASS, 1, 1); }, 8, "kalvex:notRealDouble",
         "Input P1 (1) must be a real, full (not sparse) double array; it is of class int8."},
        {"complex N", COUNT, [] { return standin::create(mxDOUBLE_CLASS, 1, 1, true); }, 8,
         "kalvex:notRealDouble",
         "Input N (6) must be a real, full (not sparse) double array; it is a complex double array."},
        {"sparse C", C, [] { return standin::create(mxDOUBLE_CLASS, 5, 1, false, true, 5); }, 1,
         "kalvex:notRealDouble",
         "Input C (10) must be a real, full (not sparse) double array; it is a sparse double array."},
        {"cell P7", P7, [] { return standin::create(mxCELL_CLASS, 1, 1); }, 5, "kalvex:notRealDouble",
         "Input P7 (7) must be a real, full (not sparse) double array; it is of class cell."},
        {"empty P4", P4, [] { return standin::create(mxDOUBLE_CLASS, 0, 3); }, 8, "kalvex:emptyScalar",
         "Input P4 (4) must be a scalar (its first element is used); it is empty."},
        {"short B", B, [] { return standin::column({1, 2, 3, 4}); }, 8, "kalvex:arrayTooShort",
         "Input B (9) must be a real double array with at least N = 5 elements; it has 4."},
        {"count wrapping to a large N", COUNT, [] { return standin::scalar(-3e9); }, 6,
         "kalvex:arrayTooShort",
         "Input A (8) must be a real double array with at least N = 1294967296 elements; it has 5."},
        {"nine outputs", -1, nullptr, 9, "kalvex:tooManyOutputs",
         std::string("At most 8 outputs (out0, out1, out2, out3, d0, d1, d2, d3) can be requested; got 9. ") +
             usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Inputs in(vector1());
        if (c.slot >= 0)
            in.replace(c.slot, c.make());
        expect_rejected(in.list(), c.nlhs, c.id, c.message);
    }
    Inputs in(vector1());
    const std::vector<const mxArray*> all = in.list();
    // Prefixes of a good list, so the number of inputs is the only thing wrong with them.
    for (std::size_t n : {0u, 3u, 9u}) {
        SCOPED_TRACE(n);
        expect_rejected(std::vector<const mxArray*>(all.begin(), all.begin() + n), 8, "kalvex:wrongInputCount",
                        "Expected 10 inputs; got " + std::to_string(n) + ". " + usage);
    }
}

// Generated calls with the special values and singular factors the
// partials have to carry through.
TEST(JacobianEntry, BitForBitTheKernelOnGeneratedCases)
{
    std::mt19937_64 rng(20270103);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double special[] = {qnan, inf, -inf, 0.0, -0.0, 1.0, -1.0, 0.5, 1e300};
    auto pick = [&] { return special[rng() % (sizeof special / sizeof special[0])]; };
    int nan_partials = 0;
    for (int t = 0; t < 300; ++t) {
        Values v;
        // Typical values the scalars scatter around. The entry for the count is a placeholder,
        // overwritten below once N is drawn.
        const double centre[7] = {0.3, 0.3, 0.1, 0.5, 0.0, 0.0, 0.01};
        for (int k = 0; k < 7; ++k)
            v.scalars[k] = centre[k] + 0.2 * normal(rng);
        // A special value that lands on the count's slot is lost when the count is set below, so
        // the count is always finite.
        if (unit(rng) < 0.2)
            v.scalars[rng() % 7] = pick();
        // Comes after the special values, so in two of the five branches P2 and P3 are what the
        // branch sets, whatever was drawn before.
        switch (rng() % 5) {
        case 0: v.scalars[P2] = 1.0; v.scalars[P3] = 0.0; break;              // m1 = 1
        case 1: v.scalars[P2] = 0.1; v.scalars[P3] = 0.5 + unit(rng); break;  // m2 >= 1
        default: break;
        }
        // N runs from -2 to 10. The count gets a fraction below 0.5 pointing away from zero, so
        // that truncation gives N back: -1.3 becomes -1, where -1 + 0.3 = -0.7 would become 0 and
        // the kernel would be run on another N.
        const std::int32_t N = static_cast<std::int32_t>(rng() % 13) - 2;
        v.scalars[COUNT] = N + 0.5 * unit(rng) * (N >= 0 ? 1 : -1);
        // At least N elements, since a shorter series would be rejected, and up to two more. With
        // N at or below zero the series can be empty.
        const std::size_t len = (N > 0 ? N : 0) + rng() % 3;
        for (std::vector<double>* d : {&v.A, &v.B, &v.C})
            for (std::size_t j = 0; j < len; ++j)
                d->push_back(unit(rng) < 0.05 ? pick() : 0.5 + normal(rng));
        SCOPED_TRACE("case " + std::to_string(t));
        Inputs in(v);
        const Outputs got = call_entry(in);
        ASSERT_TRUE(same_outputs(got, kernel(v, N)));
        // Counts NaNs in the four derivative outputs; x != x holds for a NaN alone. The assertion
        // above has already made sure that got has all eight.
        for (int k = 4; k < 8; ++k)
            for (double x : got[k])
                nan_partials += x != x;
    }
    // Without a single NaN partial the cases would not have reached what this test is for, even if
    // all of them matched.
    EXPECT_GT(nan_partials, 0);
}

class JacobianEntryThreads : public ::testing::Test {
  protected:
    // Runs after a failed assertion too, so neither the thread setting nor an armed stop reaches
    // the next test.
    void TearDown() override
    {
        unsetenv("KALVEX_THREADS");
        standin::interrupt_at_poll(0);
    }
};

// A valid call of any length: the count and the three series are all set from n and have to stay
// equal. Fixed seeds give the expected and the tested call the same numbers.
Values long_call(std::size_t n)
{
    Values v = vector1();
    v.scalars[COUNT] = static_cast<double>(n);
    v.A = kxtest::series(n, 0.5, 1.5, 1);
    v.B = kxtest::series(n, 0.8, 1.2, 2);
    v.C = kxtest::series(n, -1.0, 1.0, 3);
    return v;
}

TEST_F(JacobianEntryThreads, TheSameBitsForEveryThreadCount)
{
    const Values v = long_call(1500);
    Inputs in(v);
    // One reference for all the thread settings, so they are compared with one another as well.
    const Outputs want = kernel(v, 1500);
    for (const char* threads : {"1", "6", "auto"}) {
        SCOPED_TRACE(threads);
        setenv("KALVEX_THREADS", threads, 1);
        EXPECT_TRUE(same_outputs(call_entry(in), want));
    }
}

// A stop at the first poll and later: kalvex:interrupted, no array left
// behind whatever was asked, and the next call exact.
TEST_F(JacobianEntryThreads, AStopEndsTheCallWithNoOutputs)
{
    const Values v = long_call(1200);
    Inputs in(v);
    const Outputs want = kernel(v, 1200);
    for (const char* threads : {"1", "6"}) {
        setenv("KALVEX_THREADS", threads, 1);
        // A dry run far from its stopping point finds how many polls a complete call makes. It is
        // repeated for each thread setting, as the number may depend on it.
        standin::interrupt_at_poll(1000000000);  // counts, never stops
        standin::CallResult counted = standin::call(8, in.list(), 4);
        ASSERT_TRUE(counted.ok);
        standin::release(counted);
        const long polls = standin::interrupt_polls();
        // With a single poll, polls / 2 would be 0, which arms no stop, and the calls below would
        // succeed.
        ASSERT_GE(polls, 2);
        for (const long at : {1L, polls / 2}) {
            for (const int nlhs : {1, 4, 6, 8}) {
                SCOPED_TRACE(std::string("threads ") + threads + ", poll " + std::to_string(at) + ", nlhs " +
                             std::to_string(nlhs));
                const std::size_t live = standin::live_arrays();
                standin::interrupt_at_poll(at);
                standin::CallResult r = standin::call(nlhs, in.list(), 4);
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.id, "kalvex:interrupted");
                EXPECT_FALSE(r.overran);
                for (mxArray* a : r.outputs)
                    EXPECT_EQ(a, nullptr);
                EXPECT_EQ(standin::live_arrays(), live) << "an array was left behind";
                standin::release(r);
            }
            // Disarmed first, because call_entry expects a call that completes. It shows that a
            // stopped call leaves no state that alters the next one.
            standin::interrupt_at_poll(0);
            EXPECT_TRUE(same_outputs(call_entry(in), want));
        }
    }
}

}  // namespace
