// Tests of the moment kernel's direct evaluation: factors, single terms, pair
// sums, cross sums, outputs, and the NaN patterns of degenerate inputs.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kalvex.h"
#include "kx_pow.h"
#include "pow_special.h"
#include "test_util.h"
#include "steps.h"

using kalvex::PairEvaluation;
using kxtest::near10;
using kxtest::near7;

namespace {

const double inf = std::numeric_limits<double>::infinity();
// A NaN compares unequal to everything, itself included, so the tests below detect it with
// std::isnan, kxtest::same or its bit pattern, not with EXPECT_EQ on the value.
const double qnan = std::numeric_limits<double>::quiet_NaN();

// The fields run P1, P2, P3, P4, P5, N, P7, then the arrays A, B and C, so 5 is N and must not
// exceed the length of the three lists. P2, P3 and P4 give m2 = 0.44640625, below 1, which sends
// this vector down the corrected path.
const kxtest::Inputs vector1{0.3, 0.6, 0.05, 0.5, 7.0, 5, 0.01,
                             {0.8, 1.3, 0.6, 1.1, 0.9},
                             {0.9, 2.0, 0.5, 1.5, 1.0},
                             {0.2, -0.4, 0.7, 0.1, 0.3}};
// The counterpart of vector1 on the plain path: its P2, P3 and P4 give m2 = 1.275625, which is at
// least 1. Changing these three values could move the vector to the other path and leave one path
// without a reference.
const kxtest::Inputs vector2{-0.4, 0.1, 0.5, 0.5, 7.0, 4, 0.02,
                             {1.2, 0.7, 1.5, 0.9},
                             {1.6, 0.6, 2.4, 1.0},
                             {0.5, -0.2, 0.3, 0.8}};

// Exact doubles on which the kernel and the Python model (tests/model,
// whose powers are correctly rounded by MPFR) agree, besides the ten-digit
// published values checked below. tests/model/pinned.py prints this block;
// the test model_pinned_values checks that the model still gives it.
// BEGIN values pinned by the model
namespace pinned {

// ParameterFactors of the two vectors and the two worked examples, in the
// record's field order.
const double vector1_factors[17] = {
    0x1.0000000000000p-2, 0x1.5333333333333p-1, 0x1.c91eb851eb852p-2, 0x1.599999999999ap-2,
    0x1.1b70a3d70a3d7p-1, 0x1.ba8f5c28f5c28p-3, 0x1.3b425ed097b42p+2, 0x1.f684bda12f684p+1,
    0x1.f684bda12f684p+0, 0x1.8127ba9eb5d40p+3, 0x1.08d52efb2d0a4p+2, 0x1.568afdfd80213p+2,
    0x1.2aba5e353f7cfp-4, 0x1.e9ff34d6a161dp-4, -0x1.c9eb851eb851fp-3, 0x1.d28f5c28f5c2ap-4,
    0x1.8666666666666p-1,
};
// Here m2 exceeds 1, so the sixth entry (g2 = 1 - m2 = -0.275625) and the factors that take their
// sign from it are negative, unlike those of vector 1.
const double vector2_factors[17] = {
    0x1.0000000000000p-2, 0x1.7333333333333p-1, 0x1.468f5c28f5c29p+0, 0x1.199999999999ap-2,
    -0x1.1a3d70a3d70a4p-2, -0x1.19eb851eb851fp-1, 0x1.91745d1745d17p+2, 0x1.51745d1745d17p+2,
    0x1.51745d1745d17p+1, -0x1.bc5250259de3cp+2, 0x1.0d0cfc30db568p+4, -0x1.a62e5598e1ddep+3,
    -0x1.361cac083126fp-3, 0x1.36d119ce075f7p-3, -0x1.9851eb851eb85p-3, 0x1.35c28f5c28f5dp-4,
    0x1.b99999999999ap+0,
};
const double corrected_factors[17] = {
    0x1.47ae147ae147cp-3, 0x1.84189374bc6a8p-1, 0x1.298e53eb399f5p-1, 0x1.ef9db22d0e560p-3,
    0x1.ace358298cc16p-2, 0x1.6a28fe260b2ccp-3, 0x1.d0ecf56be69c9p+2, 0x1.90ecf56be69c9p+2,
    0x1.90ecf56be69c9p+1, 0x1.ada33d9481ed9p+4, 0x1.5041158713030p+3, 0x1.3bb62ebe8e3dep+3,
    0x1.5e922d4fd591bp-5, 0x1.2f5f13fceabc4p-4, -0x1.77ad4b2745bf2p-3, 0x1.dfc19c17225b7p-5,
    0x1.b74bc6a7ef9dbp-1,
};
// With m1 = 1.25 both m1 and m2 lie above 1. Then g1 is -0.25 and rA is (1 + 1.25) / -0.25 = -9,
// the value the plain worked example uses further down.
const double plain_factors[17] = {
    0x1.0000000000000p-2, 0x1.4000000000000p+0, 0x1.aeb851eb851ecp+0, -0x1.0000000000000p-2,
    -0x1.5d70a3d70a3d8p-1, -0x1.bae147ae147b0p-2, -0x1.2000000000000p+3, -0x1.4000000000000p+3,
    -0x1.4000000000000p+2, 0x1.ce6d80bd69102p+4, 0x1.0b7050ea6be06p+4, 0x1.7717717717716p+2,
    0x1.bae147ae147b0p-4, 0x1.2e43fe5c91d17p-2, 0x1.4000000000000p-2, 0x1.0000000000000p-4,
    0x1.a666666666666p+0,
};
// All 25 outputs: out0, out1[1..13], out2[1..7], out3[1..4].
const double vector1_outputs[25] = {
    -0x1.b39816eed451ep+5, 0x1.4479274927913p+3, -0x1.bcc6963dc486cp-2, -0x1.0cadccc00bc89p-1,
    -0x1.7d24c1bb86546p-2, 0x1.8f2e17b2031cdp+2, 0x1.604590ad03d9ap+3, -0x1.81b63281914a6p-2,
    0x1.0bad09bbd733ap-5, 0x1.d9d4f0af68015p+2, -0x1.ebd017a7dd3a7p-1, 0x1.f58ce2ae58910p+2,
    -0x1.9cc8110e3d25ap-1, -0x1.9304b32011acfp+0, 0x1.635f002d3ee5ap+6, -0x1.1ddb914ca4bf4p+0,
    0x1.a2df8daf8df7ap+4, -0x1.180e40b8c00c2p+2, 0x1.2cccccccccccdp+2, 0x1.b1d16f6b37f30p+4,
    -0x1.7d24c1bb86546p-2, 0x1.2cccccccccccdp+2, 0x1.799999999999ap+2, 0x1.482a17e82d714p+2,
    0x1.cccccccccccccp-1,
};
// Flat index k maps to out1 at 1 to 13, out2 at 14 to 20 and out3 at 21 to 24. For example, index
// 18 is out2[5] and index 21 is out3[1]; both hold 4.3 here, the sum of A.
const double vector2_outputs[25] = {
    -0x1.a2b3112593c5ap+5, 0x1.598c7e28240b6p+0, -0x1.c24dd2f1a9fbep+1, -0x1.c0d67b4db5cf4p+1,
    -0x1.7393fdd20c368p+1, -0x1.00f89a0275254p+2, 0x1.0c58793dd97f6p+3, 0x1.8ad5052043aa0p-7,
    0x1.000f884436f8cp+1, -0x1.4317ddbc309cep+1, -0x1.8b2abccaa4a2ap+3, -0x1.8659cffa7eb6cp+0,
    -0x1.e8b578f768702p+1, -0x1.92f3e83b43b38p+3, -0x1.b5deae3ff334ep+4, -0x1.16aefe5d8928ep+3,
    0x1.099652bd3c360p+3, -0x1.af95a63551d04p+4, 0x1.1333333333333p+2, 0x1.3562802c16583p+4,
    -0x1.7393fdd20c368p+1, 0x1.1333333333333p+2, 0x1.6666666666666p+2, 0x1.25d50c58b502ap+2,
    0x1.6666666666666p+0,
};
// The cross sums crA .. crI after the last observation.
const double vector1_cross[9] = {
    0x1.d65c70d81b417p+1, 0x1.e68d95372ec1bp+1, 0x1.7e1c7987c1b94p+2, 0x1.716b6a559ba91p+3,
    0x1.e223bf21f59cfp+2, 0x1.7b4dd28201674p+2, 0x1.4461dac9b179fp+2, 0x1.aef61de69ad43p+3,
    0x1.e5f26e47f756ap+1,
};
const double vector2_cross[9] = {
    0x1.001dbc97a4533p+1, 0x1.f61521675fe77p+0, 0x1.dd4bb072a2f44p+1, 0x1.47bb4408a081bp+2,
    -0x1.8ad5052043aa0p-6, 0x1.fcd5767b39235p+1, 0x1.6b0b1184a6b64p+1, 0x1.02b020c49ba60p+1,
    -0x1.6ecd0520d130ap-1,
};
// PairSums of observation 0 of vector 1, in the record's field order.
const double vector1_pairs0[17] = {
    0x1.25a0beaf62be6p+1, 0x1.0437939328e0bp+1, 0x1.21956ec65ec0dp+0, 0x1.005f93470d317p-1,
    0x1.5524207fdd2cap+1, 0x1.12189ccbd33d2p+1, 0x1.94c58fbc52f02p+0, 0x1.b19a1cac08312p+1,
    -0x1.021ae1058f24dp-1, 0x1.ccbfc8066f354p-1, 0x1.d8b620eaf251ap+2, 0x1.6fa4632bf81fcp+2,
    0x1.27638d4fdf3b5p+2, 0x1.4538a8ef0e26ep+0, 0x1.8445fe2e9c9ebp+0, 0x1.20974ac3bb09ap+2,
    0x1.d7d76fb8321f5p+0,
};
// Worked examples: for each observation t15, t25, geo1, geo2, cum1, mix,
// tail1, lin2 (the weights as weights_of reads them); then the eighteen
// sums in the order of WorkedSums.
const double corrected_observation0[8] = {
    0x1.5e8add236a58ep+0, 0x1.e7f47f99bf0b3p+0, 0x1.c20c49ba5e355p+0, 0x1.94c729f59ccfap+0,
    0x1.610624dd2f1aap+1, 0x1.2b69b9d7fd82ap+1, 0x1.c20c49ba5e355p+0, 0x1.0637ef5a964e4p+2,
};
const double corrected_observation1[8] = {
    0x1.a62b6d24cef45p-1, 0x1.022adef2951edp+0, 0x1.0000000000000p+0, 0x1.0000000000000p+0,
    0x1.0000000000002p+0, 0x1.0000000000004p+0, 0x1.0000000000001p+0, 0x1.0000000000000p+0,
};
// The last observation has weight zero. The mix entry is 1.5 * 2^-49, about 2.7e-15, which is
// rounding residue. It is pinned too, so regrouping the arithmetic of that weight shows up here
// although the value is zero in exact arithmetic.
const double corrected_observation2[8] = {
    0x1.e9e5dff4e43d9p+0, 0x1.aa361233c691bp+1, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x1.8000000000000p-49, 0x0.0p+0, 0x0.0p+0,
};
// The first three entries are the plain sums of a, b and c: 1.2 + 0.8 + 1.5 = 3.5, 5 and 0.2. The
// third shows ordinary rounding in its last digit, so the order of the additions is part of what
// is pinned.
const double corrected_sums[18] = {
    0x1.c000000000000p+1, 0x1.4000000000000p+2, 0x1.9999999999999p-3, 0x1.06e19ceaad842p+2,
    0x1.0703afb7e9100p+2, 0x1.5404ea4a8c155p+2, 0x1.db3d07c84b5dep+1, 0x1.683b0fa086f3bp+1,
    -0x1.2c8aa285d1658p-6, -0x1.8ece8ffbeb544p-6, 0x1.9dab5160e8839p+1, 0x1.16ff84cf316fap+2,
    0x1.016d15d6addcap+2, 0x1.c2731e0315f81p+1, 0x1.01c3e88030059p+2, 0x1.ac3bca052a2f1p+1,
    0x1.f170b8bd486afp+1, 0x1.6ddcb8d31ac44p+2,
};
const double plain_observation0[8] = {
    0x1.50854f2c3d222p+0, 0x1.93d32bceafc29p+0, 0x1.2000000000000p+1, 0x1.575c28f5c28f5p+1,
    0x1.a000000000000p+1, 0x1.f75c28f5c28f3p+1, 0x1.2000000000000p+1, 0x1.8bae147ae1478p+2,
};
const double plain_observation1[8] = {
    0x1.6e5b7d16657e2p-1, 0x1.2515fdab8464ep-1, 0x1.0000000000000p+0, 0x1.0000000000000p+0,
    0x1.0000000000000p+0, 0x1.0000000000000p+0, 0x1.0000000000000p+0, 0x1.0000000000008p+0,
};
const double plain_observation2[8] = {
    0x1.d64d51e0db1c6p+0, 0x1.60b9fd68a4554p+1, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
};
const double plain_sums[18] = {
    0x1.c000000000000p+1, 0x1.4000000000000p+2, 0x1.9999999999999p-3, 0x1.ef002fcc257edp+1,
    0x1.2cccccccccccdp+2, 0x1.8666666666667p+2, 0x1.2000000000000p+2, 0x1.6800000000000p+2,
    0x1.0000000000000p-5, 0x1.d658a32f44910p-4, 0x1.d62cd8575e25ep+1, 0x1.07c98859b36a1p+2,
    0x1.337367ce9bdbbp+2, 0x1.1fae147ae147ap+3, 0x1.78a2f9caee8c2p+2, 0x1.07c98859b36a1p+2,
    0x1.2fe8d8f8541f6p+2, 0x1.07020c49ba5e2p+3,
};

}  // namespace pinned
// END values pinned by the model

// The kernel's direct walk, and every observation's pair sums when asked.
kalvex::SeriesSums walk(const kxtest::Inputs& in, std::vector<kalvex::PairSums>* pairs = nullptr)
{
    // P2, P3 and P4 enter the walk through these factors; P1 is passed on separately. P5 and P7
    // are not used here, so a test that varies them has to go through kxtest::run instead.
    const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(in.P2, in.P3, in.P4);
    // The walk adds to the sums it is given, so they have to start at zero.
    kalvex::SeriesSums s{};
    kalvex::walk_observations_direct(pf, in.P1, in.N, in.A.data(), in.B.data(), in.C.data(), s);
    // The pair sums come from a second pass by the test helper with the same arguments, and they
    // replace whatever the caller's vector held. The returned sums do not depend on whether they
    // were requested.
    if (pairs)
        *pairs = kxtest::direct_pair_sums(pf, in.P1, in.N, in.A.data(), in.B.data(), in.C.data());
    return s;
}

// got[0..n) against pinned values, bit for bit.
::testing::AssertionResult same_bits(const double* got, const double* want, int n)
{
    // The comparison is on bit patterns, so +0.0 and -0.0 differ and a NaN matches another NaN
    // with the same sign and payload. It stops at the first mismatch, and later elements may
    // differ as well.
    for (int k = 0; k < n; ++k) {
        if (kxtest::bits(got[k]) != kxtest::bits(want[k])) {
            char buf[96];
            // The %a format prints the exact double in the same hexadecimal notation as the pinned
            // block, so the two can be compared directly. Ninety-six characters hold an int and
            // two such numbers with the fixed text.
            std::snprintf(buf, sizeof buf, "element %d is %a, pinned %a", k, got[k], want[k]);
            return ::testing::AssertionFailure() << buf;
        }
    }
    return ::testing::AssertionSuccess();
}

// --- power function --------------------------------------------------------

TEST(Power, SpecialValues)
{
    for (const powspecial::Case& c : powspecial::cases) {
        const double v = kalvex::kx_pow(c.x, c.y);
        // The sign of a zero result matters here, and streams do not make it easy to see, so the
        // message spells out when the expected value is negative.
        EXPECT_TRUE(kxtest::same(v, c.expected))
            << "pow(" << c.x << ", " << c.y << ") = " << v << ", expected " << c.expected
            << (std::signbit(c.expected) ? " (negative)" : "");
    }
}

// --- parameter factors ----------------------------------------------------

TEST(ParameterFactors, ReferenceValues)
{
    struct Row {
        double P2, P3, P4;
        double q4, m1, m2, m3, g1, g2, d12, rA, rB, kA, kB, kC, kD, kE, kF, kG, g1sq;
    };
    // The rows are P2, P3 and P4 of vector1 and vector2. The expected numbers fit m1 = P2 + P3 (1
    // + P4^2) and m3 = P2 + P3 (3 + P4^2): the first row gives 0.6 + 0.05 * 1.25 = 0.6625 and 0.6
    // + 0.05 * 3.25 = 0.7625.
    const Row rows[] = {
        {0.6, 0.05, 0.5, 0.25, 0.6625, 0.44640625, 0.7625, 0.3375, 0.55359375, 0.21609375,
         4.925925926, 3.925925926, 1.962962963, 12.03609973, 4.138011689, 5.352233408,
         0.072931640625, 0.1196281494, -0.22359375, 0.11390625},
        {0.1, 0.5, 0.5, 0.25, 0.725, 1.275625, 1.725, 0.275, -0.275625, -0.550625,
         6.272727273, 5.272727273, 2.636363636, -6.942523991, 16.81567020, -13.19315605,
         -0.151421875, 0.1517660156, -0.199375, 0.075625},
    };
    // Both rows run even when a check fails, since EXPECT does not leave the test; the trace then
    // tells which P2 the failure belongs to.
    for (const Row& r : rows) {
        const kalvex::ParameterFactors f = kalvex::compute_parameter_factors(r.P2, r.P3, r.P4);
        SCOPED_TRACE("P2 = " + std::to_string(r.P2));
        EXPECT_TRUE(near10(f.q4, r.q4));
        EXPECT_TRUE(near10(f.m1, r.m1));
        EXPECT_TRUE(near10(f.m2, r.m2));
        EXPECT_TRUE(near10(f.m3, r.m3));
        EXPECT_TRUE(near10(f.g1, r.g1));
        EXPECT_TRUE(near10(f.g2, r.g2));
        EXPECT_TRUE(near10(f.d12, r.d12));
        EXPECT_TRUE(near10(f.rA, r.rA));
        EXPECT_TRUE(near10(f.rB, r.rB));
        EXPECT_TRUE(near10(f.kA, r.kA));
        EXPECT_TRUE(near10(f.kB, r.kB));
        EXPECT_TRUE(near10(f.kC, r.kC));
        EXPECT_TRUE(near10(f.kD, r.kD));
        EXPECT_TRUE(near10(f.kE, r.kE));
        EXPECT_TRUE(near10(f.kF, r.kF));
        EXPECT_TRUE(near10(f.kG, r.kG));
        EXPECT_TRUE(near10(f.g1sq, r.g1sq));
    }
}

// The same factors to the last bit, for all four parameter sets. A regrouped formula can still
// agree to ten digits in the test above and fail here.
TEST(ParameterFactors, ExactBits)
{
    struct Row {
        double P2, P3, P4;
        const double* want;
    };
    const Row rows[] = {{0.6, 0.05, 0.5, pinned::vector1_factors}, {0.1, 0.5, 0.5, pinned::vector2_factors},
                        {0.7, 0.05, 0.4, pinned::corrected_factors}, {1.0, 0.2, 0.5, pinned::plain_factors}};
    for (const Row& r : rows) {
        const kalvex::ParameterFactors f = kalvex::compute_parameter_factors(r.P2, r.P3, r.P4);
        double got[17];
        // The assertion catches an added or removed field, but not two fields that swap places.
        // Such a swap compiles and then shows up as mismatches, because the pinned arrays follow
        // the declaration order of the record.
        static_assert(sizeof got == sizeof f, "ParameterFactors holds 17 doubles");
        // Copying the bytes into an array lets the record be compared by index without reading
        // past a member through a pointer.
        std::memcpy(got, &f, sizeof got);
        EXPECT_TRUE(same_bits(got, r.want, 17)) << "P2 = " << r.P2;
    }
}

// With P3 = 0 the scale adds nothing, so m1 must be P2 itself and m2 its square. Exact equality is
// required: the terms that vanish may not disturb the last bit.
TEST(ParameterFactors, ZeroScaleGivesPlainMoments)
{
    for (double P2 : {0.3, -0.7, 1.5, 0.0}) {
        const kalvex::ParameterFactors f = kalvex::compute_parameter_factors(P2, 0.0, 0.0);
        EXPECT_EQ(f.m1, P2);
        EXPECT_EQ(f.m2, P2 * P2);
    }
}

// Exact degenerate factors and which of the derived factors they break.
TEST(ParameterFactors, DegenerateFactors)
{
    // The parameters are dyadic fractions, so the moments come out exactly: m1 = 0.5 + 0.25 * (1 +
    // 1) = 1. A denominator 1 - m1 is then a true zero and not a tiny number, and the quotients
    // become infinite instead of merely large.
    const kalvex::ParameterFactors a = kalvex::compute_parameter_factors(0.5, 0.25, 1.0);
    EXPECT_EQ(a.m1, 1.0);
    EXPECT_EQ(a.m2, 1.375);
    for (double v : {a.rA, a.rB, a.kA, a.kB, a.kD})
        EXPECT_TRUE(std::isinf(v)) << v;
    EXPECT_TRUE(std::isnan(a.kC));
    // The reference rows fit kE = g1 * d12 and kG = -m1 * g1, so both vanish together with g1 = 1
    // - m1.
    EXPECT_EQ(a.kE, 0.0);
    EXPECT_EQ(a.kG, 0.0);
    EXPECT_EQ(a.g1sq, 0.0);

    // m1 = -0.125 + 0.5 * 1.25 = 0.5, and m2 is exactly 1. Now g2 is zero while g1 is not, so a
    // different group of factors breaks than in the case above.
    const kalvex::ParameterFactors b = kalvex::compute_parameter_factors(-0.125, 0.5, 0.5);
    EXPECT_EQ(b.m1, 0.5);
    EXPECT_EQ(b.m2, 1.0);
    EXPECT_TRUE(std::isinf(b.kC));
    EXPECT_TRUE(std::isinf(b.kD));
    // The reference rows fit kF = g2 * d12, which is zero here through g2.
    EXPECT_EQ(b.kF, 0.0);

    // m1 = -0.0625 + 0.25 * 1.25 = 0.25 equals m2, so the difference d12 is zero although neither
    // moment is 1.
    const kalvex::ParameterFactors c = kalvex::compute_parameter_factors(-0.0625, 0.25, 0.5);
    EXPECT_EQ(c.m1, 0.25);
    EXPECT_EQ(c.m2, 0.25);
    EXPECT_TRUE(std::isinf(c.kB));
    EXPECT_TRUE(std::isinf(c.kC));
    // Both kE and kF contain the factor d12 and vanish with it.
    EXPECT_EQ(c.kE, 0.0);
    EXPECT_EQ(c.kF, 0.0);

    // m1 = -0.5 + 0.25 * 2 = 0. Here kG is zero through its factor m1, whereas in the first case
    // it was zero through 1 - m1. EXPECT_EQ accepts either sign of zero.
    const kalvex::ParameterFactors d = kalvex::compute_parameter_factors(-0.5, 0.25, 1.0);
    EXPECT_EQ(d.m1, 0.0);
    EXPECT_EQ(d.kG, 0.0);
}

// --- single terms ------------------------------------------------------------

// Weights of observation i, read back from the sums of a probe observation
// with a = b = c = 1 on fresh sums.
struct Weights {
    double geo1, geo2, cum1, mix, tail1, lin2;
};

// The weights depend on the factors, N and i, not on the data, so a separate probe can recover
// them without touching the caller's running sums. The factors must have a nonzero m1, since it is
// divided out below.
Weights weights_of(const kalvex::ParameterFactors& pf, std::int32_t N, std::int32_t i)
{
    kalvex::SeriesSums s{};
    // With a = b = 1 the difference b - a^2 is zero, so the powers of a are 1 on either path and
    // each sum read below is a bare weight, up to the factor divided out.
    const kalvex::ObservationTerms t = kalvex::accumulate_observation(pf, s, N, i, 1.0, 1.0, 1.0);
    // The sum mixB carries an extra factor m1, which the division removes. In the corrected
    // example it is 0.758 * (2.339164 * 1.6 + 1 * 0.9) = 3.519138.
    return Weights{s.geoB, s.geo2T25 / t.t25, s.cumB, s.mixB / pf.m1, s.tailAB, s.linA};
}

// Expected powers of a for one observation, followed by its weights in the order of Weights. The
// position in the initializer decides the meaning, so the two lists have to stay in step.
struct WorkedObservation {
    double t15, t25, geo1, geo2, cum1, mix, tail1, lin2;
};

// The geo, cum, mix, tail and lin sums weight each term by the observation's weight. The ones
// ending in m also carry a moment factor: geoBm is m1 * geoB (0.758 * 3.7128 = 2.814302), and
// geo2Cm is m2 times the geo2-weighted sum of c.
struct WorkedSums {
    double sumA, sumB, sumC, sumT15, cumA, cumB, geoB, geoBm, geoCm, geo2Cm, geoT15, geoT25,
        geo2T25, mixB, mixT15, tailU25, tailAB, linA;
};

// Feeds three observations into one running record and checks the terms and weights at each step
// and the totals at the end. The initial record is zero and i has to rise from 0 to 2, since s
// carries over between iterations.
void check_worked_example(double P2, double P3, double P4, const WorkedObservation (&obs)[3],
                          const WorkedSums& want)
{
    const double a[] = {1.2, 0.8, 1.5}, b[] = {1.6, 0.9, 2.5}, c[] = {0.1, -0.2, 0.3};
    const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(P2, P3, P4);
    kalvex::SeriesSums s{};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("observation " + std::to_string(i));
        const kalvex::ObservationTerms t = kalvex::accumulate_observation(pf, s, 3, i, a[i], b[i], c[i]);
        EXPECT_TRUE(near7(t.t15, obs[i].t15));
        EXPECT_TRUE(near7(t.t25, obs[i].t25));
        // This call accumulates into its own fresh record, so reading the weights in the middle of
        // the loop leaves s unchanged.
        const Weights w = weights_of(pf, 3, i);
        EXPECT_TRUE(near7(w.geo1, obs[i].geo1));
        EXPECT_TRUE(near7(w.geo2, obs[i].geo2));
        EXPECT_TRUE(near7(w.cum1, obs[i].cum1));
        EXPECT_TRUE(near7(w.tail1, obs[i].tail1));
        EXPECT_TRUE(near7(w.lin2, obs[i].lin2));
        // The last mix weight is zero in exact arithmetic but can keep a rounding residue, so it
        // needs an absolute bound instead of a comparison with a nonzero reference.
        if (i < 2)
            EXPECT_TRUE(near7(w.mix, obs[i].mix));
        else
            EXPECT_LT(std::fabs(w.mix), 1e-13);  // zero up to a residue of kD's last bits
    }
    EXPECT_TRUE(near7(s.sumA, want.sumA));
    EXPECT_TRUE(near7(s.sumB, want.sumB));
    EXPECT_TRUE(near7(s.sumC, want.sumC));
    EXPECT_TRUE(near7(s.sumT15, want.sumT15));
    EXPECT_TRUE(near7(s.cumA, want.cumA));
    EXPECT_TRUE(near7(s.cumB, want.cumB));
    EXPECT_TRUE(near7(s.geoB, want.geoB));
    EXPECT_TRUE(near7(s.geoBm, want.geoBm));
    EXPECT_TRUE(near7(s.geoCm, want.geoCm));
    EXPECT_TRUE(near7(s.geo2Cm, want.geo2Cm));
    EXPECT_TRUE(near7(s.geoT15, want.geoT15));
    EXPECT_TRUE(near7(s.geoT25, want.geoT25));
    EXPECT_TRUE(near7(s.geo2T25, want.geo2T25));
    EXPECT_TRUE(near7(s.mixB, want.mixB));
    EXPECT_TRUE(near7(s.mixT15, want.mixT15));
    EXPECT_TRUE(near7(s.tailU25, want.tailU25));
    EXPECT_TRUE(near7(s.tailAB, want.tailAB));
    EXPECT_TRUE(near7(s.linA, want.linA));
    // The single terms never touch the cross sums.
    EXPECT_EQ(s.crA, 0.0);
    // Cross sums are filled by fold_pair_sums from the pairs of an observation, which this loop
    // does not call, so they keep their initial zero.
    EXPECT_EQ(s.crI, 0.0);
}

// The worked examples to the last bit: t15, t25 and the weights of each
// observation, and the eighteen sums.
void check_worked_bits(double P2, double P3, double P4, const double* const (&obs)[3], const double* sums)
{
    // The data must equal those in check_worked_example, because the pinned numbers and the
    // seven-digit ones describe the same two calculations.
    const double a[] = {1.2, 0.8, 1.5}, b[] = {1.6, 0.9, 2.5}, c[] = {0.1, -0.2, 0.3};
    const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(P2, P3, P4);
    kalvex::SeriesSums s{};
    for (int i = 0; i < 3; ++i) {
        const kalvex::ObservationTerms t = kalvex::accumulate_observation(pf, s, 3, i, a[i], b[i], c[i]);
        const Weights w = weights_of(pf, 3, i);
        // The order has to match the pinned observation arrays, which list t15 and t25 first and
        // then the weights. Nothing but the failing comparison would reveal two swapped entries.
        const double got[8] = {t.t15, t.t25, w.geo1, w.geo2, w.cum1, w.mix, w.tail1, w.lin2};
        EXPECT_TRUE(same_bits(got, obs[i], 8)) << "observation " << i;
    }
    // This order is that of WorkedSums, written out by hand because SeriesSums also holds the
    // cross sums and so cannot be copied as a block of eighteen.
    const double got[18] = {s.sumA, s.sumB, s.sumC, s.sumT15, s.cumA, s.cumB, s.geoB, s.geoBm, s.geoCm,
                            s.geo2Cm, s.geoT15, s.geoT25, s.geo2T25, s.mixB, s.mixT15, s.tailU25, s.tailAB,
                            s.linA};
    EXPECT_TRUE(same_bits(got, sums, 18)) << "sums";
}

TEST(Observation, WorkedExamplesExactBits)
{
    const double* const corrected[3] = {pinned::corrected_observation0, pinned::corrected_observation1,
                                        pinned::corrected_observation2};
    const double* const plain[3] = {pinned::plain_observation0, pinned::plain_observation1,
                                    pinned::plain_observation2};
    {
        // The inner braces end the trace before the next example starts, so a failure in the plain
        // path is not labelled as corrected too.
        SCOPED_TRACE("corrected path");
        check_worked_bits(0.7, 0.05, 0.4, corrected, pinned::corrected_sums);
    }
    {
        SCOPED_TRACE("plain path");
        check_worked_bits(1.0, 0.2, 0.5, plain, pinned::plain_sums);
    }
}

TEST(Observation, WorkedExampleCorrectedPath)
{
    // With m1 = 0.758 and m2 = 0.581164 the first observation has geo1 = 1 + m1 = 1.758, geo2 = 1
    // + m2 and cum1 = 1 + (1 + m1) = 2.758. The second observation has all weights 1 and the third
    // all 0.
    const WorkedObservation obs[3] = {
        {1.369306, 1.906075, 1.758, 1.581164, 2.758, 2.339164, 1.758, 4.097164},
        {0.8245501, 1.008467, 1, 1, 1, 1, 1, 1},
        {1.913664, 3.329775, 0, 0, 0, 0, 0, 0},
    };
    // For example, geoB = 1.758 * 1.6 + 1 * 0.9 = 3.7128 and cumA = 2.758 * 1.2 + 0.8 = 4.1096.
    // The third observation drops out of the weighted sums, but the plain ones such as sumA = 3.5
    // include it.
    const WorkedSums want{3.5, 5, 0.2, 4.107520, 4.1096, 5.3128, 3.7128, 2.814302, -0.0183436,
                          -0.02434124, 3.231791, 4.359346, 4.022283, 3.519138, 4.027582,
                          3.345575, 3.886252, 5.716597};
    check_worked_example(0.7, 0.05, 0.4, obs, want);
}

TEST(Observation, WorkedExamplePlainPath)
{
    // t25 is u25 on this path, and u25 is the same on both (the corrected
    // example publishes it). Of the weights only geo1 and geo2 of the first
    // observation are published here; the others follow from them as the
    // sums over the later observations they equal in exact arithmetic, with
    // m1 = 1.25, m2 = 1.6825, rA = -9, rB = -10 and M = 3: cum1 = 1 + (1 +
    // m1), mix = 1 + (m1 + m2), tail1 = geo1, lin2 = 1 + ((1 + m2) rA - (m1 +
    // m2) rB).
    const WorkedObservation obs[3] = {
        {1.314534, 1.577441, 2.25, 2.6825, 3.25, 3.9325, 2.25, 6.1825},
        {0.7155418, 0.5724334, 1, 1, 1, 1, 1, 1},
        {1.837117, 2.755676, 0, 0, 0, 0, 0, 0},
    };
    // The data are those of the corrected example, so the sums of a, b and c are the same. The
    // powers and the weights differ: geoB is now 2.25 * 1.6 + 0.9 = 4.5.
    const WorkedSums want{3.5, 5, 0.2, 3.867193, 4.7, 6.1, 4.5, 5.625, 0.03125, 0.1148306,
                          3.673244, 4.121676, 4.803919, 8.99, 5.884947, 4.121676, 4.748587, 8.219};
    check_worked_example(1.0, 0.2, 0.5, obs, want);
}

// The path depends on m2 alone: m2 >= 1 plain, below 1 or NaN corrected.
TEST(Observation, PathChoice)
{
    struct Row {
        double m2;
        bool plain;
    };
    // The values sit on both sides of the boundary: 1.0 itself is plain and the largest double
    // below it is corrected. NaN fails every ordered comparison, so rewriting the test m2 >= 1 as
    // a negated m2 < 1 would move it to the wrong path.
    const Row rows[] = {{1.0, true}, {1.5, true}, {std::nextafter(1.0, 0.0), false}, {0.3, false}, {qnan, false}};
    const double a = 2.0, b = 1.0;  // b < a*a: the correction is negative
    for (const Row& r : rows) {
        kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(0.6, 0.05, 0.5);
        // Overwriting m2 after the factors are computed leaves the others as they were, so a
        // change of path can come from m2 alone.
        pf.m2 = r.m2;
        kalvex::SeriesSums s{};
        const kalvex::ObservationTerms t = kalvex::accumulate_observation(pf, s, 1, 0, a, b, 0.0);
        if (r.plain) {
            // 2^1.5 = 2 sqrt(2) and 2^2.5 = 4 sqrt(2), rounded once.
            EXPECT_EQ(t.t15, 2 * std::sqrt(2.0)) << "m2 = " << r.m2;
            EXPECT_EQ(t.t25, 4 * std::sqrt(2.0)) << "m2 = " << r.m2;
        } else {
            // The expected values fit a^1.5 + 3/8 (b - a^2) / sqrt(a) and a^2.5 + 15/8 (b - a^2)
            // sqrt(a). With a = 2 and b = 1 the difference is -3, giving 2.828427 - 0.795495 =
            // 2.032932 and 5.656854 - 7.954951 = -2.298097.
            EXPECT_TRUE(near7(t.t15, 2.032932)) << "m2 = " << r.m2;
            EXPECT_TRUE(near7(t.t25, -2.298097)) << "m2 = " << r.m2;
        }
        // Observation 0 of N = 1 is also the last one, whose weights are zero, but sumT15 is
        // unweighted and so still equals the term exactly.
        EXPECT_EQ(s.sumT15, t.t15);
    }
}

// a = 0 and a < 0 on both paths: which terms and sums turn non-finite.
TEST(Observation, ZeroAndNegativeA)
{
    const kalvex::ParameterFactors corrected = kalvex::compute_parameter_factors(0.6, 0.05, 0.5);
    const kalvex::ParameterFactors plain = kalvex::compute_parameter_factors(0.1, 0.5, 0.5);
    struct Row {
        const kalvex::ParameterFactors* pf;
        double a, b;
        double t15;  // expected t15 (NaN where NaN)
        bool t25_finite;
    };
    // At a = 0 the corrected t15 divides b by zero: b = 1 gives +inf, b = -1 gives -inf and b = 0
    // gives NaN. In t25 the same correction is multiplied by a root of a instead, so it stays
    // finite. The plain path has no division and gives 0.
    const Row rows[] = {
        {&corrected, 0.0, 1.0, inf, true},
        {&corrected, 0.0, -1.0, -inf, true},
        {&corrected, 0.0, 0.0, qnan, true},
        {&plain, 0.0, 1.0, 0.0, true},
        {&corrected, -0.5, 1.0, qnan, false},
        {&plain, -0.5, 1.0, qnan, false},
    };
    for (const Row& r : rows) {
        // Fresh sums for each row keep a NaN of one row from spreading to the next.
        kalvex::SeriesSums s{};
        const kalvex::ObservationTerms t = kalvex::accumulate_observation(*r.pf, s, 3, 0, r.a, r.b, 0.5);
        SCOPED_TRACE("a = " + std::to_string(r.a) + ", b = " + std::to_string(r.b));
        EXPECT_TRUE(kxtest::same(t.t15, r.t15)) << t.t15;
        EXPECT_EQ(std::isfinite(t.t25), r.t25_finite);
        EXPECT_TRUE(kxtest::same(s.sumT15, r.t15));
        // Sums of a, b and c alone stay finite whatever a is.
        for (double v : {s.sumA, s.sumB, s.sumC, s.cumA, s.cumB, s.geoB, s.geoBm, s.geoCm, s.geo2Cm,
                         s.mixB, s.linA})
            EXPECT_TRUE(std::isfinite(v)) << v;
        // These two sums take a root or power of a itself, so a negative a spoils them while a
        // zero does not, just like t25.
        EXPECT_EQ(std::isfinite(s.tailU25), r.t25_finite);
        EXPECT_EQ(std::isfinite(s.tailAB), r.t25_finite);
    }
}

// --- pair sums and cross sums ----------------------------------------------

TEST(Pairs, PairSumsOfFirstObservation)
{
    // One record per observation, with the first at index 0 and the last at the back.
    std::vector<kalvex::PairSums> pairs;
    walk(vector1, &pairs);
    const kalvex::PairSums& p = pairs.at(0);
    EXPECT_TRUE(near10(p.psT15, 2.293968044));
    EXPECT_TRUE(near10(p.peT25, 2.032946059));
    EXPECT_TRUE(near10(p.pqT25, 1.131186412));
    EXPECT_TRUE(near10(p.pqE, 0.5007291817));
    EXPECT_TRUE(near10(p.plT15, 2.665165007));
    EXPECT_TRUE(near10(p.plM, 2.141376113));
    EXPECT_TRUE(near10(p.plqT15, 1.581139549));
    EXPECT_TRUE(near10(p.pgR, 3.387515625));
    EXPECT_TRUE(near10(p.pvA, -0.5041113204));
    EXPECT_TRUE(near10(p.pfE, 0.8999006756));
    EXPECT_TRUE(near10(p.pzM, 7.386116247));
    EXPECT_TRUE(near10(p.prT15, 5.74440841));
    EXPECT_TRUE(near10(p.prM, 4.615451172));
    EXPECT_TRUE(near10(p.plqM, 1.270395811));
    EXPECT_TRUE(near10(p.pgs, 1.516693007));
    EXPECT_TRUE(near10(p.pzq, 4.509234134));
    EXPECT_TRUE(near10(p.psM, 1.843131049));
    // The last observation visits no pair.
    const kalvex::PairSums& last = pairs.back();
    // Equality alone would accept -0.0, so the sign is checked as well: an observation without
    // pairs must leave the positive zeros it started with.
    for (double v : {last.psT15, last.pgR, last.pzq, last.psM})
        EXPECT_TRUE(v == 0.0 && !std::signbit(v));
}

TEST(Pairs, ExactPairAndCrossSums)
{
    std::vector<kalvex::PairSums> pairs;
    const kalvex::SeriesSums s1 = walk(vector1, &pairs);
    double p0[17];
    // As with the factors, this guards the number of fields but not their order, which has to stay
    // that of the pinned array.
    static_assert(sizeof p0 == sizeof(kalvex::PairSums), "PairSums holds 17 doubles");
    std::memcpy(p0, &pairs.at(0), sizeof p0);
    EXPECT_TRUE(same_bits(p0, pinned::vector1_pairs0, 17)) << "pair sums of observation 0";
    const kalvex::SeriesSums s2 = walk(vector2);
    // std::make_pair turns the array into a pointer, which gives both elements the same type, as
    // the braced list requires. The length is therefore lost, and the 9 below has to be kept right
    // by hand.
    for (const auto& v : {std::make_pair(&s1, pinned::vector1_cross), std::make_pair(&s2, pinned::vector2_cross)}) {
        const kalvex::SeriesSums& s = *v.first;
        const double cross[9] = {s.crA, s.crB, s.crC, s.crD, s.crE, s.crF, s.crG, s.crH, s.crI};
        EXPECT_TRUE(same_bits(cross, v.second, 9)) << (v.first == &s1 ? "vector 1" : "vector 2");
    }
}

TEST(Pairs, CrossSums)
{
    struct Row {
        const kxtest::Inputs* in;
        double crA, crB, crC, crD, crE, crF, crG, crH, crI;
    };
    // vector1 exercises the corrected path and vector2 the plain one. The small crE of vector 2,
    // about -0.024, is a sum with much cancellation, so it reacts first to a loss of precision.
    const Row rows[] = {
        {&vector1, 3.674696069, 3.801195766, 5.970487959, 11.54436223, 7.5334318, 5.926624896,
         5.068472573, 13.46754355, 3.7964609},
        {&vector2, 2.000907492, 1.961259926, 3.728872353, 5.120804795, -0.02409863949,
         3.975264368, 2.836275282, 2.021, -0.7164079287},
    };
    for (const Row& r : rows) {
        const kalvex::SeriesSums s = walk(*r.in);
        EXPECT_TRUE(near10(s.crA, r.crA));
        EXPECT_TRUE(near10(s.crB, r.crB));
        EXPECT_TRUE(near10(s.crC, r.crC));
        EXPECT_TRUE(near10(s.crD, r.crD));
        EXPECT_TRUE(near10(s.crE, r.crE));
        EXPECT_TRUE(near10(s.crF, r.crF));
        EXPECT_TRUE(near10(s.crG, r.crG));
        EXPECT_TRUE(near10(s.crH, r.crH));
        EXPECT_TRUE(near10(s.crI, r.crI));
    }
}

// A later observation's x = A_j that is zero or negative: which pair sums of
// the earlier observation turn non-finite.
TEST(Pairs, ZeroAndNegativeLaterObservation)
{
    const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(0.6, 0.05, 0.5);
    // The list must follow the declared field order, because the index sets below refer to
    // positions in it: 0 is psT15, 8 is pvA and 16 is psM.
    auto fields = [](const kalvex::PairSums& p) {
        return std::vector<double>{p.psT15, p.peT25, p.pqT25, p.pqE, p.plT15, p.plM, p.plqT15, p.pgR, p.pvA,
                                   p.pfE, p.pzM, p.prT15, p.prM, p.plqM, p.pgs, p.pzq, p.psM};
    };
    // Field order as above: indices of the fields that depend on x.
    const std::set<int> nan_for_negative = {0, 2, 3, 6, 8, 13, 14, 15, 16};
    // A zero splits the nine fields that a negative value turns to NaN: these four still become
    // NaN, and the five of the next set become infinite. A field in none of the sets has to remain
    // neither NaN nor infinite.
    const std::set<int> nan_for_zero = {0, 8, 14, 16};
    const std::set<int> inf_for_zero = {2, 3, 6, 13, 15};

    // The changed element, index 2, lies two places after observation 0 and two before the last
    // one, so its terms are not removed by a zero weight.
    std::vector<double> A = {0.8, 1.3, -0.6, 1.1, 0.9};
    auto neg = fields(kalvex::accumulate_pairs(pf, 0.3, 5, 0, A.data(), 0.8, 0.82, 1.0));
    for (int k = 0; k < 17; ++k)
        EXPECT_EQ(std::isnan(neg[k]), nan_for_negative.count(k) == 1) << "field " << k;

    A[2] = 0.0;  // h = 2, r = 2: every other factor of the terms is finite and nonzero
    auto zero = fields(kalvex::accumulate_pairs(pf, 0.3, 5, 0, A.data(), 0.8, 0.82, 1.0));
    for (int k = 0; k < 17; ++k) {
        EXPECT_EQ(std::isnan(zero[k]), nan_for_zero.count(k) == 1) << "field " << k;
        EXPECT_EQ(std::isinf(zero[k]), inf_for_zero.count(k) == 1) << "field " << k;
    }
}

// The fold of an observation without pairs: products with its zero pair sums
// still carry non-finite a, b, c and P1 into crE, crH and crI.
TEST(Pairs, FoldOfTheLastObservation)
{
    struct Row {
        double P1, a, b, c;
        bool crE_nan, crH_nan, crI_nan;
    };
    // IEEE gives 0 * inf = NaN and 0 * NaN = NaN, so skipping the fold when there are no pairs
    // would change these results. A non-finite a or b reaches all three sums; c and P1 reach crE
    // and crI but not crH.
    const Row rows[] = {
        {0.3, 0.8, 0.9, 0.2, false, false, false},
        {0.3, inf, 0.9, 0.2, true, true, true},
        {0.3, qnan, 0.9, 0.2, true, true, true},
        {0.3, 0.8, -inf, 0.2, true, true, true},
        {0.3, 0.8, 0.9, qnan, true, false, true},
        {inf, 0.8, 0.9, 0.2, true, false, true},
    };
    for (const Row& r : rows) {
        kalvex::SeriesSums s{};
        // Starting from 1.5 and not from zero shows that finite data add exactly nothing, and that
        // crA, which the zero pair sums leave alone, survives even the non-finite rows.
        s.crE = s.crH = s.crI = s.crA = 1.5;
        kalvex::fold_pair_sums(kalvex::PairSums{}, s, r.P1, r.a, r.b, r.c);
        SCOPED_TRACE("P1 " + std::to_string(r.P1) + " a " + std::to_string(r.a) + " b " +
                     std::to_string(r.b) + " c " + std::to_string(r.c));
        EXPECT_EQ(std::isnan(s.crE), r.crE_nan);
        EXPECT_EQ(std::isnan(s.crH), r.crH_nan);
        EXPECT_EQ(std::isnan(s.crI), r.crI_nan);
        if (!r.crE_nan)
            EXPECT_EQ(s.crE, 1.5);
        EXPECT_EQ(s.crA, 1.5);
    }
}

// With N = 2 there is one pair, and its later member is the last observation. It adds nothing, so
// a cross sum needs at least three observations to become nonzero.
TEST(Pairs, TwoObservationsEndWithZeroCrossSums)
{
    kxtest::Inputs in = vector1;
    in.N = 2;
    const kalvex::SeriesSums s = walk(in);
    for (double v : {s.crA, s.crB, s.crC, s.crD, s.crE, s.crF, s.crG, s.crH, s.crI})
        EXPECT_EQ(v, 0.0);
}

// --- outputs ---------------------------------------------------------------

TEST(Outputs, ReferenceVectors)
{
    const double want1[25] = {-54.44926249, 10.13978924, -0.4343512988, -0.5247634873, -0.3722105284,
                              6.237188267, 11.00849184, -0.37667159, 0.0326752844, 7.403621837,
                              -0.9605719941, 7.836723967, -0.8062138872, -1.574290462, 88.84277411,
                              -1.116631585, 26.17957848, -4.375869923, 4.7, 27.11363165,
                              -0.3722105284, 4.7, 5.9, 5.127569176, 0.9};
    const double want2[25] = {-52.33743505, 1.3498, -3.518, -3.506545461, -2.902953842,
                              -4.0151734375, 8.3858, 0.01204931975, 2.000474008, -2.524165837,
                              -12.34896698, -1.524807929, -3.818038102, -12.59227382, -27.3668654,
                              -8.708861525, 8.2996, -26.97403546, 4.3, 19.33654802, -2.902953842,
                              4.3, 5.6, 4.591128432, 1.4};
    // Both walks are held to the same numbers, so the fast one is checked against the reference
    // directly and not merely against the direct one.
    for (PairEvaluation how : {PairEvaluation::direct, PairEvaluation::fast}) {
        const kxtest::Outputs o1 = kxtest::run(vector1, how);
        const kxtest::Outputs o2 = kxtest::run(vector2, how);
        for (int k = 0; k < 25; ++k) {
            EXPECT_TRUE(near10(o1[k], want1[k])) << "vector 1, output " << k;
            EXPECT_TRUE(near10(o2[k], want2[k])) << "vector 2, output " << k;
        }
        // out1[5] of vector 2 lies on a rounding boundary of its tenth digit.
        EXPECT_NEAR(o2[kxtest::out1(5)], -4.0151734375, 1e-12);
    }
}

TEST(Outputs, ReferenceVectorsExactBits)
{
    for (PairEvaluation how : {PairEvaluation::direct, PairEvaluation::fast}) {
        SCOPED_TRACE(how == PairEvaluation::direct ? "direct" : "fast");
        // The temporary that owns the outputs lives until the end of the full expression, so the
        // pointer stays valid while same_bits reads it. The returned result holds text and no
        // pointer to the outputs.
        EXPECT_TRUE(same_bits(kxtest::run(vector1, how).data(), pinned::vector1_outputs, 25)) << "vector 1";
        EXPECT_TRUE(same_bits(kxtest::run(vector2, how).data(), pinned::vector2_outputs, 25)) << "vector 2";
    }
}

// Some outputs repeat or scale others, as out2[2] = 3 * out1[4]: 3 * -0.3722105284 = -1.116631585.
// The bits must agree, so each has to come from the same value and not from a separately rounded
// calculation.
TEST(Outputs, RepeatedElementsAreIdentical)
{
    for (const kxtest::Inputs* in : {&vector1, &vector2}) {
        const kxtest::Outputs o = kxtest::run(*in);
        EXPECT_EQ(kxtest::bits(o[kxtest::out2(7)]), kxtest::bits(o[kxtest::out1(4)]));
        EXPECT_EQ(kxtest::bits(o[kxtest::out2(5)]), kxtest::bits(o[kxtest::out3(1)]));
        EXPECT_EQ(kxtest::bits(o[kxtest::out2(2)]), kxtest::bits(3 * o[kxtest::out1(4)]));
    }
}

TEST(Outputs, NoObservations)
{
    struct Row {
        std::int32_t N;
        double P7, out0;
    };
    // With no observations the expected out0 is (N * P7)^3: (-2 * 0.01)^3 = -0.000008 and (-3 *
    // 0.5)^3 = -3.375. A negative N thus skips the data, but is not replaced by 0 in the formula.
    const Row rows[] = {{0, 0.01, 0.0}, {-2, 0.01, -0.000008}, {-3, 0.5, -3.375}, {0, 123.0, 0.0}};
    for (const Row& r : rows) {
        kxtest::Inputs in = vector1;
        in.N = r.N;
        in.P7 = r.P7;
        in.A.clear();  // never read: the kernel gets null pointers
        in.B.clear();
        in.C.clear();
        const kxtest::Outputs o = kxtest::run(in);
        EXPECT_TRUE(near10(o[0], r.out0)) << "N = " << r.N;
        for (int k = 1; k < 25; ++k)
            EXPECT_EQ(o[k], 0.0) << "N = " << r.N << ", output " << k;
    }
}

// With N = 1 there is no pair at all, so the cross sums and the four outputs listed below must be
// zero. out3[1], the sum of A, is then A[0] = 0.8.
TEST(Outputs, SingleObservationFormsNoCrossTerms)
{
    kxtest::Inputs in = vector1;
    in.N = 1;
    const kalvex::SeriesSums s = walk(in);
    for (double v : {s.crA, s.crB, s.crC, s.crD, s.crE, s.crF, s.crG, s.crH, s.crI})
        EXPECT_EQ(v, 0.0);
    const kxtest::Outputs o = kxtest::run(in);
    for (int k : {7, 8, 11, 12})
        EXPECT_EQ(o[kxtest::out1(k)], 0.0) << "out1[" << k << "]";
    EXPECT_EQ(o[kxtest::out3(1)], 0.8);
}

TEST(Outputs, P7ZeroLeavesTermsSixToNine)
{
    kxtest::Inputs in = vector1;
    in.P7 = 0.0;
    const kxtest::Outputs o = kxtest::run(in);
    // Terms one to five are zeros, and adding a zero to a nonzero sum is exact.
    const double t = -0.125 * o[kxtest::out2(1)] + 0.75 * o[kxtest::out2(4)] + -1.5 * o[kxtest::out2(6)] +
                     o[kxtest::out2(2)];
    // Exact equality relies on the additions above running from left to right in the kernel's
    // order. Reordering them, on either side, may change the last bit.
    EXPECT_EQ(o[0], t);
}

// Inputs that must not change a single bit of any output.
TEST(Outputs, IgnoredInputs)
{
    // The reference comes from the unchanged vector, and each variant below must reproduce it to
    // the bit. N stays 5 in all of them.
    const kxtest::Outputs base = kxtest::run(vector1);
    std::vector<kxtest::Inputs> variants;
    for (double p5 : {qnan, inf, -inf, 0.0, -1e308}) {
        kxtest::Inputs v = vector1;
        v.P5 = p5;
        variants.push_back(v);
    }
    kxtest::Inputs longer = vector1;  // elements past N
    // The four values pile up in one variant, which therefore has arrays of nine elements with N =
    // 5. A kernel that read even one element too many would take in a NaN first.
    for (double x : {qnan, -1.0, 0.0, inf}) {
        longer.A.push_back(x);
        longer.B.push_back(x);
        longer.C.push_back(x);
    }
    variants.push_back(longer);
    for (const kxtest::Inputs& v : variants) {
        const kxtest::Outputs o = kxtest::run(v);
        for (int k = 0; k < 25; ++k)
            EXPECT_EQ(kxtest::bits(o[k]), kxtest::bits(base[k])) << "output " << k;
    }
}

// NaN outputs for degenerate factors, for two or more observations and for
// one, with positive data.
TEST(Outputs, DegenerateFactorNaNPatterns)
{
    using kxtest::out1;
    using kxtest::out2;
    std::set<int> all;
    for (int k = 0; k < 25; ++k)
        all.insert(k);
    // Excluded are the outputs formed from the data without the factors, out2[5] and out3: these
    // stay finite even when every weight is NaN.
    std::set<int> all_but_sums = all;
    for (int k : {out2(5), kxtest::out3(1), kxtest::out3(2), kxtest::out3(3), kxtest::out3(4)})
        all_but_sums.erase(k);
    // A single observation has no pairs, so out1[7], [8], [11] and [12] are plain zeros and escape
    // the NaN of the factors.
    std::set<int> m1_one_single = all_but_sums;
    for (int k : {out1(7), out1(8), out1(11), out1(12)})
        m1_one_single.erase(k);

    // The two sets hold flat output indices for many observations and for one. When one_published
    // is false, the set for one observation is a placeholder and must not be compared.
    struct Row {
        const char* what;
        double P2, P3, P4;
        std::set<int> nan_many, nan_one;
        bool one_published;
    };
    // The first four rows use the dyadic parameters of DegenerateFactors, so each condition holds
    // exactly. With m1 = 0 the damage is confined to out1[13], while a NaN in P3 reaches every
    // output that uses the factors.
    const Row rows[] = {
        {"m1 = 1", 0.5, 0.25, 1.0, all_but_sums, m1_one_single, true},
        {"m2 = 1", -0.125, 0.5, 0.5,
         {0, out1(7), out1(9), out1(10), out1(11), out2(1), out2(4)},
         {0, out1(9), out1(10), out2(1), out2(4)}, true},
        {"m1 = m2", -0.0625, 0.25, 0.5,
         {0, out1(7), out1(8), out1(9), out1(10), out1(11), out1(12), out2(1), out2(4), out2(6)},
         {0, out1(9), out1(10), out2(1), out2(4)}, true},
        {"m1 = 0", -0.5, 0.25, 1.0, {out1(13)}, {out1(13)}, true},
        {"P3 NaN", 0.6, qnan, 0.5, all_but_sums, {}, false},
    };
    for (const Row& r : rows) {
        for (std::int32_t N : {5, 1}) {
            // There is no reference for this combination, so it is skipped instead of being
            // checked against the empty set.
            if (N == 1 && !r.one_published)
                continue;
            kxtest::Inputs in = vector1;
            in.P2 = r.P2;
            in.P3 = r.P3;
            in.P4 = r.P4;
            in.N = N;
            const std::set<int>& want = N > 1 ? r.nan_many : r.nan_one;
            for (PairEvaluation how : {PairEvaluation::direct, PairEvaluation::fast}) {
                const kxtest::Outputs o = kxtest::run(in, how);
                for (int k = 0; k < 25; ++k) {
                    // The check works in both directions: a missing NaN fails as well as an
                    // additional one. Outputs outside the set may still be infinite, since only
                    // NaN is tested.
                    EXPECT_EQ(std::isnan(o[k]), want.count(k) == 1)
                        << r.what << ", N = " << N << ", output " << k << " = " << o[k];
                    // One NaN for all: sign and payload never depend on the build.
                    if (std::isnan(o[k]))
                        EXPECT_EQ(kxtest::bits(o[k]), 0x7ff8000000000000u) << r.what << ", output " << k;
                }
            }
        }
    }
}

// Runs are independent: the same inputs give the same bits.
TEST(Outputs, Deterministic)
{
    // Two runs in one process would differ if the first left behind any state that the second
    // picked up.
    const kxtest::Outputs a = kxtest::run(vector2), b = kxtest::run(vector2);
    for (int k = 0; k < 25; ++k)
        EXPECT_EQ(kxtest::bits(a[k]), kxtest::bits(b[k]));
}

}  // namespace
