// Differential tests of the tabled walk with partials: every lane unit this
// machine can run, and other machines' arrangements built for this one,
// against the direct walk with partials, bit for bit, on every observation's
// record (values and partials) and on the series sums and their partials,
// for several thread counts and blocks; the split forms' records against the
// direct ones; and run_moment_jacobian's fast walk against its direct one.
#include <atomic>
#include <cfenv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_new.h"
#include "jacobian.h"
#include "split.h"
#include "tabled_jacobian.h"
#include "tabled_walk.h"
#include "tangent_steps.h"
#include "test_util.h"
#include "thread_knobs.h"
#include "walks.h"

// Lane groups with partials in portable vectors, built for this unit's
// baseline: the AVX-512 unit's arrangement (two passes) on any machine, and
// one lane in the seventeen passes of eight registers.
#include "lanes.h"
#include "lanes_jacobian.h"

namespace {

using kalvex::LaneUnit;
using kalvex::PairJacobian;
using kalvex::PairSums;
using kalvex::ParameterFactors;
using kalvex::SeriesSums;
using kalvex::SeriesTangents;
using kalvex::TangentFactors;

using kxtest::inf;
using kxtest::qnan;
using kxtest::tiny;

typedef double Generic8 __attribute__((vector_size(8 * sizeof(double))));
typedef double Generic4 __attribute__((vector_size(4 * sizeof(double))));

struct Case {
    ParameterFactors pf;
    TangentFactors f;
    double P1;
    std::int32_t N;
    std::vector<double> A, B, C;
    std::string what;
};

// Factors of the given m1 and m2, every other one formed from them as
// tangent_factors forms it (so the values and the partials agree, as in a
// call), whether or not some P2, P3, P4 give them.
void set_factors(Case& c, double m1, double m2)
{
    ParameterFactors pf{};
    pf.m1 = m1;
    pf.m2 = m2;
    c.f = kalvex::tangent_factors(pf);
    pf.g1 = c.f.g1.v;
    pf.g2 = c.f.g2.v;
    pf.d12 = c.f.d12.v;
    pf.rA = c.f.rA.v;
    pf.rB = c.f.rB.v;
    pf.kA = c.f.kA.v;
    pf.kB = c.f.kB.v;
    pf.kC = c.f.kC.v;
    pf.kD = c.f.kD.v;
    pf.kE = c.f.kE.v;
    pf.kF = c.f.kF.v;
    pf.kG = c.f.kG.v;
    pf.g1sq = c.f.g1sq.v;
    c.pf = pf;
}

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}
    double uniform(double lo, double hi)
    {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    double special()
    {
        static const double v[] = {0.0, -0.0, 1.0, -1.0, qnan, inf, -inf, tiny, -tiny,
                                   1e-300, 1e300, -1e300, -2.5, 0.5};
        return v[std::uniform_int_distribution<int>(0, 13)(rng_)];
    }
    double datum(double p_special)
    {
        if (chance(p_special))
            return special();
        return chance(0.1) ? uniform(-3.0, 0.0) : uniform(0.05, 3.0);
    }
    std::vector<double> data(std::int32_t N, double p_special)
    {
        std::vector<double> v(N > 0 ? N : 0);
        for (double& x : v)
            x = datum(p_special);
        return v;
    }

private:
    std::mt19937_64 rng_;
};

// The factor pairs the rules treat apart: the singular points (m1 = 1,
// m2 = 1, m1 = m2), zeros and signs, the plain path (m2 >= 1) and the
// corrected one, a NaN, and points a few ulps from the singular ones.
struct FactorPair {
    double m1, m2;
    const char* what;
};
const FactorPair factor_pairs[] = {
    {0.45, 0.3, "ordinary"},
    {1.0, 0.5, "m1 = 1"},
    {0.4, 1.0, "m2 = 1"},
    {0.3, 0.3, "m1 = m2"},
    {1.0, 1.0, "m1 = m2 = 1"},
    {0.0, 0.5, "m1 = 0"},
    {0.0, 0.0, "m1 = m2 = 0"},
    {-0.7, 0.2, "m1 < 0"},
    {-1.0, 1.0, "m1 = -1, m2 = 1"},
    {0.6, 1.5, "m2 > 1"},
    {0.2, 0.99, "m2 just below 1"},
    {1.2, 1.1, "m1 > 1"},
    {qnan, 0.4, "m1 NaN"},
    {0.4, qnan, "m2 NaN"},
    {1.0 + 0x1p-52, 0.3, "m1 an ulp above 1"},
    {0.3, 0.3 + 0x1p-54, "m1 an ulp from m2"},
    {1e-200, 1e-160, "m1, m2 tiny"},
    {-40.0, 3.0, "large negative m1"},
};

Case make_case(Generator& g, const FactorPair& fp, std::int32_t N, double p_special)
{
    Case c;
    set_factors(c, fp.m1, fp.m2);
    c.P1 = g.chance(0.1) ? g.special() : g.uniform(-2.0, 2.0);
    c.N = N;
    c.A = g.data(N, p_special);
    c.B = g.data(N, p_special);
    c.C = g.data(N, p_special);
    c.what = std::string(fp.what) + ", N " + std::to_string(N) + ", specials " +
             std::to_string(p_special);
    return c;
}

constexpr int SERIES_FIELDS = sizeof(SeriesSums) / sizeof(double);
constexpr int RECORD_FIELDS = sizeof(PairJacobian) / sizeof(double);

template <class R>
::testing::AssertionResult same_doubles(const R& want, const R& got, const std::string& what)
{
    constexpr int n = sizeof(R) / sizeof(double);
    double w[n], x[n];
    std::memcpy(w, &want, sizeof w);
    std::memcpy(x, &got, sizeof x);
    for (int k = 0; k < n; ++k)
        if (!kxtest::same(w[k], x[k]))
            return ::testing::AssertionFailure()
                   << what << ": double " << k << " direct " << kxtest::hex(w[k]) << ", fast "
                   << kxtest::hex(x[k]);
    return ::testing::AssertionSuccess();
}

struct Sums {
    SeriesSums s{};
    SeriesTangents ds{};
};

Sums direct_sums(const Case& c)
{
    Sums r;
    EXPECT_TRUE(kalvex::walk_observations_jacobian_direct(c.f, c.P1, c.N, c.A.data(), c.B.data(),
                                                          c.C.data(), r.s, r.ds));
    return r;
}

std::vector<PairJacobian> direct_records(const Case& c)
{
    std::vector<PairJacobian> out(c.N > 0 ? c.N : 0);
    for (std::int32_t i = 0; i < c.N; ++i) {
        SeriesSums scratch{};
        SeriesTangents dscratch{};
        const double a = c.A[i];
        const kalvex::ObservationTerms o = kalvex::accumulate_observation_tangents(
            c.f, scratch, dscratch, c.N, i, a, c.B[i], c.C[i]);
        kalvex::accumulate_pair_tangents(c.f, c.P1, c.N, i, c.A.data(), a, o.t15, o.t25,
                                         out[i].value, out[i].tangents);
    }
    return out;
}

// Every observation's record as a range gives it, from tables filled here
// as the tabled walk fills them, in ranges [0, cut) and [cut, N).
std::vector<PairJacobian> range_records(kalvex::PairJacobianRange range, const Case& c,
                                        std::int32_t cut)
{
    std::vector<PairJacobian> out(c.N);
    std::vector<double> mem(kalvex::fast_table_bytes(c.N) / sizeof(double));
    std::vector<double> tmem(kalvex::tangent_table_doubles(c.N));
    kalvex::PairTables t{};
    t.N = c.N;
    t.P1 = c.P1;
    t.m1 = c.pf.m1;
    t.A = c.A.data();
    t.B = c.B.data();
    t.C = c.C.data();
    kalvex::lay_out_tables(t, mem.data());
    const kalvex::LaneKernels& k = kalvex::lane_kernels_scalar;
    kalvex::fill_lag_tables(t, c.pf, 0, std::int64_t{c.N} + 1, k);
    kalvex::fill_later_tables(t, c.pf, 0, c.N, k);
    kalvex::fill_power_terms(t, c.pf, 0, c.N, k);
    kalvex::TangentTables tt{};
    kalvex::lay_out_tangent_tables(tt, tmem.data(), c.N);
    // The lags and observations in two ranges each, the later ones first.
    kalvex::fill_tangent_lags(tt, t, c.f, cut, std::int64_t{c.N} + 1);
    kalvex::fill_tangent_lags(tt, t, c.f, 0, cut);
    kalvex::fill_tangent_laters(tt, t, c.f, cut, c.N);
    kalvex::fill_tangent_laters(tt, t, c.f, 0, cut);
    range(t, tt, 0, cut, out.data());
    range(t, tt, cut, c.N, out.data() + cut);
    return out;
}

::testing::AssertionResult same_records(const std::vector<PairJacobian>& want,
                                        const std::vector<PairJacobian>& got,
                                        const std::string& what)
{
    if (want.size() != got.size())
        return ::testing::AssertionFailure() << what << ": record counts differ";
    for (std::size_t i = 0; i < want.size(); ++i) {
        const ::testing::AssertionResult r =
            same_doubles(want[i], got[i], what + ", observation " + std::to_string(i));
        if (!r)
            return r;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_sums(const Sums& want, const Sums& got, const std::string& what)
{
    ::testing::AssertionResult r = same_doubles(want.s, got.s, what + ", values");
    for (int k = 0; r && k < kalvex::WALK_DIRECTIONS; ++k)
        r = same_doubles(want.ds.d[k], got.ds.d[k], what + ", direction " + std::to_string(k));
    return r;
}

// The ranges under test: every unit the build ships that this machine can
// run, and two arrangements of other machines.
struct Range {
    std::string name;
    kalvex::PairJacobianRange range;
};

std::vector<Range> ranges()
{
    std::vector<Range> r;
    for (LaneUnit p : kalvex::all_lane_units)
        if (kalvex::lane_unit_available(p))
            r.push_back({kalvex::lane_unit_name(p), kalvex::lane_unit_jacobian_range(p)});
    r.push_back({"generic8 in two passes", kalvex::jacobian_range<Generic8, 8, 32>});
    r.push_back({"generic4 in six passes", kalvex::jacobian_range<Generic4, 4, 16>});
    r.push_back({"one lane in seventeen passes", kalvex::jacobian_range<double, 1, 8>});
    return r;
}

std::vector<LaneUnit> available_units()
{
    std::vector<LaneUnit> u;
    for (LaneUnit p : kalvex::all_lane_units)
        if (kalvex::lane_unit_available(p))
            u.push_back(p);
    return u;
}

Sums tabled_sums(LaneUnit unit, const Case& c, int threads)
{
    Sums r;
    EXPECT_EQ(kalvex::walk_observations_jacobian_tabled(unit, c.pf, c.f, c.P1, c.N, c.A.data(),
                                                        c.B.data(), c.C.data(), r.s, r.ds,
                                                        nullptr, nullptr, threads),
              kalvex::WalkOutcome::done);
    return r;
}

class JacobianFast : public ::testing::Test {
protected:
    void TearDown() override
    {
        kalvex::thread_knobs() = kalvex::ThreadKnobs();
        std::fesetround(FE_TONEAREST);
    }
};

// Sizes around every lane width, where the groups' first pairs (lag 1) and
// the observations left over fall differently.
const std::int32_t small_sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 15, 16, 17, 18, 25, 33, 64, 65};

TEST_F(JacobianFast, RecordsOfEveryRangeAreTheDirectOnes)
{
    Generator g(29);
    const std::vector<Range> rs = ranges();
    for (const FactorPair& fp : factor_pairs)
        for (const std::int32_t N : small_sizes)
            for (const double p : {0.0, 0.2}) {
                const Case c = make_case(g, fp, N, p);
                const std::vector<PairJacobian> want = direct_records(c);
                const std::int32_t cut = N / 3;
                for (const Range& r : rs)
                    ASSERT_TRUE(same_records(want, range_records(r.range, c, cut), c.what))
                        << r.name;
            }
}

TEST_F(JacobianFast, LongerPassesGiveTheDirectRecords)
{
    Generator g(2029);
    const std::vector<Range> rs = ranges();
    for (const FactorPair& fp : {factor_pairs[0], factor_pairs[3], factor_pairs[9],
                                 factor_pairs[10], factor_pairs[14]})
        for (const double p : {0.0, 0.05}) {
            const Case c = make_case(g, fp, 300, p);
            const std::vector<PairJacobian> want = direct_records(c);
            for (const Range& r : rs)
                ASSERT_TRUE(same_records(want, range_records(r.range, c, 77), c.what)) << r.name;
        }
}

// The whole walk: single sums, pair passes and folds, every unit, on one
// thread and on several (threads that share the fill, the passes and the
// fold must not change a bit).
TEST_F(JacobianFast, SumsAndPartialsAreTheDirectOnesOnEveryThreadCount)
{
    Generator g(7);
    const std::vector<LaneUnit> units = available_units();
    for (const FactorPair& fp : factor_pairs)
        for (const std::int32_t N : {0, 1, 2, 3, 7, 8, 9, 16, 17, 40, 300})
            for (const double p : {0.0, 0.1}) {
                const Case c = make_case(g, fp, N, p);
                const Sums want = direct_sums(c);
                for (const LaneUnit u : units)
                    for (const int threads : {1, 2, 3, 8})
                        ASSERT_TRUE(same_sums(want, tabled_sums(u, c, threads), c.what))
                            << kalvex::lane_unit_name(u) << ", threads " << threads;
            }
}

// Under every rounding mode (the table fill takes other routes outside
// round-to-nearest, and every worker must round as the caller does).
TEST_F(JacobianFast, EveryRoundingModeGivesTheDirectBits)
{
    Generator g(13);
    const LaneUnit u = kalvex::lane_unit_default();
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        for (const FactorPair& fp : {factor_pairs[0], factor_pairs[7], factor_pairs[9]})
            for (const std::int32_t N : {9, 300}) {
                const Case c = make_case(g, fp, N, 0.05);
                ASSERT_EQ(std::fesetround(mode), 0);
                const Sums want = direct_sums(c);
                for (const int threads : {1, 3})
                    EXPECT_TRUE(same_sums(want, tabled_sums(u, c, threads), c.what))
                        << "mode " << mode << ", threads " << threads;
                EXPECT_EQ(std::fegetround(), mode);
                std::fesetround(FE_TONEAREST);
            }
    }
}

// Calls of more observations than a block of records fold block by block,
// and the fill runs in several pieces: blocks of any size give the bits.
TEST_F(JacobianFast, BlocksAndFillPiecesGiveTheSameBits)
{
    Generator g(11);
    for (const FactorPair& fp : {factor_pairs[0], factor_pairs[10], factor_pairs[13]}) {
        const Case c = make_case(g, fp, 1000, 0.02);
        const Sums want = direct_sums(c);
        const LaneUnit u = kalvex::lane_unit_default();
        ASSERT_TRUE(same_sums(want, tabled_sums(u, c, 1), c.what));
        for (const int block : {1, 37, 40, 999}) {
            kalvex::thread_knobs().pair_block = block;
            ASSERT_TRUE(same_sums(want, tabled_sums(u, c, 5), c.what)) << "block " << block;
        }
        kalvex::thread_knobs().pair_block = 0;
    }
}

// Without memory for the tables the walk declines and leaves the sums as
// they were; the engine then runs the direct walk.
TEST_F(JacobianFast, DeclinesWithoutMemoryAndLeavesTheSums)
{
    Generator g(5);
    const Case c = make_case(g, factor_pairs[0], 50, 0.0);
    Sums r;
    r.s.crA = 3.0;
    r.ds.d[1].crE = -2.0;
    kxtest::fail_nothrow_allocation(1);
    EXPECT_EQ(kalvex::walk_observations_jacobian_tabled(kalvex::lane_unit_default(), c.pf, c.f,
                                                        c.P1, c.N, c.A.data(), c.B.data(),
                                                        c.C.data(), r.s, r.ds, nullptr, nullptr,
                                                        1),
              kalvex::WalkOutcome::declined);
    kxtest::fail_nothrow_allocation(0);
    Sums untouched;
    untouched.s.crA = 3.0;
    untouched.ds.d[1].crE = -2.0;
    EXPECT_TRUE(same_sums(untouched, r, "declined"));
}

// Through the public entries: calls from parameters, singular points among
// them.
struct Params {
    double P1, P2, P3, P4, P7;
    const char* what;
};
const Params params[] = {
    {0.7, 0.2, 0.15, 0.4, 1.3, "ordinary"},
    {-1.1, 0.75, 0.25, 0.0, 0.5, "m1 = 1"},
    {0.3, 1.0, 0.0, 0.3, 2.0, "m1 = m2 = 1"},
    {0.3, 0.0, 0.0, 0.4, 2.0, "m1 = m2 = 0"},
    {1.5, -0.9, 0.1, 0.5, -0.2, "m1 < 0"},
    {0.5, 1.2, 0.1, 0.0, 1.0, "m2 > 1"},
    {0.5, qnan, 0.1, 0.5, 1.0, "P2 NaN"},
    {inf, 0.3, 0.1, 0.5, 1.0, "P1 infinite"},
};

struct Call {
    kxtest::Outputs out;
    std::vector<double> d;
};

Call run_call(const Params& p, const Case& c, kalvex::PairEvaluation how, int threads)
{
    Call r;
    r.out.fill(12345.0);
    r.d.assign(25 * kalvex::JACOBIAN_WRT, 12345.0);
    const kalvex::JacobianOutputs d{&r.d[0], &r.d[5], &r.d[70], &r.d[105]};
    kalvex::CallControl control;
    control.max_threads = threads;
    EXPECT_EQ(kalvex::run_moment_jacobian(p.P1, p.P2, p.P3, p.P4, 0.0, c.N, p.P7, c.A.data(),
                                          c.B.data(), c.C.data(), &r.out[0], &r.out[1],
                                          &r.out[14], &r.out[21], d, how, control),
              kalvex::KernelStatus::complete);
    return r;
}

// Bits, NaNs included: every NaN is the one quiet NaN.
bool identical(const Call& a, const Call& b)
{
    return std::memcmp(a.out.data(), b.out.data(), sizeof(double) * a.out.size()) == 0 &&
           a.d.size() == b.d.size() &&
           std::memcmp(a.d.data(), b.d.data(), sizeof(double) * a.d.size()) == 0;
}

Case param_case(Generator& g, const Params& p, std::int32_t N, double p_special)
{
    Case c;
    c.pf = kalvex::compute_parameter_factors(p.P2, p.P3, p.P4);
    c.f = kalvex::tangent_factors(c.pf);
    c.P1 = p.P1;
    c.N = N;
    c.A = g.data(N, p_special);
    c.B = g.data(N, p_special);
    c.C = g.data(N, p_special);
    c.what = std::string(p.what) + ", N " + std::to_string(N);
    return c;
}

TEST_F(JacobianFast, RunMomentJacobianFastIsDirect)
{
    kalvex::thread_knobs().ignore_call_size = true;
    Generator g(3);
    for (const Params& p : params)
        for (const std::int32_t N : {0, 1, 2, 9, 100, 1000}) {
            const Case c = param_case(g, p, N, N == 100 ? 0.05 : 0.0);
            const Call want = run_call(p, c, kalvex::PairEvaluation::direct, 1);
            for (const int threads : {1, 3})
                EXPECT_TRUE(identical(want, run_call(p, c, kalvex::PairEvaluation::fast, threads)))
                    << c.what << ", threads " << threads;
        }
}

// A fast call that cannot allocate its tables runs the direct walk.
TEST_F(JacobianFast, RunMomentJacobianWithoutMemoryIsDirect)
{
    Generator g(4);
    const Case c = param_case(g, params[0], 60, 0.0);
    const Call want = run_call(params[0], c, kalvex::PairEvaluation::direct, 1);
    kxtest::fail_nothrow_allocation(1);
    const Call got = run_call(params[0], c, kalvex::PairEvaluation::fast, 1);
    EXPECT_EQ(kxtest::nothrow_allocations_before_failure(), 0);
    kxtest::fail_nothrow_allocation(0);
    EXPECT_TRUE(identical(want, got));
}

// Stops at the given poll: during the fill (the first polls) or during the
// pair passes, on one thread or several.
bool stop_at(void* context)
{
    return static_cast<std::atomic<int>*>(context)->fetch_sub(1) <= 1;
}

TEST_F(JacobianFast, StopEndsTheFastCall)
{
    Generator g(6);
    const Case c = param_case(g, params[0], 2000, 0.0);
    std::vector<double> out(25), d(125);
    const kalvex::JacobianOutputs dd{&d[0], &d[5], &d[70], &d[105]};
    for (const int threads : {1, 4})
        for (const int poll : {1, 20, 40}) {
            std::atomic<int> left{poll};
            kalvex::CallControl control;
            control.stop = stop_at;
            control.stop_context = &left;
            control.max_threads = threads;
            EXPECT_EQ(kalvex::run_moment_jacobian(0.7, 0.2, 0.15, 0.4, 0.0, c.N, 1.3, c.A.data(),
                                                  c.B.data(), c.C.data(), &out[0], &out[1],
                                                  &out[14], &out[21], dd,
                                                  kalvex::PairEvaluation::fast, control),
                      kalvex::KernelStatus::stopped)
                << "threads " << threads << ", poll " << poll;
        }
}

// The split forms: each range's records are the direct walk's, from the
// whole call's tables and from those of the later observations alone, with
// tables or without; folded, they give run_moment_jacobian's bits.
TEST_F(JacobianFast, SplitRangesAreTheDirectRecords)
{
    Generator g(8);
    for (const Params& p : params)
        for (const std::int32_t N : {1, 2, 17, 301}) {
            const Case c = param_case(g, p, N, 0.03);
            const std::vector<PairJacobian> want = direct_records(c);
            const std::int32_t cuts[] = {0, N / 3, N / 3 + 1, N};
            std::vector<PairJacobian> whole(N), later(N), fallback(N);
            for (int k = 0; k + 1 < 4; ++k) {
                const std::int32_t i0 = cuts[k], i1 = cuts[k + 1];
                EXPECT_EQ(kalvex::pair_jacobian_range(p.P1, p.P2, p.P3, p.P4, N, c.A.data(),
                                                      c.B.data(), i0, i1, whole.data() + i0),
                          kalvex::KernelStatus::complete);
                EXPECT_EQ(kalvex::pair_jacobian_range_later(p.P1, p.P2, p.P3, p.P4, N,
                                                            c.A.data(), c.B.data(), i0, i1,
                                                            later.data() + i0),
                          kalvex::KernelStatus::complete);
                kxtest::fail_nothrow_allocation(1);
                EXPECT_EQ(kalvex::pair_jacobian_range(p.P1, p.P2, p.P3, p.P4, N, c.A.data(),
                                                      c.B.data(), i0, i1, fallback.data() + i0),
                          kalvex::KernelStatus::complete);
                kxtest::fail_nothrow_allocation(0);
            }
            ASSERT_TRUE(same_records(want, whole, c.what + ", range"));
            ASSERT_TRUE(same_records(want, later, c.what + ", range_later"));
            ASSERT_TRUE(same_records(want, fallback, c.what + ", without tables"));

            const Call call = run_call(p, c, kalvex::PairEvaluation::direct, 1);
            Call folded;
            folded.out.fill(12345.0);
            folded.d.assign(125, 12345.0);
            const kalvex::JacobianOutputs d{&folded.d[0], &folded.d[5], &folded.d[70],
                                            &folded.d[105]};
            EXPECT_EQ(kalvex::run_moment_jacobian_with_pairs(
                          p.P1, p.P2, p.P3, p.P4, 0.0, N, p.P7, c.A.data(), c.B.data(),
                          c.C.data(), whole.data(), &folded.out[0], &folded.out[1],
                          &folded.out[14], &folded.out[21], d),
                      kalvex::KernelStatus::complete);
            EXPECT_TRUE(identical(call, folded)) << c.what;
        }
}

}  // namespace
