// The derivatives on cases derived by hand from the rules of
// jacobian/README.md: exact dyadic values where the formulas allow them,
// and which partials are zero, finite or NaN where they do not.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jacobian.h"
#include "test_util.h"

namespace {

using kxtest::Inputs;
using kxtest::bits;
using kxtest::inf;
using kxtest::qnan;

enum { W = kalvex::JACOBIAN_WRT };
enum { dP1, dP2, dP3, dP4, dP7 };

// The 25 outputs (kxtest::Outputs order) and their partials, element e's
// partial with respect to input w at e * 5 + w.
struct Jac {
    kxtest::Outputs v;
    std::array<double, 25 * W> d;
    double at(int e, int w) const { return d[e * W + w]; }
};

Jac run_one(const Inputs& in, kalvex::PairEvaluation how)
{
    Jac j;
    j.v.fill(12345.0);
    j.d.fill(12345.0);  // not a value the kernel leaves behind
    const kalvex::JacobianOutputs d{&j.d[0], &j.d[1 * W], &j.d[14 * W], &j.d[21 * W]};
    kalvex::run_moment_jacobian(in.P1, in.P2, in.P3, in.P4, in.P5, in.N, in.P7,
                                in.A.empty() ? nullptr : in.A.data(),
                                in.B.empty() ? nullptr : in.B.data(),
                                in.C.empty() ? nullptr : in.C.data(),
                                &j.v[0], &j.v[1], &j.v[14], &j.v[21], d, how);
    return j;
}

// Both walks, which must agree bit for bit; the values must be the
// kernel's.
Jac run_both(const Inputs& in)
{
    const Jac fast = run_one(in, kalvex::PairEvaluation::fast);
    const Jac direct = run_one(in, kalvex::PairEvaluation::direct);
    const kxtest::Outputs values = kxtest::run(in);
    for (int e = 0; e < 25; ++e) {
        EXPECT_EQ(bits(fast.v[e]), bits(values[e])) << "value " << e;
        for (int w = 0; w < W; ++w)
            EXPECT_EQ(bits(fast.at(e, w)), bits(direct.at(e, w))) << "element " << e << ", input " << w;
    }
    return fast;
}

bool finite(double x) { return std::isfinite(x); }

std::string where(int e, int w) { return "element " + std::to_string(e) + ", input " + std::to_string(w); }

// Elements that structurally lack a partial: out3 and out2[5] have none,
// and only out0 has one with respect to P7. These are written as +0.0,
// whatever the values are.
void expect_structural_zeros(const Jac& j)
{
    for (int e = 1; e < 25; ++e)
        EXPECT_EQ(bits(j.at(e, dP7)), bits(0.0)) << where(e, dP7);
    for (int e : {kxtest::out2(5), kxtest::out3(1), kxtest::out3(2), kxtest::out3(3), kxtest::out3(4)})
        for (int w = 0; w < W; ++w)
            EXPECT_EQ(bits(j.at(e, w)), bits(0.0)) << where(e, w);
}

Inputs generic()
{
    // m1 = 0.40625, m2 = 0.2119140625: the corrected path, no singularity.
    Inputs in{0.3, 0.25, 0.125, 0.5, 0.0, 5, 0.3, {}, {}, {}};
    in.A = kxtest::series(5, 0.2, 2.0, 11);
    in.B = kxtest::series(5, -1.5, 2.0, 12);
    in.C = kxtest::series(5, -1.0, 1.0, 13);
    return in;
}

// N <= 0 reads nothing: every sum and its partials are 0, and out0 is
// P7^3 N^3, whose P7 partial by the product rule is
// ((1 P7 + P7 1) P7 + (P7 P7) 1) N^3 = 3 P7^2 N^3 exactly for P7 = 0.5.
struct CountCase {
    std::int32_t N;
    double P7;
    double out0, d0_P7;
};

TEST(JacobianCounts, NoObservations)
{
    const CountCase table[] = {
        {0, 0.5, 0.0, 0.0},
        {-3, 0.5, -3.375, -20.25},
        {-1, -0.25, 0.015625, -0.1875},
    };
    for (const CountCase& c : table) {
        SCOPED_TRACE("N = " + std::to_string(c.N));
        Inputs in{0.7, 0.25, 0.125, 0.5, 0.0, c.N, c.P7, {}, {}, {}};
        const Jac j = run_both(in);
        EXPECT_EQ(j.v[0], c.out0);
        EXPECT_EQ(j.at(0, dP7), c.d0_P7);
        for (int e = 0; e < 25; ++e)
            for (int w = 0; w < W; ++w)
                if (e != 0 || w != dP7)
                    EXPECT_EQ(j.at(e, w), 0.0) << where(e, w);
        expect_structural_zeros(j);
    }
}

// P7 = inf at N = 0: out0 = inf^3 * 0 is NaN, and so is every partial of
// it, since each P7 term's partial is a zero times an infinity. Nothing
// else reads P7.
TEST(JacobianCounts, InfiniteP7WithoutObservations)
{
    Inputs in{0.7, 0.25, 0.125, 0.5, 0.0, 0, inf, {}, {}, {}};
    const Jac j = run_both(in);
    EXPECT_TRUE(std::isnan(j.v[0]));
    for (int w = 0; w < W; ++w)
        EXPECT_TRUE(std::isnan(j.at(0, w))) << where(0, w);
    for (int e = 1; e < 25; ++e)
        for (int w = 0; w < W; ++w)
            EXPECT_EQ(j.at(e, w), 0.0) << where(e, w);
}

// N = 1 with dyadic factors (P4 = 0: m1 = P2 + P3 = -1, m2 = 3, plain path)
// and data (a = 4: a^0.5 = 2, a^1.5 = 8): no pairs, geo1 = cum1 = 0, and
// mix = kD - m1/kE + m2/kF = -0.25 - 0.125 + 0.375 = 0 with partials 0.
// Then out0's P7 partial is d(P7^3) + 0.75 n o2[3] + 3 n sumA - 1.5 n^2
// (2 P7) sumA = 0.75 + 1.5 + 12 - 6 = 8.25 (o2[3] = b = 2), and the rest
// of out0's partials are 0.
TEST(JacobianCounts, OneObservation)
{
    Inputs in{0.5, -2.0, 1.0, 0.0, 0.0, 1, 0.5, {4.0}, {2.0}, {0.5}};
    const Jac j = run_both(in);
    EXPECT_EQ(j.at(0, dP7), 8.25);
    for (int w : {dP1, dP2, dP3, dP4})
        EXPECT_EQ(j.at(0, w), 0.0) << where(0, w);
    // out2[3] = sumB + 2 (cumA P1 + geoBm): 2 cumA = 0 in P1.
    EXPECT_EQ(j.v[kxtest::out2(3)], 2.0);
    EXPECT_EQ(j.at(kxtest::out2(3), dP1), 0.0);
    expect_structural_zeros(j);
}

// N = 2, both power paths. geo1 is (1 - m1)/g1 = 1 at i = 0 (its m1
// partial (-1 - 1 (-1))/g1 = 0) and 0 at i = 1, so geoT15 = t15(a0) with
// partial 0, and out1[4] = -2 (geoT15 P4 P3) has P3 partial -2 (t15 P4),
// P4 partial -2 (t15 P3), P2 partial 0 and no P1 partial. a0 = 4, b0 = 18:
// t15 = 8 on the plain path, 8 - 0.5 (18 - 16) (-0.375) = 8.375 on the
// corrected one, whose choice has no derivative. out2[2] = 3 out1[4],
// out2[7] = out1[4].
struct PathCase {
    const char* name;
    double P2, P3, P4;
    double t15;
};

TEST(JacobianPaths, TwoObservations)
{
    const PathCase table[] = {
        {"corrected (m2 < 1)", 0.25, 0.125, 0.5, 8.375},
        {"plain (m2 >= 1)", 0.5, 0.5, 0.5, 8.0},
    };
    for (const PathCase& c : table) {
        SCOPED_TRACE(c.name);
        Inputs in{0.3, c.P2, c.P3, c.P4, 0.0, 2, 0.1, {4.0, 1.0}, {18.0, 1.0}, {0.5, 0.5}};
        const Jac j = run_both(in);
        const int o14 = kxtest::out1(4);
        EXPECT_EQ(j.v[o14], -2 * (c.t15 * c.P4 * c.P3));
        EXPECT_EQ(j.at(o14, dP1), 0.0);
        EXPECT_EQ(j.at(o14, dP2), 0.0);
        EXPECT_EQ(j.at(o14, dP3), -2 * (c.t15 * c.P4));
        EXPECT_EQ(j.at(o14, dP4), -2 * (c.t15 * c.P3));
        for (int w = 0; w < W; ++w) {
            EXPECT_EQ(j.at(kxtest::out2(2), w), 3 * j.at(o14, w)) << w;
            EXPECT_EQ(bits(j.at(kxtest::out2(7), w)), bits(j.at(o14, w))) << w;
        }
        // The path changes the data, never a partial: sumT15 has none.
        EXPECT_EQ(j.v[kxtest::out3(3)], c.t15 + 1.0);
        expect_structural_zeros(j);
    }
}

// x^0 has a structurally zero derivative, also at x = 0. At m1 = 0
// (P2 = -P3, P4 = 0; m2 = 0.125) the first pair's m1^(h-1) and the last
// pair's m1^r are 0^0: by the power rule their partial would be
// 0 * 0^-1 = NaN in every pair term. The values are finite but for out1[13],
// whose tail divides 0 by kG = (0 - 1) 0 = -0; so every other element must
// have finite partials, and out1[13] NaN ones in the factor directions.
TEST(JacobianZeroExponent, FactorsAtMOneZero)
{
    for (std::int32_t N : {2, 3, 6}) {
        SCOPED_TRACE("N = " + std::to_string(N));
        Inputs in{0.3, -0.25, 0.25, 0.0, 0.0, N, 0.2, {}, {}, {}};
        in.A = kxtest::series(N, 0.2, 2.0, 21);
        in.B = kxtest::series(N, -1.5, 2.0, 22);
        in.C = kxtest::series(N, -1.0, 1.0, 23);
        const Jac j = run_both(in);
        for (int e = 0; e < 25; ++e) {
            if (e == kxtest::out1(13)) {
                EXPECT_TRUE(std::isnan(j.v[e]));
                for (int w : {dP2, dP3, dP4})
                    EXPECT_TRUE(std::isnan(j.at(e, w))) << where(e, w);
                continue;
            }
            EXPECT_TRUE(finite(j.v[e])) << e;
            for (int w = 0; w < W; ++w)
                EXPECT_TRUE(finite(j.at(e, w))) << where(e, w) << ": " << j.at(e, w);
        }
        expect_structural_zeros(j);
    }
}

// The factors' singular points: a value that divides by g1, g2 or d12 = 0
// is NaN or infinite, and its partials in the factor directions P2, P3, P4
// are too (the quotient rule divides by the same zero; no limit is taken).
// A value that does not is finite with finite partials: the rules never
// multiply a left-out partial by an infinity. At m2 = 1 with m1 = -1 the
// sums of m1 alone (out1[1] .. out1[6]) stay finite; at m1 = 1 they do not.
// Near the points (a few ulps of 2^-40 away) everything is finite.
struct SingularCase {
    const char* name;
    double P2, P3, P4;
    bool at_point;
    bool m1_sums_finite;
};

TEST(JacobianSingular, FactorsAtAndNearTheirPoles)
{
    const SingularCase table[] = {
        {"m1 = 1", 0.5, 0.25, 1.0, true, false},
        {"m2 = 1, m1 = -1", -1.0, 0.0, 0.5, true, true},
        {"m1 = m2 = 0.25", -0.0625, 0.25, 0.5, true, true},
        {"m1 = 1 - 2^-40", 0.5 - 0x1p-40, 0.25, 1.0, false, true},
        {"m2 = 1 - 2^-39", -1.0 + 0x1p-40, 0.0, 0.5, false, true},
        {"m1 - m2 near 0", -0.0625 + 0x1p-40, 0.25, 0.5, false, true},
    };
    for (const SingularCase& c : table) {
        SCOPED_TRACE(c.name);
        Inputs in{0.3, c.P2, c.P3, c.P4, 0.0, 6, 0.2, {}, {}, {}};
        in.A = kxtest::series(6, 0.2, 2.0, 31);
        in.B = kxtest::series(6, -1.5, 2.0, 32);
        in.C = kxtest::series(6, -1.0, 1.0, 33);
        const Jac j = run_both(in);
        int bad = 0;
        for (int e = 0; e < 25; ++e) {
            if (finite(j.v[e])) {
                for (int w = 0; w < W; ++w)
                    EXPECT_TRUE(finite(j.at(e, w))) << where(e, w) << ": " << j.at(e, w);
            } else {
                ++bad;
                EXPECT_TRUE(c.at_point) << e;
                for (int w : {dP2, dP3, dP4})
                    EXPECT_FALSE(finite(j.at(e, w))) << where(e, w) << ": " << j.at(e, w);
            }
        }
        EXPECT_EQ(bad > 0, c.at_point);
        for (int k = 1; k <= 6; ++k)
            EXPECT_EQ(finite(j.v[kxtest::out1(k)]), c.m1_sums_finite) << "out1[" << k << "]";
        expect_structural_zeros(j);
    }
}

// Non-finite inputs. P7 is read by out0 alone, so P7 = inf or NaN leaves
// every other element and partial as it was. P1 = NaN leaves the elements
// without P1 (out1[2], [3], [4], [13], out2[2], [7]) as they were; out1[1]
// = cumA P1 + geoBm turns NaN, but its P1 partial is cumA alone (geoBm and
// cumA carry no P1 partial, so no NaN term is formed). A NaN datum reaches
// the partials only as a factor; out3's stay +0.0.
TEST(JacobianSpecial, NonFiniteInputs)
{
    const Inputs base_in = generic();
    const Jac base = run_both(base_in);
    for (double P7 : {inf, -inf, qnan}) {
        SCOPED_TRACE("P7 = " + std::to_string(P7));
        Inputs in = base_in;
        in.P7 = P7;
        const Jac j = run_both(in);
        for (int e = 1; e < 25; ++e)
            for (int w = 0; w < W; ++w)
                EXPECT_EQ(bits(j.at(e, w)), bits(base.at(e, w))) << where(e, w);
        EXPECT_FALSE(finite(j.at(0, dP7)));
    }
    {
        SCOPED_TRACE("P1 = NaN");
        Inputs in = base_in;
        in.P1 = qnan;
        const Jac j = run_both(in);
        for (int e : {kxtest::out1(2), kxtest::out1(3), kxtest::out1(4), kxtest::out1(13),
                      kxtest::out2(2), kxtest::out2(7)})
            for (int w = 0; w < W; ++w)
                EXPECT_EQ(bits(j.at(e, w)), bits(base.at(e, w))) << where(e, w);
        const int o11 = kxtest::out1(1);
        EXPECT_TRUE(std::isnan(j.v[o11]));
        EXPECT_EQ(bits(j.at(o11, dP1)), bits(base.at(o11, dP1)));
        EXPECT_TRUE(finite(j.at(o11, dP1)));
        for (int w : {dP2, dP3, dP4})
            EXPECT_TRUE(std::isnan(j.at(o11, w))) << where(o11, w);
        expect_structural_zeros(j);
    }
    {
        SCOPED_TRACE("A[2] = NaN");
        Inputs in = base_in;
        in.A[2] = qnan;
        const Jac j = run_both(in);
        EXPECT_TRUE(std::isnan(j.v[kxtest::out3(1)]));
        expect_structural_zeros(j);
    }
    {
        SCOPED_TRACE("P2 = NaN");
        Inputs in = base_in;
        in.P2 = qnan;
        const Jac j = run_both(in);
        for (int e = 1; e < 21; ++e) {
            if (e == kxtest::out2(5))
                continue;
            EXPECT_TRUE(std::isnan(j.v[e])) << e;
            for (int w : {dP2, dP3, dP4})
                EXPECT_TRUE(std::isnan(j.at(e, w))) << where(e, w);
        }
        expect_structural_zeros(j);
        // Every NaN, of the values and of the partials, has the bits of the
        // default quiet NaN the values carry.
        const std::uint64_t nan_bits = bits(j.v[kxtest::out1(1)]);
        for (double x : j.d)
            if (std::isnan(x))
                EXPECT_EQ(bits(x), nan_bits);
    }
}

}  // namespace
