// The host entry and the caller's floating-point environment: the count is
// truncated toward zero in every rounding mode, the caller's control state
// (rounding mode, exception masks, and on x86 the rest of MXCSR and the x87
// control word) is the same after the call as before, and a caller with
// traps enabled gets the same outputs as with traps masked, its traps still
// enabled afterwards. Built as its own program and discovered test by test,
// so a trap that does fire ends only the test that raised it.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robust_calls.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define KALVEX_X86 1
#endif

namespace {

using kxrobust::Call;
using kxrobust::call_entry;
using kxrobust::first_difference;
using kxrobust::run_kernel;

const double inf = std::numeric_limits<double>::infinity();
const double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr int traps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

struct Mode {
    int id;
    const char* name;
};
const Mode modes[] = {
    {FE_TONEAREST, "ToNearest"}, {FE_UPWARD, "Upward"}, {FE_DOWNWARD, "Downward"}, {FE_TOWARDZERO, "TowardZero"}};

// Everything of the thread's floating-point state that is not a sticky flag.
struct ControlState {
    int rounding;
    int enabled_traps;
    unsigned mxcsr_control;  // MXCSR without its six flag bits
    unsigned short x87_control;

    bool operator==(const ControlState& o) const
    {
        return rounding == o.rounding && enabled_traps == o.enabled_traps && mxcsr_control == o.mxcsr_control &&
               x87_control == o.x87_control;
    }
};

ControlState control_state()
{
    ControlState s{std::fegetround(), fegetexcept(), 0, 0};
#ifdef KALVEX_X86
    s.mxcsr_control = _mm_getcsr() & ~0x3fu;
    __asm__ volatile("fnstcw %0" : "=m"(s.x87_control));
#endif
    return s;
}

std::ostream& operator<<(std::ostream& os, const ControlState& s)
{
    return os << "{rounding " << s.rounding << ", traps " << s.enabled_traps << ", mxcsr " << std::hex
              << s.mxcsr_control << ", x87 " << s.x87_control << std::dec << "}";
}

// Reference case 1 with another count and arrays of a given length.
Call case_with(double count, std::size_t len)
{
    Call c{0.3, 0.6, 0.05, 0.5, 123.0, count, 0.01, {}, {}, {}};
    for (std::size_t k = 0; k < len; ++k) {
        c.A.push_back(0.8 + 0.05 * static_cast<double>(k % 9));
        c.B.push_back(0.9 + 0.1 * static_cast<double>(k % 7));
        c.C.push_back(0.2 - 0.03 * static_cast<double>(k % 5));
    }
    return c;
}

// Sets a rounding mode for one test and puts round-to-nearest back after.
class RoundingMode : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override { ASSERT_EQ(std::fesetround(GetParam().id), 0); }
    void TearDown() override { std::fesetround(FE_TONEAREST); }
};

using kxtest::CountCase;
using kxtest::count_cases;

TEST_P(RoundingMode, CountIsTruncatedTowardZero)
{
    for (const CountCase& cc : count_cases) {
        SCOPED_TRACE("count " + std::to_string(cc.raw));
        // Arrays of exactly N elements: a count one larger is rejected as too
        // short, one smaller gives other outputs. Positive counts beyond
        // what arrays here hold are rejected, and the message says N.
        const std::size_t len = cc.N > 0 && cc.N < 1000 ? static_cast<std::size_t>(cc.N) : 0;
        const Call c = case_with(cc.raw, len);
        const kxrobust::Result r = call_entry(c);
        if (cc.N > 0 && len == 0) {
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.id, "kalvex:arrayTooShort");
            EXPECT_NE(r.message.find("N = " + std::to_string(cc.N) + " "), std::string::npos) << r.message;
            continue;
        }
        ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
        EXPECT_EQ(first_difference(r.out, run_kernel(c, static_cast<std::int32_t>(cc.N))), -1);
    }
}

// The outputs above tell counts apart: each N gives other outputs than N + 1.
TEST(CountCases, OutputsDependOnTheCount)
{
    for (const CountCase& cc : count_cases) {
        if (cc.N > 0)
            continue;
        const Call c = case_with(cc.raw, 0);
        const auto N = static_cast<std::int32_t>(cc.N);
        EXPECT_NE(first_difference(run_kernel(c, N), run_kernel(c, N + 1 > 0 ? N - 1 : N + 1)), -1)
            << "count " << cc.raw;
    }
}

TEST_P(RoundingMode, ControlStateIsGivenBack)
{
    const Call calls[] = {
        case_with(5, 5),                                     // ordinary
        case_with(40, 40),                                   // longer
        case_with(qnan, 0),                                  // NaN count
        {0.3, 0.5, 0.25, 1.0, 0.0, 6, 0.01, std::vector<double>(6, 0.7), std::vector<double>(6, 1.0),
         std::vector<double>(6, 0.1)},                       // m1 = 1: divisions by zero
        case_with(7, 3),                                     // rejected: arrays too short
    };
    for (const Call& c : calls) {
        const ControlState before = control_state();
        call_entry(c);
        EXPECT_EQ(control_state(), before) << "count " << c.count;
    }
}

TEST_P(RoundingMode, CallerFlagsSurviveTheCall)
{
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_UNDERFLOW | FE_INEXACT);
    call_entry(case_with(5, 5));
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT) & (FE_UNDERFLOW | FE_INEXACT), FE_UNDERFLOW | FE_INEXACT);
    std::feclearexcept(FE_ALL_EXCEPT);
}

INSTANTIATE_TEST_SUITE_P(AllModes, RoundingMode, ::testing::ValuesIn(modes),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

#ifdef KALVEX_X86
// A caller's unusual control bits (flush-to-zero, denormals-are-zero, x87
// single precision) are its own business: the call gives them back as found.
TEST(ControlState, UnusualCallerBitsAreGivenBack)
{
    const unsigned mxcsr = _mm_getcsr();
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    _mm_setcsr(mxcsr | 0x8040u);  // FTZ and DAZ
    const unsigned short single_precision = static_cast<unsigned short>(cw & ~0x0300u);
    __asm__ volatile("fldcw %0" : : "m"(single_precision));

    const ControlState before = control_state();
    call_entry(case_with(5, 5));
    call_entry(case_with(5, 2));
    const ControlState after = control_state();

    _mm_setcsr(mxcsr);
    __asm__ volatile("fldcw %0" : : "m"(cw));
    EXPECT_EQ(after, before);
}
#endif

// --- flush to zero -----------------------------------------------------------

// The thread's flush-to-zero controls, read and written whole: MXCSR on x86,
// FPCR on aarch64.
#if defined(KALVEX_X86)
using FlushReg = unsigned;
FlushReg flush_reg() { return _mm_getcsr(); }
void set_flush_reg(FlushReg v) { _mm_setcsr(v); }
// FTZ, DAZ, both: MXCSR 0x9f80, 0x1fc0 and 0x9fc0 on a default thread.
const FlushReg flush_settings[] = {0x8000u, 0x0040u, 0x8040u};
#define KALVEX_FLUSH_TESTS 1
#elif defined(__aarch64__)
using FlushReg = std::uint64_t;
FlushReg flush_reg()
{
    std::uint64_t v;
    __asm__ volatile("mrs %0, fpcr" : "=r"(v));
    return v;
}
void set_flush_reg(FlushReg v) { __asm__ volatile("msr fpcr, %0" : : "r"(v)); }
// FZ, FIZ (where the processor has it), both.
const FlushReg flush_settings[] = {FlushReg{1} << 24, 1u, (FlushReg{1} << 24) | 1u};
#define KALVEX_FLUSH_TESTS 1
#endif

#ifdef KALVEX_FLUSH_TESTS
// Subnormal data: every element, or one in seven among ordinary values.
Call subnormal_case(std::size_t n, bool all)
{
    Call c = case_with(static_cast<double>(n), n);
    const double tiny = std::numeric_limits<double>::denorm_min();
    for (std::size_t k = 0; k < n; ++k) {
        if (!all && k % 7 != 3)
            continue;
        c.A[k] = tiny * static_cast<double>(1 + 37 * k % 4000);
        c.B[k] = 0x1p-1030 * static_cast<double>(1 + k % 11);
        c.C[k] = -tiny * static_cast<double>(1 + k % 5);
    }
    return c;
}

struct FlushCase {
    const char* name;
    Call call;
    const char* threads;  // KALVEX_THREADS for the call
    int show_fault;       // unguarded doubles differ: 2 for every setting, 1 for some, 0 not checked
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }

class FlushToZeroCaller : public ::testing::TestWithParam<FlushCase> {
protected:
    void TearDown() override { unsetenv("KALVEX_THREADS"); }
};

// A caller with flush-to-zero or denormals-are-zero set gets the doubles of
// a caller in the default state, from one thread or several, and its own
// control register back bit for bit.
TEST_P(FlushToZeroCaller, SameOutputsAsDefaultStateAndStateGivenBack)
{
    const FlushCase& fc = GetParam();
    setenv("KALVEX_THREADS", fc.threads, 1);
    const kxrobust::Result plain = call_entry(fc.call);
    ASSERT_TRUE(plain.ok) << plain.id << ": " << plain.message;
    if (fc.show_fault)
        EXPECT_EQ(first_difference(plain.out, run_kernel(fc.call)), -1);

    const FlushReg own = flush_reg();
    int faulty_settings = 0;
    for (FlushReg bits : flush_settings) {
        set_flush_reg(own | bits);
        const FlushReg caller = flush_reg();
        if ((caller & bits) != bits) {  // FIZ needs the alternate behaviour
            set_flush_reg(own);
            continue;
        }
        // Without the entry's guard the data does give other doubles.
        const kxtest::Outputs unguarded = fc.show_fault ? run_kernel(fc.call) : kxtest::Outputs{};
        const kxrobust::Result flushed = call_entry(fc.call);
        const FlushReg after = flush_reg();
        set_flush_reg(own);
        SCOPED_TRACE(::testing::Message() << "control register 0x" << std::hex << caller);
        const bool differs = fc.show_fault && first_difference(unguarded, plain.out) != -1;
        faulty_settings += differs;
        if (fc.show_fault == 2)
            EXPECT_TRUE(differs);
        ASSERT_TRUE(flushed.ok) << flushed.id << ": " << flushed.message;
        EXPECT_EQ(first_difference(flushed.out, plain.out), -1);
        EXPECT_EQ(after, caller);
    }
    if (fc.show_fault)
        EXPECT_GT(faulty_settings, 0);
}

// kx_pow keeps its own doubles under flush-to-zero, so sparse subnormals
// among ordinary values no longer show the fault without the entry's guard;
// data that is subnormal throughout still does.
INSTANTIATE_TEST_SUITE_P(Data, FlushToZeroCaller,
                         ::testing::Values(FlushCase{"AllSubnormal", subnormal_case(40, true), "1", 2},
                                           FlushCase{"Sparse1000", subnormal_case(1000, false), "1", 0},
                                           FlushCase{"Sparse1000Threads", subnormal_case(1000, false), "4", 0},
                                           FlushCase{"Sparse3000Threads", subnormal_case(3000, false), "4", 0}),
                         [](const ::testing::TestParamInfo<FlushCase>& i) { return std::string(i.param.name); });

// A rejected call gives the flush bits back as well.
TEST(FlushToZeroCallerRejected, StateGivenBack)
{
    const FlushReg own = flush_reg();
    for (FlushReg bits : flush_settings) {
        set_flush_reg(own | bits);
        const FlushReg caller = flush_reg();
        const kxrobust::Result r = call_entry(case_with(7, 3));
        const FlushReg after = flush_reg();
        set_flush_reg(own);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(after, caller);
    }
}
#endif

// --- traps ------------------------------------------------------------------

struct TrapCase {
    const char* name;
    Call call;
    int raises;  // flags the kernel raises on it with traps masked (0: none needed)
};

// Names, not byte dumps, in test listings.
void PrintTo(const TrapCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

std::vector<double> filled(std::size_t n, double v) { return std::vector<double>(n, v); }

std::vector<TrapCase> trap_cases()
{
    const Call ordinary = case_with(6, 6);
    std::vector<TrapCase> v;
    v.push_back({"NanCount", case_with(qnan, 0), 0});
    v.push_back({"InfiniteCount", case_with(-inf, 0), 0});
    v.push_back({"CountBeyond2p63", case_with(0x1p64, 0), 0});
    v.push_back({"M1IsOne", {0.3, 0.5, 0.25, 1.0, 0.0, 6, 0.01, ordinary.A, ordinary.B, ordinary.C}, FE_DIVBYZERO});
    v.push_back({"M2IsOne", {0.3, -0.125, 0.5, 0.5, 0.0, 6, 0.01, ordinary.A, ordinary.B, ordinary.C}, FE_DIVBYZERO});
    v.push_back({"M1EqualsM2", {0.3, -0.0625, 0.25, 0.5, 0.0, 6, 0.01, ordinary.A, ordinary.B, ordinary.C},
                 FE_DIVBYZERO});
    Call zeros = ordinary;
    zeros.A = filled(6, 0.0);
    v.push_back({"ZeroData", zeros, FE_INVALID | FE_DIVBYZERO});
    Call negative = ordinary;
    negative.A = filled(6, -1.5);
    v.push_back({"NegativeData", negative, FE_INVALID});
    Call huge = ordinary;
    huge.A = filled(6, 1e300);
    v.push_back({"HugeData", huge, FE_OVERFLOW});
    Call nan_param = ordinary;
    nan_param.P2 = qnan;
    v.push_back({"NanParameter", nan_param, 0});
    Call inf_param = ordinary;
    inf_param.P3 = inf;
    v.push_back({"InfiniteParameter", inf_param, FE_INVALID});
    return v;
}

class Traps : public ::testing::TestWithParam<std::tuple<TrapCase, Mode>> {
protected:
    void SetUp() override { ASSERT_EQ(std::fesetround(std::get<1>(GetParam()).id), 0); }
    void TearDown() override
    {
        fedisableexcept(FE_ALL_EXCEPT);
        std::fesetround(FE_TONEAREST);
    }
};

TEST_P(Traps, SameOutputsAsMaskedAndTrapsStayEnabled)
{
    const TrapCase& tc = std::get<0>(GetParam());
    // The data does raise what the case claims, so the trapping call below
    // really would have trapped without the entry's guard.
    std::feclearexcept(FE_ALL_EXCEPT);
    run_kernel(tc.call);
    if (tc.raises)
        EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT) & tc.raises, tc.raises);

    const kxrobust::Result masked = call_entry(tc.call);
    ASSERT_TRUE(masked.ok) << masked.id << ": " << masked.message;
    const kxrobust::Result trapping = call_entry(tc.call, traps);
    EXPECT_EQ(trapping.traps_after, traps);
    ASSERT_TRUE(trapping.ok) << trapping.id << ": " << trapping.message;
    EXPECT_EQ(first_difference(trapping.out, masked.out), -1);
}

INSTANTIATE_TEST_SUITE_P(
    AllModes, Traps, ::testing::Combine(::testing::ValuesIn(trap_cases()), ::testing::ValuesIn(modes)),
    [](const ::testing::TestParamInfo<std::tuple<TrapCase, Mode>>& i) {
        return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
    });

// A rejected call raises its host error only after giving the caller's
// environment back, traps included.
TEST(TrapsOnRejectedCalls, TrapsAreEnabledAgainAfterTheError)
{
    const Call rejected[] = {case_with(7, 3), case_with(-3e9, 1), case_with(0x1p31 - 1, 0)};
    for (const Call& c : rejected) {
        const kxrobust::Result r = call_entry(c, traps);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.id, "kalvex:arrayTooShort");
        EXPECT_EQ(r.traps_after, traps);
    }

    // Wrong class and wrong input count, built by hand.
    std::vector<mxArray*> inputs;
    for (int k = 0; k < 10; ++k)
        inputs.push_back(standin::scalar(1.0));
    mxDestroyArray(inputs[3]);
    inputs[3] = standin::create(mxINT32_CLASS, 1, 1);
    const std::vector<const mxArray*> ten(inputs.begin(), inputs.end());
    const std::vector<const mxArray*> nine(inputs.begin(), inputs.begin() + 9);
    for (const auto* args : {&ten, &nine}) {
        feenableexcept(traps);
        standin::CallResult r = standin::call(1, *args);
        const int after = fegetexcept();
        fedisableexcept(FE_ALL_EXCEPT);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.id, args == &ten ? "kalvex:notRealDouble" : "kalvex:wrongInputCount");
        EXPECT_EQ(after, traps);
        standin::release(r);
    }
    for (mxArray* a : inputs)
        mxDestroyArray(a);
}

}  // namespace

namespace {

// A host that cannot create an output raises its own error from inside
// mxCreateDoubleMatrix, which leaves the entry at once: the caller's
// environment must already be back, and the host frees what was created.
TEST(HostErrorWhileCreatingOutputs, CallerEnvironmentIsBack)
{
    std::vector<mxArray*> inputs;
    for (double v : {0.3, 0.6, 0.05, 0.5, 0.0, 2.0, 0.01})
        inputs.push_back(standin::scalar(v));
    for (int k = 0; k < 3; ++k)
        inputs.push_back(standin::column({0.8, 1.3}));
    const std::vector<const mxArray*> args(inputs.begin(), inputs.end());
    const std::size_t live = standin::live_arrays();
    for (int failing = 0; failing < 4; ++failing) {
        ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
        feenableexcept(traps);
        const ControlState before = control_state();
        standin::fail_create_after(failing);
        standin::CallResult r = standin::call(4, args);
        const ControlState after = control_state();
        fedisableexcept(FE_ALL_EXCEPT);
        std::fesetround(FE_TONEAREST);
        standin::fail_create_after(-1);
        EXPECT_FALSE(r.ok) << "output " << failing + 1;
        EXPECT_EQ(r.id, "standin:outOfMemory");
        EXPECT_EQ(after, before) << "output " << failing + 1;
        for (mxArray* o : r.outputs)
            EXPECT_EQ(o, nullptr);
        EXPECT_EQ(standin::live_arrays(), live);
        standin::release(r);
    }
    for (mxArray* a : inputs)
        mxDestroyArray(a);
}

}  // namespace
