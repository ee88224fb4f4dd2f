// The host entry through the stand-in host: every rejected call with its
// identifier and nothing created or written, the output list filled only as
// far as the host has room, good calls bit for bit equal to the kernel run
// directly, and the edge cases of the call form (count conversion, P5,
// scalars given as larger arrays, arrays longer than N, empty arrays with
// N <= 0, output shapes).
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kalvex.h"
#include "standin.h"
#include "test_util.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double qnan = std::numeric_limits<double>::quiet_NaN();

// The enumerators are zero-based slots in the call and serve as indices into both Values::scalars
// and Inputs::arrays. Their order therefore has to match the argument order. Scalars are the slots
// below A, data arrays are A to C, and messages from the entry count from one, so slot k is
// checked there as k + 1.
enum { P1, P2, P3, P4, P5, COUNT, P7, A, B, C, INPUTS };
const char* const names[INPUTS] = {"P1", "P2", "P3", "P4", "P5", "N", "P7", "A", "B", "C"};
// Rows of out0 to out3. They add up to 25, and their running sums 0, 1, 14 and 21 are where each
// output starts in a flat Outputs vector.
const std::size_t output_rows[4] = {1, 13, 7, 4};

using kxtest::bits;
using kxtest::same;

// Plain values of one call.
struct Values {
    double scalars[7];  // P1 .. P5, count, P7
    std::vector<double> A, B, C;
};

// The arrays hold exactly as many elements as the count, 5, so raising the count or shortening one
// array is enough to make the call invalid.
Values vector1()
{
    return {{0.3, 0.6, 0.05, 0.5, 123, 5, 0.01},
            {0.8, 1.3, 0.6, 1.1, 0.9},
            {0.9, 2.0, 0.5, 1.5, 1.0},
            {0.2, -0.4, 0.7, 0.1, 0.3}};
}

// The ten input arrays of one call; destroys them when it goes.
struct Inputs {
    // Owned handles, indexed by slot. The scalars go in first and A, B, C after them, which is
    // what lets replace() and the tests address an input by its enumerator.
    std::vector<mxArray*> arrays;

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
    // A copy would hold the same raw handles, and both destructors would destroy them.
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;

    // Puts a in slot k in place of what was there.
    void replace(int k, mxArray* a)
    {
        // The old array is destroyed at once and the new one becomes owned here, so a list() taken
        // earlier holds a dangling pointer in this slot and must be taken again.
        mxDestroyArray(arrays[k]);
        arrays[k] = a;
    }
    std::vector<const mxArray*> list() const { return {arrays.begin(), arrays.end()}; }
};

// The 25 outputs in the order out0, out1, out2, out3.
using Outputs = std::vector<double>;

// Reference result for a call. N is passed separately and v.scalars[COUNT] is ignored, so each
// test states by itself which integer the entry should have derived from the raw count.
Outputs kernel(const Values& v, std::int32_t N)
{
    // The filler is a value unlike a plausible result, so an element the kernel failed to write
    // stands out instead of passing for a zero.
    Outputs o(25, 12345.0);
    kalvex::run_moment_kernel(v.scalars[P1], v.scalars[P2], v.scalars[P3], v.scalars[P4],
                              v.scalars[P5], N, v.scalars[P7], v.A.data(), v.B.data(), v.C.data(),
                              &o[0], &o[1], &o[14], &o[21]);
    return o;
}

// Checks that a good call gave four real columns of 1, 13, 7, 4 rows in the
// slots it had room for, and returns their values.
Outputs collect(const standin::CallResult& r, int nlhs)
{
    Outputs o;
    // With nlhs = 0 the host still has room for one output, the one it would assign to ans, so the
    // list is expected to have one slot and not none.
    const std::size_t room = nlhs < 1 ? 1 : static_cast<std::size_t>(nlhs);
    EXPECT_TRUE(r.ok) << r.id << ": " << r.message;
    EXPECT_FALSE(r.overran);
    EXPECT_EQ(r.outputs.size(), room);
    for (std::size_t k = 0; k < r.outputs.size(); ++k) {
        const mxArray* a = r.outputs[k];
        // A missing or destroyed handle is reported and skipped, because the accessors below would
        // dereference it. The result then comes out short, and same_outputs() reports the size as
        // well.
        if (!a || !standin::is_valid(a)) {
            ADD_FAILURE() << "output " << k + 1 << " missing";
            continue;
        }
        EXPECT_TRUE(mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a)) << "output " << k + 1;
        EXPECT_EQ(standin::rows(a), output_rows[k]) << "output " << k + 1;
        EXPECT_EQ(standin::cols(a), 1u) << "output " << k + 1;
        const double* p = mxGetPr(a);
        o.insert(o.end(), p, p + output_rows[k]);
    }
    return o;
}

// Runs a call that is expected to succeed and returns its outputs flattened. The inputs stay owned
// by the caller, so the same Inputs can be used for several calls.
Outputs call_entry(const Inputs& in, int nlhs = 4)
{
    const std::size_t live = standin::live_arrays();
    standin::CallResult r = standin::call(nlhs, in.list(), 4);
    Outputs o = collect(r, nlhs);
    // This has to be checked before release(), while the outputs are still alive: the live count
    // may have grown by the returned arrays and by nothing else, such as a temporary the entry
    // forgot.
    EXPECT_EQ(standin::live_arrays(), live + r.outputs.size()) << "arrays created and not handed over";
    standin::release(r);
    return o;
}

::testing::AssertionResult same_outputs(const Outputs& got, const Outputs& want)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " outputs, expected " << want.size();
    // The bit patterns are printed along with the values because two different doubles can look
    // the same at the stream's default precision.
    for (std::size_t k = 0; k < got.size(); ++k)
        if (!same(got[k], want[k]))
            return ::testing::AssertionFailure() << "output element " << k << " is " << got[k] << " ("
                                                 << std::hex << bits(got[k]) << "), expected " << want[k]
                                                 << " (" << bits(want[k]) << ")";
    return ::testing::AssertionSuccess();
}

// A rejected call: the identifier, message fragments, no output handle
// written (not even past the list) and no array left behind.
void expect_rejected(const std::vector<const mxArray*>& inputs, int nlhs, const std::string& id,
                     const std::vector<std::string>& fragments)
{
    const std::size_t live = standin::live_arrays();
    standin::CallResult r = standin::call(nlhs, inputs, 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.id, id);
    for (const std::string& f : fragments)
        EXPECT_NE(r.message.find(f), std::string::npos) << "'" << f << "' not in: " << r.message;
    // The host puts the function's name in front by itself.
    EXPECT_NE(r.message.rfind("kalvex", 0), 0u) << r.message;
    // The list is checked for writes past its end as well as inside it. As no output may exist
    // after a rejection, the live count must be back at its starting value even before release().
    EXPECT_FALSE(r.overran);
    for (mxArray* a : r.outputs)
        EXPECT_EQ(a, nullptr);
    EXPECT_EQ(standin::live_arrays(), live);
    standin::release(r);
}

TEST(EntryRejects, WrongNumberOfInputsOrOutputs)
{
    Inputs in(vector1());
    std::vector<const mxArray*> all = in.list();
    for (std::size_t n : {0u, 1u, 9u}) {
        SCOPED_TRACE(n);
        std::vector<const mxArray*> fewer(all.begin(), all.begin() + n);
        expect_rejected(fewer, 4, "kalvex:wrongInputCount",
                        {"Expected 10 inputs; got " + std::to_string(n), "Usage: [out0, out1, out2, out3] = kalvex("});
    }
    // The eleventh input is a valid scalar and nlhs = 1 is acceptable, so the number of inputs is
    // the one thing left to reject.
    std::vector<const mxArray*> more = all;
    more.push_back(all[0]);
    expect_rejected(more, 1, "kalvex:wrongInputCount", {"got 11"});
    for (int nlhs : {5, 6, 100}) {
        SCOPED_TRACE(nlhs);
        expect_rejected(all, nlhs, "kalvex:tooManyOutputs", {"At most 4 outputs", "got " + std::to_string(nlhs)});
    }
    // The input count is checked first.
    expect_rejected(std::vector<const mxArray*>(all.begin(), all.begin() + 3), 5, "kalvex:wrongInputCount", {});
}

struct Kind {
    const char* what;  // completes "it is ..."
    mxClassID cls;
    bool complex, sparse;
};

// The last rows fix which property is named when several apply: a complex sparse double is
// reported as sparse, and a complex single by its class.
const Kind not_real_double[] = {
    {"of class int8", mxINT8_CLASS, false, false},       {"of class uint8", mxUINT8_CLASS, false, false},
    {"of class int16", mxINT16_CLASS, false, false},     {"of class uint16", mxUINT16_CLASS, false, false},
    {"of class int32", mxINT32_CLASS, false, false},     {"of class uint32", mxUINT32_CLASS, false, false},
    {"of class int64", mxINT64_CLASS, false, false},     {"of class uint64", mxUINT64_CLASS, false, false},
    {"of class single", mxSINGLE_CLASS, false, false},   {"of class logical", mxLOGICAL_CLASS, false, false},
    {"of class char", mxCHAR_CLASS, false, false},       {"of class cell", mxCELL_CLASS, false, false},
    {"of class struct", mxSTRUCT_CLASS, false, false},   {"of class function_handle", mxFUNCTION_CLASS, false, false},
    {"a complex double array", mxDOUBLE_CLASS, true, false},
    {"a sparse double array", mxDOUBLE_CLASS, false, true},
    {"a sparse double array", mxDOUBLE_CLASS, true, true},
    {"of class single", mxSINGLE_CLASS, true, false},
};

TEST(EntryRejects, EveryInputThatIsNotARealFullDoubleArray)
{
    // Inputs is rebuilt for each combination, so exactly one slot is bad at a time and the message
    // must name that slot.
    for (int k = 0; k < INPUTS; ++k) {
        for (const Kind& kind : not_real_double) {
            SCOPED_TRACE(std::string(names[k]) + " " + kind.what);
            Inputs in(vector1());
            // As long as the good array would be, so only the class decides.
            in.replace(k, standin::create(kind.cls, k < A ? 1 : 5, 1, kind.complex, kind.sparse, 5));
            expect_rejected(in.list(), 4, "kalvex:notRealDouble",
                            {"Input " + std::string(names[k]) + " (" + std::to_string(k + 1) + ")",
                             "must be a real, full (not sparse) double array", std::string("it is ") + kind.what});
        }
    }
}

TEST(EntryRejects, EmptyScalarInputs)
{
    // Each shape has no elements, though some have a nonzero dimension. An entry that looked at
    // one dimension alone would let 1x0 or 0x5 through and read a value that is not there.
    const std::size_t shapes[][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 5}};
    for (int k = P1; k <= P7; ++k) {
        for (const auto& s : shapes) {
            SCOPED_TRACE(std::string(names[k]) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]));
            Inputs in(vector1());
            in.replace(k, standin::create(mxDOUBLE_CLASS, s[0], s[1]));
            expect_rejected(in.list(), 1, "kalvex:emptyScalar",
                            {"Input " + std::string(names[k]) + " (" + std::to_string(k + 1) + ") must be a scalar",
                             "it is empty"});
        }
    }
}

TEST(EntryRejects, ArraysShorterThanTheCount)
{
    struct Case {
        double count;
        std::size_t lenA, lenB, lenC;
        const char* message;
    };
    // The message carries the converted count: 3.9 gives N = 3, -3e9 + 2^32 gives 1294967296, and
    // 2^32 + 6 gives 6. Where several arrays are too short, as with N = 1 and three empty ones,
    // the first in argument order is named.
    const Case cases[] = {
        {5, 4, 5, 5, "Input A (8) must be a real double array with at least N = 5 elements; it has 4."},
        {5, 5, 4, 9, "Input B (9) must be a real double array with at least N = 5 elements; it has 4."},
        {5, 5, 5, 0, "Input C (10) must be a real double array with at least N = 5 elements; it has 0."},
        {3.9, 3, 3, 2, "Input C (10) must be a real double array with at least N = 3 elements; it has 2."},
        {1, 0, 0, 0, "Input A (8) must be a real double array with at least N = 1 elements; it has 0."},
        // Counts that wrap to a large positive N.
        {-3e9, 10, 10, 10, "at least N = 1294967296 elements; it has 10."},
        {2147483647.5, 10, 10, 10, "at least N = 2147483647 elements; it has 10."},
        {4294967296.0 + 6, 5, 5, 5, "Input A (8) must be a real double array with at least N = 6 elements; it has 5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Values v = vector1();
        v.scalars[COUNT] = c.count;
        // resize() works both ways from the five base elements: a length of 4 drops the last one,
        // a length of 10 appends five ones.
        v.A.resize(c.lenA, 1.0);
        v.B.resize(c.lenB, 1.0);
        v.C.resize(c.lenC, 1.0);
        Inputs in(v);
        expect_rejected(in.list(), 4, "kalvex:arrayTooShort", {c.message});
    }
}

// A host error that arrives by longjmp (as a host that cannot unwind
// through the module delivers it) leaves no array behind.
std::jmp_buf error_jump;
// Does not return to the entry. The jump unwinds nothing by itself, so whatever the entry holds at
// this point would stay allocated.
void jump_sink(const char*, const char*) { std::longjmp(error_jump, 1); }

TEST(EntryRejects, HostErrorByLongjmpLeavesNothingBehind)
{
    // The objects with destructors in this test are built before setjmp, so the jump back into
    // this frame skips none of their constructors or destructors.
    Inputs in(vector1());
    in.replace(B, standin::create(mxINT32_CLASS, 5, 1));
    std::vector<const mxArray*> args = in.list();
    const std::size_t live = standin::live_arrays();
    mxArray* plhs[4] = {nullptr, nullptr, nullptr, nullptr};
    standin::set_error_sink(jump_sink);
    // A local changed between setjmp and longjmp has an indeterminate value afterwards unless it
    // is volatile. live needs no such care, as it is set before setjmp and not changed again.
    volatile bool jumped = false;
    // setjmp returns 0 the first time, which runs the entry, and 1 when the sink jumps back. If
    // the entry returned normally, jumped would stay false and the test would fail.
    if (setjmp(error_jump) == 0)
        mexFunction(4, plhs, INPUTS, args.data());
    else
        jumped = true;
    // The sink must be removed before this function returns, since a later error would otherwise
    // jump into a frame that no longer exists.
    standin::set_error_sink(nullptr);
    EXPECT_TRUE(jumped);
    EXPECT_EQ(standin::live_arrays(), live);
    for (mxArray* a : plhs)
        EXPECT_EQ(a, nullptr);
}

TEST(EntryOutputs, OnlyAsManyHandlesAsTheHostHasRoomFor)
{
    for (double count : {-2.0, 0.0, 1.0, 5.0}) {
        Values v = vector1();
        v.scalars[COUNT] = count;
        const Outputs all = kernel(v, static_cast<std::int32_t>(count));
        Inputs in(v);
        for (int nlhs = 0; nlhs <= 4; ++nlhs) {
            SCOPED_TRACE("count " + std::to_string(count) + ", nlhs " + std::to_string(nlhs));
            // Outputs asked for are the leading ones of the full set.
            const Outputs got = call_entry(in, nlhs);
            // Length of the expected prefix: nlhs = 3 gives 1 + 13 + 7 = 21 values, while nlhs = 0
            // and nlhs = 1 both give the single value of out0.
            std::size_t n = 0;
            for (int k = 0; k < (nlhs < 1 ? 1 : nlhs); ++k)
                n += output_rows[k];
            EXPECT_TRUE(same_outputs(got, Outputs(all.begin(), all.begin() + n)));
        }
    }
}

// The count as the entry converts it, then passes it on unchanged; a
// positive N beyond the five elements of the arrays is rejected, and the
// message names it.
TEST(EntryCount, TruncatedTowardZeroAndWrappedTo32Bits)
{
    for (const kxtest::CountCase& c : kxtest::count_cases) {
        SCOPED_TRACE(c.raw);
        Values v = vector1();
        v.scalars[COUNT] = c.raw;
        Inputs in(v);
        if (c.N > static_cast<std::int32_t>(v.A.size()))
            expect_rejected(in.list(), 4, "kalvex:arrayTooShort", {"at least N = " + std::to_string(c.N) + " "});
        else
            EXPECT_TRUE(same_outputs(call_entry(in), kernel(v, c.N)));
    }
    // N = -3 reads no observation, and out0 keeps P7^3 N^3.
    Values v = vector1();
    // -3.9 truncates toward zero to -3; rounding down would give -4 and a different out0.
    v.scalars[COUNT] = -3.9;
    v.A.clear();
    v.B.clear();
    v.C.clear();
    Inputs in(v);
    const Outputs o = call_entry(in);
    ASSERT_EQ(o.size(), 25u);
    // Exact equality is intended. The cube of -3 is exactly -27, so rounding comes from the
    // products with 0.01, and their order here matters.
    EXPECT_EQ(o[0], 0.01 * 0.01 * 0.01 * (-3.0 * -3.0 * -3.0));
    for (std::size_t k = 1; k < o.size(); ++k)
        EXPECT_EQ(o[k], 0.0) << k;
}

TEST(EntryInputs, OnlyWhatTheKernelReadsCounts)
{
    const Values base = vector1();
    Inputs base_in(base);
    const Outputs want = call_entry(base_in);
    // Ties the baseline to the kernel first, so that a variant equal to want is also equal to the
    // kernel's result.
    ASSERT_TRUE(same_outputs(want, kernel(base, 5)));

    struct Variant {
        const char* what;
        int slot;
        std::size_t rows, cols;
        std::vector<double> data;
    };
    // Data is listed in memory order, which is column by column. Elements past the first of a
    // scalar, or past N = 5 of an array, are odd values such as NaN, so reading one would be
    // likely to change the outputs.
    const Variant variants[] = {
        {"P5 NaN", P5, 1, 1, {qnan}},
        {"P5 -inf", P5, 1, 1, {-inf}},
        {"P5 0", P5, 1, 1, {0.0}},
        {"P1 as a 2x2 matrix", P1, 2, 2, {0.3, 7, 8, qnan}},
        {"N as a row", COUNT, 1, 3, {5, 1, 2}},
        {"P7 as a column", P7, 2, 1, {0.01, inf}},
        {"P4 as a row", P4, 1, 3, {0.5, 0.5, 0.5}},
        {"A longer than N", A, 7, 1, {0.8, 1.3, 0.6, 1.1, 0.9, qnan, -4}},
        {"B as a 2x3 matrix", B, 2, 3, {0.9, 2.0, 0.5, 1.5, 1.0, 0.0}},
        {"C as a row", C, 1, 5, {0.2, -0.4, 0.7, 0.1, 0.3}},
    };
    for (const Variant& var : variants) {
        SCOPED_TRACE(var.what);
        Inputs in(base);
        mxArray* a = standin::create(mxDOUBLE_CLASS, var.rows, var.cols);
        // The copy trusts the table: data must have exactly rows * cols elements, or it would run
        // past the new array or leave part of it unset.
        std::memcpy(standin::data(a), var.data.data(), var.data.size() * sizeof(double));
        in.replace(var.slot, a);
        EXPECT_TRUE(same_outputs(call_entry(in), want));
    }
}

TEST(EntryInputs, EmptyArraysWithANonPositiveCount)
{
    for (double count : {0.0, 0.7, -0.7, -1.0, -2.0, -1e6, qnan}) {
        SCOPED_TRACE(count);
        Values v = vector1();
        v.scalars[COUNT] = count;
        // NaN is mapped to 0 by hand because converting it to an integer is undefined in C++. The
        // kernel runs here with the five elements still present and the entry below with none, so
        // the two agree only if the data has no influence.
        const Outputs want = kernel(v, static_cast<std::int32_t>(std::isnan(count) ? 0 : count));
        v.A.clear();
        v.B.clear();
        v.C.clear();
        Inputs in(v);
        // Also as 0x0 arrays without any storage.
        in.replace(A, standin::create(mxDOUBLE_CLASS, 0, 0));
        EXPECT_TRUE(same_outputs(call_entry(in), want));
    }
}

TEST(EntryInputs, InputsAreNotWritten)
{
    Values v = vector1();
    // A NaN among the data checks that the entry does not replace or normalise special values in
    // the caller's own array.
    v.A[2] = qnan;
    Inputs in(v);
    call_entry(in);
    for (int k = 0; k < 7; ++k)
        EXPECT_TRUE(same(static_cast<double*>(standin::data(in.arrays[k]))[0], v.scalars[k])) << names[k];
    for (int k = A; k <= C; ++k) {
        const std::vector<double>& d = k == A ? v.A : k == B ? v.B : v.C;
        const double* p = static_cast<const double*>(standin::data(in.arrays[k]));
        for (std::size_t j = 0; j < d.size(); ++j)
            EXPECT_TRUE(same(p[j], d[j])) << names[k] << j;
    }
}

// Generated calls, with the special values the kernel has to carry: the
// entry must hand the kernel exactly the values and count it was given.
TEST(EntryGoodCalls, BitForBitTheKernelOnGeneratedCases)
{
    // The seed fixes the generator's sequence, but the standard leaves the algorithms of the
    // distributions open, so another standard library may produce different cases.
    std::mt19937_64 rng(20260101);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double special[] = {qnan, inf, -inf, 0.0, -0.0, 1.0, -1.0, 0.5, 1e300, 5e-324};
    auto pick = [&] { return special[rng() % (sizeof special / sizeof special[0])]; };
    int nonfinite_out0 = 0;
    for (int t = 0; t < 500; ++t) {
        Values v;
        const double centre[7] = {0.3, 0.3, 0.1, 0.5, 0.0, 0.0, 0.01};
        for (int k = 0; k < 7; ++k)
            v.scalars[k] = centre[k] + 0.2 * normal(rng);
        // A special value that lands in the count is overwritten by the second switch below, and
        // one in P2 or P3 may be by the first, so fewer than 30 percent of the cases keep it.
        if (unit(rng) < 0.3)
            v.scalars[rng() % 7] = pick();
        switch (rng() % 5) {
        case 0: v.scalars[P2] = 1.0; v.scalars[P3] = 0.0; break;   // m1 = 1
        case 1: v.scalars[P2] = 0.1; v.scalars[P3] = 0.5 + unit(rng); break;  // m2 >= 1
        default: break;
        }
        // N is chosen first and a raw count that must convert to it is built afterwards, so the
        // expected integer never depends on a conversion made in this test.
        std::int32_t N = static_cast<std::int32_t>(rng() % 13);
        switch (rng() % 6) {
        // N runs from -19 to 0 here, and subtracting one half leaves the truncated value alone:
        // -4.5 gives -4 and -0.5 gives 0.
        case 0: N = -static_cast<std::int32_t>(rng() % 20); v.scalars[COUNT] = N - 0.5; break;
        // 2^32 + N is exact in a double and wraps back to N, so 4294967303 stands for N = 7.
        case 1: v.scalars[COUNT] = 4294967296.0 + N; break;
        // The added fraction stays below 0.99, so truncation always gives N back, where rounding
        // to nearest would often give N + 1.
        default: v.scalars[COUNT] = N + 0.99 * unit(rng); break;
        }
        // Up to three elements more than N are supplied and must be ignored. The test on N keeps a
        // negative count from turning into a huge unsigned length.
        const std::size_t len = (N > 0 ? N : 0) + rng() % 4;
        for (std::vector<double>* d : {&v.A, &v.B, &v.C})
            for (std::size_t j = 0; j < len; ++j)
                d->push_back(unit(rng) < 0.08 ? pick() : 0.5 + normal(rng));
        SCOPED_TRACE("case " + std::to_string(t));
        Inputs in(v);
        const Outputs got = call_entry(in);
        ASSERT_TRUE(same_outputs(got, kernel(v, N)));
        nonfinite_out0 += !std::isfinite(got[0]);
    }
    // The batch exercises both finite and non-finite results.
    EXPECT_GT(nonfinite_out0, 50);
    // Together the two bounds require between 51 and 449 of the 500 cases to have an infinite or
    // NaN out0, so a change to the generator that makes the batch one-sided fails here.
    EXPECT_LT(nonfinite_out0, 450);
}

}  // namespace
