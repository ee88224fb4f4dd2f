// A call split in two: pair sums of observation ranges, folded afterwards,
// against the whole call, bit for bit.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kalvex.h"
#include "split.h"
#include "test_util.h"
#include "steps.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double qnan = std::numeric_limits<double>::quiet_NaN();

// P2 to P4 are the only parameters that change from case to case; make_inputs fixes P1, P5 and P7.
// The name only labels failures.
struct Factors {
    const char* name;
    double P2, P3, P4;
};

// Every kind of factor pair the walks treat apart.
const Factors factor_cases[] = {
    {"contracting", 0.6, 0.05, 0.5},   // m2 < 1: corrected path
    {"plain", 0.1, 0.5, 0.5},          // m2 >= 1
    {"m1_one", 0.5, 0.25, 1.0},        // g1 = 0
    {"m2_one", 1.0, 0.0, 0.3},         // m1 = m2 = 1
    {"m1_m2_equal", 0.0, 0.0, 0.0},    // m1 = m2 = 0
    {"negative", -0.9, 0.1, 0.7},
    {"large", 3.0, 0.2, -0.4},         // powers overflow over long lags
    {"nan_factor", qnan, 0.1, 0.5},
    {"inf_factor", 0.3, inf, 0.5},
};

kxtest::Inputs make_inputs(const Factors& f, std::int32_t N, std::uint64_t seed, bool specials)
{
    // N may be negative: -3 gives empty series, where a plain cast would ask for a huge size. in.N
    // still holds -3, so the kernel itself gets the negative count.
    const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : 0;
    kxtest::Inputs in{0.7, f.P2, f.P3, f.P4, 5.0, N, -0.2,
                      kxtest::series(n, 0.05, 2.5, seed), kxtest::series(n, -2.5, 2.5, seed + 1),
                      kxtest::series(n, -2.5, 2.5, seed + 2)};
    if (specials && n > 0) {
        const double odd[] = {qnan, inf, -inf, 0.0, -0.0, -0.8, 5e-324, 1e-300, 1e200};
        std::mt19937_64 rng(seed);
        // The walk starts at 0 and steps by 1 to 7, so even N = 1 gets one odd value. Each visited
        // index changes one series: A for about a third of the draws, B or C evenly for the rest.
        for (std::size_t k = 0; k < n; k += 1 + rng() % 7) {
            std::vector<double>& v = rng() % 3 == 0 ? in.A : rng() % 2 ? in.B : in.C;
            v[k] = odd[rng() % (sizeof odd / sizeof odd[0])];
        }
    }
    return in;
}

// The records of ranges cut at `cuts` (ascending, within 0 .. N).
std::vector<kalvex::PairSums> ranged_pairs(const kxtest::Inputs& in, const std::vector<std::int32_t>& cuts)
{
    std::vector<kalvex::PairSums> pairs(in.N > 0 ? in.N : 0);
    std::int32_t begin = 0;
    // There is one range more than there are cuts, the last ending at N. With N = 9 and cuts {4,
    // 4} the ranges are [0, 4), [4, 4) and [4, 9). With no cuts and N = -3 the single range is [0,
    // 0), which must still report complete.
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::int32_t end = k < cuts.size() ? cuts[k] : std::max(in.N, 0);
        // B of the range alone, as a worker holding only its part passes it:
        // a read outside the range is a heap overflow under AddressSanitizer.
        std::vector<double> part(in.B.begin() + begin, in.B.begin() + end);
        // The kernel indexes B by place in the whole series, so the copy is shifted back: for the
        // range [10, 11), B[10] is part[0]. An empty vector's data() may be null, so an empty
        // range passes the whole B instead.
        const double* const B = part.empty() ? in.B.data() : part.data() - begin;
        // Records go to the output from its first element on, hence pairs.data() + begin, while A
        // and B keep whole-series indexes. EXPECT rather than ASSERT, because a fatal assertion
        // can't be used in a function that returns a value.
        EXPECT_EQ(kalvex::pair_sums_range(in.P1, in.P2, in.P3, in.P4, in.N, in.A.data(), B,
                                          begin, end, pairs.data() + begin),
                  kalvex::KernelStatus::complete);
        begin = end;
    }
    return pairs;
}

kxtest::Outputs folded(const kxtest::Inputs& in, const std::vector<kalvex::PairSums>& pairs)
{
    kxtest::Outputs o;
    // An output the fold leaves unwritten keeps this value, so it shows up as a difference rather
    // than matching by chance.
    o.fill(12345.0);
    EXPECT_EQ(kalvex::run_moment_kernel_with_pairs(in.P1, in.P2, in.P3, in.P4, in.P5, in.N, in.P7,
                                                   in.A.data(), in.B.data(), in.C.data(),
                                                   pairs.data(), &o[0], &o[1], &o[14], &o[21]),
              kalvex::KernelStatus::complete);
    return o;
}

// Draws 0 to 5 cuts, each from 0 to N inclusive, so a cut at either end makes the first or last
// range empty.
std::vector<std::int32_t> random_cuts(std::int32_t N, std::mt19937_64& rng)
{
    std::vector<std::int32_t> cuts;
    // The modulus below needs N + 1 to be positive: at N = -1 it would be zero, and at N = -3 it
    // would wrap to a huge unsigned number and give cuts far outside the series.
    if (N <= 0)
        return cuts;
    const int count = static_cast<int>(rng() % 6);
    for (int k = 0; k < count; ++k)
        cuts.push_back(static_cast<std::int32_t>(rng() % (N + 1)));
    std::sort(cuts.begin(), cuts.end());  // repeated cuts give empty ranges
    return cuts;
}

// Compares bit patterns because == on doubles would call a NaN different from itself and would let
// 0.0 pass for -0.0.
void expect_same_outputs(const kxtest::Outputs& got, const kxtest::Outputs& want, const char* what)
{
    // 25 is the four output blocks laid end to end: 1 + 13 + 7 + 4, starting at 0, 1, 14 and 21 as
    // folded passes them.
    for (int e = 0; e < 25; ++e)
        EXPECT_EQ(kxtest::bits(got[e]), kxtest::bits(want[e]))
            << what << ": output " << e << " is " << kxtest::hex(got[e]) << ", whole call "
            << kxtest::hex(want[e]);
}

// Field by field the same doubles; NaNs of any sign or payload are alike
// (the outputs hold only the one quiet NaN).
bool same_record(const kalvex::PairSums& a, const kalvex::PairSums& b)
{
    // The record is treated as a plain run of doubles, so a new double field is compared with no
    // change here. A field of another type would be misread as part of a double.
    constexpr int fields = sizeof(kalvex::PairSums) / sizeof(double);
    double x[fields], y[fields];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    for (int k = 0; k < fields; ++k)
        if (!kxtest::same(x[k], y[k]))
            return false;
    return true;
}

// The reference records come from the direct walk over the whole series, so a mismatch names the
// observation i whose record went wrong, before any folding can hide where it arose.
TEST(SplitCall, RecordsAreTheDirectWalks)
{
    for (const Factors& f : factor_cases) {
        for (std::int32_t N : {1, 2, 9, 33, 130}) {
            const kxtest::Inputs in = make_inputs(f, N, 77 + N, true);
            const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(in.P2, in.P3, in.P4);
            const std::vector<kalvex::PairSums> each =
                kxtest::direct_pair_sums(pf, in.P1, N, in.A.data(), in.B.data(), in.C.data());
            // Seeded by N alone, so every factor case is cut at the same places for a given N.
            std::mt19937_64 rng(N);
            const std::vector<kalvex::PairSums> got = ranged_pairs(in, random_cuts(N, rng));
            for (std::int32_t i = 0; i < N; ++i)
                EXPECT_TRUE(same_record(got[i], each[i])) << f.name << " N = " << N << " i = " << i;
        }
    }
}

TEST(SplitCall, FoldEqualsWholeCall)
{
    // One generator supplies both the input seeds and the cuts, so adding or reordering a case
    // changes the inputs and cuts of the cases after it.
    std::mt19937_64 rng(2024);
    for (const Factors& f : factor_cases) {
        for (std::int32_t N : {-3, 0, 1, 2, 3, 8, 17, 64, 71, 257, 1000}) {
            for (bool specials : {false, true}) {
                const kxtest::Inputs in = make_inputs(f, N, rng(), specials);
                // The fast whole call is the reference. The direct evaluation must match it first,
                // then three separate random splits of the same inputs.
                const kxtest::Outputs want = kxtest::run(in, kalvex::PairEvaluation::fast);
                expect_same_outputs(kxtest::run(in, kalvex::PairEvaluation::direct), want, f.name);
                for (int trial = 0; trial < 3; ++trial)
                    expect_same_outputs(folded(in, ranged_pairs(in, random_cuts(N, rng))), want, f.name);
            }
        }
    }
}

TEST(SplitCall, EveryRoundingMode)
{
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    for (int mode : modes) {
        for (const Factors& f : {factor_cases[0], factor_cases[1], factor_cases[6]}) {
            // Inputs are built before the mode changes, so only the kernel's own arithmetic runs
            // under it.
            const kxtest::Inputs in = make_inputs(f, 150, 5 + mode, true);
            // The reference is computed under the same mode as the split, since results of
            // different modes may differ in their last bits. The default mode comes back before
            // the comparison and before later tests run.
            std::fesetround(mode);
            const kxtest::Outputs want = kxtest::run(in);
            // These cuts give ranges of 10, 1, 138 and 1 observations, so single-observation
            // ranges occur both inside the series and at its end.
            const kxtest::Outputs got = folded(in, ranged_pairs(in, {10, 11, 149}));
            std::fesetround(FE_TONEAREST);
            expect_same_outputs(got, want, f.name);
        }
    }
}

// The records of the range [i0, i1) from the tables of j >= i0 alone (the
// same doubles field by field; NaNs alike, as between any two ranges), with
// A from i0 on and B of the range alone, as a worker holding only those
// parts passes them.
std::vector<kalvex::PairSums> later_pairs(const kxtest::Inputs& in, std::int32_t i0, std::int32_t i1)
{
    // Needs i0 < i1; the callers skip empty ranges. out[0] is the record of observation i0, not of
    // observation 0.
    std::vector<kalvex::PairSums> out(static_cast<std::size_t>(i1 - i0));
    // A runs to the end of the series, not just to i1, because the records also depend on
    // observations after the range. B stops at i1.
    std::vector<double> a(in.A.begin() + i0, in.A.end());
    std::vector<double> b(in.B.begin() + i0, in.B.begin() + i1);
    EXPECT_EQ(kalvex::pair_sums_range_later(in.P1, in.P2, in.P3, in.P4, in.N, a.data() - i0,
                                            b.data() - i0, i0, i1, out.data()),
              kalvex::KernelStatus::complete);
    return out;
}

TEST(SplitCall, LaterTablesGiveTheWholeTablesRecordsBitForBit)
{
    std::mt19937_64 rng(99);
    for (const Factors& f : factor_cases) {
        // 4400 for three of the factors: passes longer than a range's
        // side-by-side bound (4096 later observations), in pieces of many
        // groups.
        for (std::int32_t N : {1, 2, 9, 64, 257, 3000, 4400}) {
            // The address difference is the row's index in factor_cases, so 4400 runs for rows 0
            // to 2 only. This relies on f being a reference; a copy would have an unrelated
            // address.
            if (N == 4400 && &f - factor_cases > 2)
                continue;
            const kxtest::Inputs in = make_inputs(f, N, rng(), true);
            std::vector<kalvex::PairSums> whole(static_cast<std::size_t>(N));
            ASSERT_EQ(kalvex::pair_sums_range(in.P1, in.P2, in.P3, in.P4, N, in.A.data(), in.B.data(), 0,
                                              N, whole.data()),
                      kalvex::KernelStatus::complete);
            std::vector<std::int32_t> cuts = random_cuts(N, rng);
            // With 0 and N added, neighbouring entries bound ranges that cover the series. For N =
            // 9 and cuts {5, 5} the list is 0, 5, 5, 9: [0, 5) and [5, 9) run and the empty pair
            // is skipped.
            cuts.insert(cuts.begin(), 0);
            cuts.push_back(N);
            std::vector<kalvex::PairSums> later(whole.size());
            for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                const std::int32_t i0 = cuts[k], i1 = cuts[k + 1];
                if (i0 == i1)
                    continue;
                const std::vector<kalvex::PairSums> part = later_pairs(in, i0, i1);
                for (std::int32_t i = i0; i < i1; ++i)
                    EXPECT_TRUE(same_record(part[i - i0], whole[i]))
                        << f.name << " N = " << N << " range " << i0 << " .. " << i1 << " i = " << i;
                // The parts are joined back at their whole-series places, so the fold at the end
                // of the loop takes records that all came from later tables.
                std::copy(part.begin(), part.end(), later.begin() + i0);
            }
            // The last observation alone: tables of one observation, no lag.
            const std::vector<kalvex::PairSums> last = later_pairs(in, N - 1, N);
            EXPECT_TRUE(same_record(last[0], whole[N - 1])) << f.name << " N = " << N;
            expect_same_outputs(folded(in, later), kxtest::run(in), f.name);
        }
    }
}

TEST(SplitCall, LaterTablesInEveryRoundingMode)
{
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    for (int mode : modes) {
        const kxtest::Inputs in = make_inputs(factor_cases[0], 700, 31 + mode, true);
        std::fesetround(mode);
        std::vector<kalvex::PairSums> whole(700);
        kalvex::pair_sums_range(in.P1, in.P2, in.P3, in.P4, 700, in.A.data(), in.B.data(), 0, 700,
                                whole.data());
        // The range reaches the end of the series but starts inside it, so its tables leave out
        // the first 333 observations that the whole run's tables include.
        const std::vector<kalvex::PairSums> part = later_pairs(in, 333, 700);
        std::fesetround(FE_TONEAREST);
        for (std::int32_t i = 333; i < 700; ++i)
            EXPECT_TRUE(same_record(part[i - 333], whole[i])) << "rounding mode " << mode << " i = " << i;
    }
}

// Asks for a stop at the first check; the context pointer is not used.
bool always_stop(void*) { return true; }

TEST(SplitCall, StopCheckEndsBothHalves)
{
    const kxtest::Inputs in = make_inputs(factor_cases[0], 3000, 9, false);
    kalvex::CallControl stop;
    stop.stop = always_stop;
    // The records stay unfinished after a stop, so this test looks only at the status of the
    // stopped calls, not at pairs or the outputs.
    std::vector<kalvex::PairSums> pairs(in.N);
    EXPECT_EQ(kalvex::pair_sums_range(in.P1, in.P2, in.P3, in.P4, in.N, in.A.data(), in.B.data(), 0,
                                      in.N, pairs.data(), stop),
              kalvex::KernelStatus::stopped);
    // Here the whole A and B are passed unshifted, which fits the same whole-series indexing that
    // later_pairs imitates with shifted partial copies.
    EXPECT_EQ(kalvex::pair_sums_range_later(in.P1, in.P2, in.P3, in.P4, in.N, in.A.data(), in.B.data(), 100,
                                            in.N, pairs.data(), stop),
              kalvex::KernelStatus::stopped);
    kxtest::Outputs o;
    EXPECT_EQ(kalvex::run_moment_kernel_with_pairs(in.P1, in.P2, in.P3, in.P4, in.P5, in.N, in.P7,
                                                   in.A.data(), in.B.data(), in.C.data(), pairs.data(),
                                                   &o[0], &o[1], &o[14], &o[21], stop),
              kalvex::KernelStatus::stopped);
    // And the next call is exact.
    expect_same_outputs(folded(in, ranged_pairs(in, {1500})), kxtest::run(in), "after a stop");
}

}  // namespace
