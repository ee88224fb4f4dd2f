// Differential tests of the table-driven pair passes: every lane unit this
// machine can run, against the direct walk, bit for bit, on the pair sums of
// every observation and on all 27 series sums; and the kernel's outputs with
// the default unit against the direct evaluation.
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "failing_new.h"
#include "kalvex.h"
#include "tabled_walk.h"
#include "test_util.h"
#include "steps.h"
#include "walks.h"

// An eight-lane instance of the lane groups in portable vectors, built for
// this unit's baseline instruction set: it runs the AVX-512 unit's
// algorithm (one pass over j) on machines without AVX-512.
#include "lanes.h"

namespace {

using kalvex::LaneUnit;
using kalvex::PairSums;
using kalvex::ParameterFactors;
using kalvex::SeriesSums;

using kxtest::inf;
using kxtest::qnan;
using kxtest::tiny;

typedef double Generic2 __attribute__((vector_size(2 * sizeof(double))));
typedef double Generic4 __attribute__((vector_size(4 * sizeof(double))));
typedef double Generic8 __attribute__((vector_size(8 * sizeof(double))));

// The reference arrangement of a unit of W lanes and R registers: one lane
// group after the other, however long the passes (the unit runs long ones
// side by side), into records or fold terms.
template <class V, int W, int R, class Out>
void groups_in_turn(const kalvex::PairTables& t, std::int32_t b, std::int32_t e, Out out)
{
    std::int32_t i0 = b;
    for (; e - i0 >= W; i0 += W)
        kalvex::lane_group_to<V, W, R>(t, i0, out);
    for (; i0 < e; ++i0)
        kalvex::lane_group_to<double, 1, R>(t, i0, out);
}

template <class V, int W, int R>
void records_in_turn(const kalvex::PairTables& t, std::int32_t b, std::int32_t e, PairSums* out)
{
    groups_in_turn<V, W, R>(t, b, e, kalvex::RecordOut{out, b});
}

template <class V, int W, int R>
void folds_in_turn(const kalvex::PairTables& t, std::int32_t b, std::int32_t e,
                   kalvex::FoldTerms out)
{
    groups_in_turn<V, W, R>(t, b, e, out);
}

// A unit's kernels with its pair passes in the reference arrangement.
template <class V, int W, int R>
kalvex::LaneKernels in_turn(kalvex::LaneKernels k)
{
    k.pairs = records_in_turn<V, W, R>;
    k.folds = folds_in_turn<V, W, R>;
    return k;
}

// A lane unit under test, whether this machine can run it, and its
// reference arrangement.
struct Unit {
    std::string name;
    bool available;
    kalvex::LaneKernels kernels;
    kalvex::LaneKernels in_turn;
};

void PrintTo(const Unit& u, std::ostream* os)
{
    *os << u.name;
}

kalvex::LaneKernels in_turn_of(LaneUnit p)
{
    const kalvex::LaneKernels& k = kalvex::lane_unit_kernels(p);
    switch (p) {
    case LaneUnit::sse2:
        return in_turn<Generic2, 2, KALVEX_LANE_REGISTERS>(k);
    case LaneUnit::avx2:
        return in_turn<Generic4, 4, 16>(k);
    case LaneUnit::avx512:
        return in_turn<Generic8, 8, 32>(k);
    default:
        return in_turn<double, 1, KALVEX_LANE_REGISTERS>(k);
    }
}

// The units this build ships, and two arrangements of other machines built
// for this one: eight lanes in one pass over j (the AVX-512 unit's, as with
// 32 registers) and one lane in the four passes of 32-bit x86, which has
// eight vector registers; each with its fills at its own width.
std::vector<Unit> units()
{
    std::vector<Unit> u;
    for (LaneUnit p : kalvex::all_lane_units)
        u.push_back({kalvex::lane_unit_name(p), kalvex::lane_unit_available(p),
                     kalvex::lane_unit_kernels(p), in_turn_of(p)});
    const kalvex::LaneKernels generic8 = kalvex::lane_kernels<Generic8, 8, 32>();
    const kalvex::LaneKernels quarters = kalvex::lane_kernels<double, 1, 8>();
    u.push_back({"generic8", true, generic8, in_turn<Generic8, 8, 32>(generic8)});
    u.push_back({"quarters", true, quarters, in_turn<double, 1, 8>(quarters)});
    return u;
}

struct Case {
    ParameterFactors pf;
    double P1;
    std::int32_t N;
    std::vector<double> A, B, C;
    std::string what;  // how it was made, for failure messages
};

constexpr int SERIES_FIELDS = sizeof(SeriesSums) / sizeof(double);
constexpr int PAIR_FIELDS = sizeof(PairSums) / sizeof(double);

const char* const series_names[SERIES_FIELDS] = {
    "sumA", "sumB", "sumC", "sumT15", "cumA", "cumB", "geoB", "geoBm", "geoCm",
    "geoT15", "geoT25", "geo2Cm", "geo2T25", "mixB", "mixT15", "tailU25", "tailAB", "linA",
    "crA", "crB", "crC", "crD", "crE", "crF", "crG", "crH", "crI"};
const char* const pair_names[PAIR_FIELDS] = {
    "psT15", "peT25", "pqT25", "pqE", "plT15", "plM", "plqT15", "pgR", "pvA",
    "pfE", "pzM", "prT15", "prM", "plqM", "pgs", "pzq", "psM"};

std::string describe(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (%016llx)", v, static_cast<unsigned long long>(kxtest::bits(v)));
    return buf;
}

template <class Record, int Fields>
::testing::AssertionResult same_fields(const Record& direct, const Record& fast,
                                       const char* const (&names)[Fields])
{
    double d[Fields], f[Fields];
    std::memcpy(d, &direct, sizeof d);
    std::memcpy(f, &fast, sizeof f);
    for (int k = 0; k < Fields; ++k)
        if (!kxtest::same(d[k], f[k]))
            return ::testing::AssertionFailure()
                   << names[k] << ": direct " << describe(d[k]) << ", fast " << describe(f[k]);
    return ::testing::AssertionSuccess();
}

SeriesSums walk_direct(const Case& c)
{
    SeriesSums s{};
    kalvex::walk_observations_direct(c.pf, c.P1, c.N, c.A.data(), c.B.data(), c.C.data(), s);
    return s;
}

std::vector<PairSums> direct_pair_sums(const Case& c)
{
    return kxtest::direct_pair_sums(c.pf, c.P1, c.N, c.A.data(), c.B.data(), c.C.data());
}

// Every observation's pair sums as a unit's range gives them, from tables
// the unit fills as the tabled walk fills them, in one range.
std::vector<PairSums> unit_pair_sums(const kalvex::LaneKernels& k, const Case& c)
{
    std::vector<PairSums> out(c.N > 0 ? c.N : 0);
    if (c.N <= 0)
        return out;
    std::vector<double> mem(kalvex::fast_table_bytes(c.N) / sizeof(double));
    kalvex::PairTables t{};
    t.N = c.N;
    t.P1 = c.P1;
    t.m1 = c.pf.m1;
    t.A = c.A.data();
    t.B = c.B.data();
    t.C = c.C.data();
    kalvex::lay_out_tables(t, mem.data());
    kalvex::fill_lag_tables(t, c.pf, 0, std::int64_t{c.N} + 1, k);
    kalvex::fill_later_tables(t, c.pf, 0, c.N, k);
    kalvex::fill_power_terms(t, c.pf, 0, c.N, k);
    k.pairs(t, 0, c.N, out.data());
    return out;
}

bool walk_tabled(const kalvex::LaneKernels& k, const Case& c, SeriesSums& s, int threads = 1)
{
    return kalvex::walk_observations_tabled(k, c.pf, c.P1, c.N, c.A.data(), c.B.data(),
                                            c.C.data(), s, nullptr, nullptr, threads) ==
           kalvex::WalkOutcome::done;
}

::testing::AssertionResult same_records(const std::vector<PairSums>& want,
                                        const std::vector<PairSums>& got, const std::string& what)
{
    for (std::size_t i = 0; i < want.size(); ++i) {
        const ::testing::AssertionResult r = same_fields(want[i], got[i], pair_names);
        if (!r)
            return ::testing::AssertionFailure() << what << ", observation " << i << ": "
                                                 << r.message();
    }
    return ::testing::AssertionSuccess();
}

// Runs one case through the unit and the direct walk; compares the pair sums
// of every observation and the series sums, the latter for every thread
// count given.
::testing::AssertionResult matches_direct(const Unit& u, const Case& c,
                                          const std::vector<int>& threads)
{
    const ::testing::AssertionResult r =
        same_records(direct_pair_sums(c), unit_pair_sums(u.kernels, c), c.what);
    if (!r)
        return r;
    const SeriesSums ds = walk_direct(c);
    for (const int t : threads) {
        SeriesSums fs{};
        if (!walk_tabled(u.kernels, c, fs, t))
            return ::testing::AssertionFailure() << c.what << ": the fast walk declined";
        const ::testing::AssertionResult q = same_fields(ds, fs, series_names);
        if (!q)
            return ::testing::AssertionFailure() << c.what << ", threads " << t << ": "
                                                 << q.message();
    }
    return ::testing::AssertionSuccess();
}

// Generated cases: ordinary values mixed with NaN, infinities, signed zeros,
// negative and subnormal data, and factors at their degenerate points.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    std::mt19937_64& rng() { return rng_; }

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <std::size_t K>
    double pick(const double (&v)[K]) { return v[std::uniform_int_distribution<std::size_t>(0, K - 1)(rng_)]; }

    double special()
    {
        static const double v[] = {0.0, -0.0, 1.0, -1.0, qnan, inf, -inf, tiny, -tiny,
                                   1e-300, 1e300, -1e300, -2.5, 0.5};
        return pick(v);
    }

    // A value of A, B or C: mostly positive, sometimes special.
    double datum(double p_special)
    {
        if (chance(p_special))
            return special();
        return chance(0.1) ? uniform(-3.0, 0.0) : uniform(0.05, 3.0);
    }

    // Factors as a call forms them, from P2, P3, P4.
    ParameterFactors ordinary_factors()
    {
        return kalvex::compute_parameter_factors(uniform(-0.6, 1.2), uniform(0.0, 0.3),
                                                 uniform(-1.0, 1.0));
    }

    // Factors from parameters that put m1 and m2 at their degenerate points.
    ParameterFactors special_factors(std::string& what)
    {
        struct P { double P2, P3, P4; const char* what; };
        static const P v[] = {
            {0.75, 0.25, 0.0, "m1 = 1"},          // m2 = 1.125
            {1.0, 0.0, 0.3, "m1 = m2 = 1"},
            {-1.0, 0.0, 0.7, "m2 = 1, m1 = -1"},
            {0.0, 0.0, 0.4, "m1 = m2 = 0"},
            {-0.9, 0.1, 0.5, "m1 < 0"},
            {-40.0, 1.0, 2.0, "large negative m1"},
            {1e3, 2.0, 3.0, "large m1"},
            {1.2, 0.1, 0.0, "m1 > 1"},
            {qnan, 0.1, 0.5, "P2 NaN"},
            {0.5, inf, 0.5, "P3 infinite"},
            {0.5, 0.1, -inf, "P4 -infinite"},
            {1e-200, 1e-160, 0.0, "m1, m2 tiny"},
        };
        const P& p = v[std::uniform_int_distribution<std::size_t>(0, sizeof v / sizeof v[0] - 1)(rng_)];
        what = p.what;
        return kalvex::compute_parameter_factors(p.P2, p.P3, p.P4);
    }

    // Factors that no parameters give exactly (m1 = m2 away from 0 and 1,
    // m2 = 1 with m1 free), with the pair-pass factors formed from them.
    ParameterFactors forced_factors(std::string& what)
    {
        ParameterFactors f = ordinary_factors();
        const double m = uniform(-0.9, 0.9);
        switch (std::uniform_int_distribution<int>(0, 3)(rng_)) {
        case 0: f.m1 = m; f.m2 = m; what = "m1 = m2"; break;
        case 1: f.m1 = m; f.m2 = 1.0; what = "m2 = 1"; break;
        case 2: f.m1 = 1.0; f.m2 = m * m; what = "m1 = 1, m2 < 1"; break;
        default: f.m1 = special(); f.m2 = special(); what = "special m1, m2"; break;
        }
        f.g1 = 1 - f.m1;
        f.g2 = 1 - f.m2;
        f.d12 = f.m1 - f.m2;
        f.rA = (f.m1 + 1) / f.g1;
        f.rB = (f.m1 + f.m1) / f.g1;
        f.g1sq = f.g1 * f.g1;
        return f;
    }

    // Ordinary factors with one field that the pair pass reads set to a
    // special value, the others left as they were: the fast walk must agree
    // with the direct one for any factors, consistent or not (a NaN m1 with
    // a finite g1 shows whether m1^0 stays NaN).
    ParameterFactors broken_factors(std::string& what)
    {
        ParameterFactors f = ordinary_factors();
        struct F { double ParameterFactors::*field; const char* name; };
        static const F v[] = {{&ParameterFactors::m1, "m1"},   {&ParameterFactors::m2, "m2"},
                              {&ParameterFactors::g1, "g1"},   {&ParameterFactors::g2, "g2"},
                              {&ParameterFactors::d12, "d12"}, {&ParameterFactors::rA, "rA"},
                              {&ParameterFactors::rB, "rB"},   {&ParameterFactors::g1sq, "g1sq"}};
        const F& p = v[std::uniform_int_distribution<std::size_t>(0, sizeof v / sizeof v[0] - 1)(rng_)];
        f.*p.field = special();
        what = std::string("only ") + p.name + " = " + std::to_string(f.*p.field);
        return f;
    }

    Case make(std::int32_t N, double p_special)
    {
        Case c;
        const int kind = std::uniform_int_distribution<int>(0, 3)(rng_);
        if (kind == 0) {
            c.pf = ordinary_factors();
            c.what = "ordinary factors";
        } else if (kind == 1) {
            c.pf = special_factors(c.what);
        } else if (kind == 2) {
            c.pf = forced_factors(c.what);
        } else {
            c.pf = broken_factors(c.what);
        }
        c.P1 = chance(p_special) ? special() : uniform(-1.0, 1.0);
        c.N = N;
        for (std::int32_t i = 0; i < N; ++i) {
            c.A.push_back(datum(p_special));
            c.B.push_back(datum(p_special));
            c.C.push_back(datum(p_special));
        }
        c.what += ", N = " + std::to_string(N);
        return c;
    }

private:
    std::mt19937_64 rng_;
};

// The case sets of the differential, each with the thread counts its walks
// run on.
std::vector<Case> every_count_up_to_70()
{
    // Every remainder of every lane width, and groups whose whole pass is
    // their lane-by-lane start.
    Generator g(70);
    std::vector<Case> v;
    for (std::int32_t N = 0; N <= 70; ++N)
        for (int rep = 0; rep < 3; ++rep) {
            v.push_back(g.make(N, rep == 0 ? 0.0 : 0.05));
            v.back().what += ", rep " + std::to_string(rep);
        }
    return v;
}

std::vector<Case> special_values()
{
    Generator g(20240611);
    std::vector<Case> v;
    for (int n = 0; n < 2000; ++n) {
        const std::int32_t N = std::uniform_int_distribution<int>(0, 40)(g.rng());
        v.push_back(g.make(N, g.chance(0.5) ? 0.02 : 0.3));
        v.back().what += ", case " + std::to_string(n);
    }
    return v;
}

// Many groups; lags where the powers underflow or overflow; an observation
// value on which the cheaper half-power routes must still give kx_pow's
// doubles in every rounding mode.
std::vector<Case> long_passes()
{
    Generator g(4242);
    std::vector<Case> v;
    for (const std::int32_t N : {127, 256, 301}) {
        v.push_back(g.make(N, 0.01));
        v.push_back(v.back());
        v.back().pf = kalvex::compute_parameter_factors(-1.05, 0.02, 0.1);  // alternating overflow
        v.back().what = "m1 < -1, N = " + std::to_string(N);
    }
    for (const double P2 : {0.6, 1.3}) {
        v.push_back(g.make(60, 0.0));
        v.back().pf = kalvex::compute_parameter_factors(P2, 0.05, 0.5);
        v.back().A[7] = 0x1.6ae5d36cfb9e6p+0;
        v.back().what = "half-power route boundary, P2 = " + std::to_string(P2);
    }
    return v;
}

// Sizes around the kernel's threading crossover and above, with few and
// with many special values.
std::vector<Case> threaded_sizes()
{
    Generator g(384);
    std::vector<Case> v;
    for (const std::int32_t N : {383, 1000})
        for (const double p : {0.0, 0.002})
            v.push_back(g.make(N, p));
    return v;
}

struct CaseSet {
    const char* name;
    std::vector<Case> (*make)();
    std::vector<int> threads;
};

void PrintTo(const CaseSet& c, std::ostream* os)
{
    *os << c.name;
}

const CaseSet case_sets[] = {
    {"EveryCountUpTo70", every_count_up_to_70, {1, 3}},
    {"SpecialValues", special_values, {1}},
    {"LongPasses", long_passes, {1, 4}},
    {"ThreadedSizes", threaded_sizes, {1, 2, 7, 15}},
};

struct Rounding {
    const char* name;
    int mode;
};

void PrintTo(const Rounding& r, std::ostream* os)
{
    *os << r.name;
}

const Rounding roundings[] = {{"nearest", FE_TONEAREST},
                              {"upward", FE_UPWARD},
                              {"downward", FE_DOWNWARD},
                              {"towardzero", FE_TOWARDZERO}};

// Fast equals direct, bit for bit: every lane unit and pass arrangement,
// every rounding mode, and each case set on its thread counts.
class FastEqualsDirect
    : public ::testing::TestWithParam<std::tuple<Unit, Rounding, CaseSet>> {
protected:
    void SetUp() override
    {
        if (!std::get<0>(GetParam()).available)
            GTEST_SKIP() << std::get<0>(GetParam()).name << " cannot run on this processor";
    }
    void TearDown() override { std::fesetround(FE_TONEAREST); }
};

TEST_P(FastEqualsDirect, EveryCaseOfTheSet)
{
    const Unit& u = std::get<0>(GetParam());
    const CaseSet& set = std::get<2>(GetParam());
    const std::vector<Case> cases = set.make();
    ASSERT_EQ(std::fesetround(std::get<1>(GetParam()).mode), 0);
    for (const Case& c : cases)
        ASSERT_TRUE(matches_direct(u, c, set.threads));
}

INSTANTIATE_TEST_SUITE_P(
    Units, FastEqualsDirect,
    ::testing::Combine(::testing::ValuesIn(units()), ::testing::ValuesIn(roundings),
                       ::testing::ValuesIn(case_sets)),
    [](const ::testing::TestParamInfo<std::tuple<Unit, Rounding, CaseSet>>& i) {
        return std::get<0>(i.param).name + "_" + std::get<1>(i.param).name + "_" +
               std::get<2>(i.param).name;
    });

class FastUnit : public ::testing::TestWithParam<Unit> {
protected:
    void SetUp() override
    {
        if (!GetParam().available)
            GTEST_SKIP() << GetParam().name << " cannot run on this processor";
    }
};

// A range the walk is given, cut again at places no lane group or piece of
// work starts: ranges may begin and end anywhere.
kalvex::LaneKernels cut_unit{};

void cut_records(const kalvex::PairTables& t, std::int32_t b, std::int32_t e, PairSums* out)
{
    std::int32_t i = b;
    for (const std::int32_t cut : {37, 1000, 1003})
        if (cut > i && cut < e) {
            cut_unit.pairs(t, i, cut, out + (i - b));
            i = cut;
        }
    cut_unit.pairs(t, i, e, out + (i - b));
}

void cut_folds(const kalvex::PairTables& t, std::int32_t b, std::int32_t e, kalvex::FoldTerms out)
{
    std::int32_t i = b;
    for (const std::int32_t cut : {37, 1000, 1003})
        if (cut > i && cut < e) {
            cut_unit.folds(t, i, cut, out);
            i = cut;
        }
    cut_unit.folds(t, i, e, out);
}

kalvex::LaneKernels cut_at_odd_places(const kalvex::LaneKernels& k)
{
    cut_unit = k;
    kalvex::LaneKernels cut = k;
    cut.pairs = cut_records;
    cut.folds = cut_folds;
    return cut;
}

// Passes beyond 4096 pairs run lane groups side by side over stretches of
// j: every observation's pair sums are those of one group at a time, in
// one range or cut anywhere, on one thread and on several.
TEST_P(FastUnit, SideBySideGroupsInLongPasses)
{
    Generator g(5000);
    Case c = g.make(0, 0.0);
    c.pf = kalvex::compute_parameter_factors(0.1, 0.5, 0.5);  // m2 >= 1
    c.P1 = 0.3;
    c.N = 5000;
    c.A = kxtest::series(c.N, 0.05, 2.5, 8);
    c.B = kxtest::series(c.N, 0.1, 2.0, 9);
    c.C = kxtest::series(c.N, -1.0, 1.0, 10);
    const Unit& u = GetParam();
    const std::vector<PairSums> want = unit_pair_sums(u.in_turn, c);
    SeriesSums want_s{};
    ASSERT_TRUE(walk_tabled(u.in_turn, c, want_s));
    ASSERT_TRUE(same_records(want, unit_pair_sums(u.kernels, c), "one range"));
    const kalvex::LaneKernels cut_kernels = cut_at_odd_places(u.kernels);
    ASSERT_TRUE(same_records(want, unit_pair_sums(cut_kernels, c), "cut ranges"));
    for (const int threads : {1, 5}) {
        SeriesSums got{};
        ASSERT_TRUE(walk_tabled(u.kernels, c, got, threads));
        EXPECT_TRUE(same_fields(want_s, got, series_names)) << "threads " << threads;
    }
    SeriesSums cut{};
    ASSERT_TRUE(walk_tabled(cut_kernels, c, cut));
    EXPECT_TRUE(same_fields(want_s, cut, series_names)) << "cut ranges";
}

INSTANTIATE_TEST_SUITE_P(Units, FastUnit, ::testing::ValuesIn(units()),
                         [](const ::testing::TestParamInfo<Unit>& i) { return i.param.name; });

// The whole kernel with its default evaluation against --direct: all 25
// outputs, from parameters as a host passes them.
TEST(FastKernel, OutputsMatchDirect)
{
    Generator g(99);
    for (int n = 0; n < 600; ++n) {
        kxtest::Inputs in;
        const double pv[] = {0.3, 0.6, 0.05, 0.5};
        in.P1 = g.chance(0.1) ? g.special() : g.uniform(-1.0, 1.0);
        in.P2 = g.chance(0.1) ? g.special() : g.uniform(-0.6, 1.2);
        in.P3 = g.chance(0.1) ? g.special() : g.uniform(0.0, 0.3);
        in.P4 = g.chance(0.1) ? g.special() : g.pick(pv) + g.uniform(-0.5, 0.5);
        in.P5 = 0.0;
        in.N = std::uniform_int_distribution<int>(-2, 45)(g.rng());
        in.P7 = g.uniform(-0.1, 0.1);
        for (std::int32_t i = 0; i < in.N; ++i) {
            in.A.push_back(g.datum(0.05));
            in.B.push_back(g.datum(0.05));
            in.C.push_back(g.datum(0.05));
        }
        const kxtest::Outputs fast = kxtest::run(in, kalvex::PairEvaluation::fast);
        const kxtest::Outputs direct = kxtest::run(in, kalvex::PairEvaluation::direct);
        for (int k = 0; k < 25; ++k)
            ASSERT_TRUE(kxtest::same(fast[k], direct[k]))
                << "case " << n << ", N = " << in.N << ", output " << k << ": fast " << fast[k]
                << ", direct " << direct[k];
    }
}

// When the tables cannot be allocated the fast walk declines without
// touching the sums, and the kernel still returns the direct outputs.
TEST(FastKernel, AllocationFailureFallsBackToDirect)
{
    Generator g(5);
    Case c = g.make(23, 0.0);
    SeriesSums s;
    std::memset(&s, 0x5a, sizeof s);
    const SeriesSums before = s;

    kxtest::fail_nothrow_allocation(1);
    const kalvex::WalkOutcome ran = kalvex::walk_observations_fast(
        c.pf, c.P1, c.N, c.A.data(), c.B.data(), c.C.data(), s);
    EXPECT_EQ(kxtest::nothrow_allocations_before_failure(), 0) << "the tables were not asked for";
    EXPECT_EQ(ran, kalvex::WalkOutcome::declined);
    EXPECT_EQ(0, std::memcmp(&before, &s, sizeof s));

    const kxtest::Inputs in{0.3, 0.6, 0.05, 0.5, 0.0, 23, 0.01, c.A, c.B, c.C};
    const kxtest::Outputs direct = kxtest::run(in, kalvex::PairEvaluation::direct);
    kxtest::fail_nothrow_allocation(1);
    const kxtest::Outputs fallback = kxtest::run(in, kalvex::PairEvaluation::fast);
    EXPECT_EQ(kxtest::nothrow_allocations_before_failure(), 0);
    for (int k = 0; k < 25; ++k)
        EXPECT_TRUE(kxtest::same(direct[k], fallback[k])) << "output " << k;
}

TEST(FastKernel, TableSize)
{
    EXPECT_EQ(0u, kalvex::fast_table_bytes(0));
    EXPECT_EQ(0u, kalvex::fast_table_bytes(-7));
    // At most 200 bytes of working memory per observation, beyond a few
    // hundred bytes a call.
    for (std::int32_t N : {100, 20000, std::numeric_limits<std::int32_t>::max()})
        EXPECT_LE(kalvex::fast_table_bytes(N), static_cast<std::size_t>(N) * 200) << "N = " << N;
}

}  // namespace
