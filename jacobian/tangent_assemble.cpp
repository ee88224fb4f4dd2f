// assemble_jacobian: the 25 output elements and their partials with respect
// to P1, P2, P3, P4 and P7.
//
// Method: first the chain to the inputs. The walk's partials are with
// respect to m1, m2 and P1; m1 and m2 are formed from P2, P3, P4 by
// compute_parameter_factors' formulas, differentiated by the rules, and
// each sum's partial with respect to P2, P3 or P4 is
// dS/dm1 * dm1/dPk + dS/dm2 * dm2/dPk (a term whose partial the sum does not
// hold left out); with respect to P1 it is dS/dP1. Then assemble_outputs'
// formulas, each in its shape, by the rules, with m3 formed the same way.
// A partial that is structurally zero is written as +0.0.
#include "fp_strict.h"
#include "tangent_steps.h"

namespace kalvex {

namespace {

// Directions of the inputs, in column order.
enum : unsigned {
    IN_P1 = 1u << 0, IN_P2 = 1u << 1, IN_P3 = 1u << 2, IN_P4 = 1u << 3, IN_P7 = 1u << 4,
    IN_FACTORS = IN_P2 | IN_P3 | IN_P4
};

constexpr unsigned inputs_of(unsigned walk)
{
    return ((walk & (DIR_M1 | DIR_M2)) ? IN_FACTORS : 0u) | ((walk & DIR_P1) ? IN_P1 : 0u);
}

// Sum f, whose partials in the walk's directions are Walk, with its
// partials with respect to the inputs.
template <unsigned Walk>
Tan<inputs_of(Walk)> chained(const SeriesSums& s, const SeriesTangents& ds,
                             double SeriesSums::*f, const Tan<IN_FACTORS>& m1,
                             const Tan<IN_FACTORS>& m2)
{
    Tan<inputs_of(Walk)> t{};
    t.v = s.*f;
    if constexpr ((Walk & DIR_P1) != 0)
        t.d[0] = ds.d[2].*f;
    for (int k = 1; k <= 3; ++k) {
        if constexpr ((Walk & DIR_M1) != 0 && (Walk & DIR_M2) != 0)
            t.d[k] = ds.d[0].*f * m1.d[k] + ds.d[1].*f * m2.d[k];
        else if constexpr ((Walk & DIR_M1) != 0)
            t.d[k] = ds.d[0].*f * m1.d[k];
        else if constexpr ((Walk & DIR_M2) != 0)
            t.d[k] = ds.d[1].*f * m2.d[k];
    }
    return t;
}

template <unsigned A>
void write(const Tan<A>& t, double* value, double* partials)
{
    *value = t.v;
    for (int k = 0; k < JACOBIAN_WRT; ++k)
        partials[k] = (A & (1u << k)) ? t.d[k] : 0.0;
}

}  // namespace

void assemble_jacobian(const SeriesSums& s, const SeriesTangents& ds, double P1v, double P2v,
                       double P3v, double P4v, double P7v, std::int32_t N, double* out0,
                       double* out1, double* out2, double* out3, const JacobianOutputs& d)
{
    namespace k = sum_partials;
    const Tan<IN_P1> P1 = tan_seed<IN_P1>(P1v);
    const Tan<IN_P2> P2 = tan_seed<IN_P2>(P2v);
    const Tan<IN_P3> P3 = tan_seed<IN_P3>(P3v);
    const Tan<IN_P4> P4 = tan_seed<IN_P4>(P4v);
    const Tan<IN_P7> P7 = tan_seed<IN_P7>(P7v);
    const double n = static_cast<double>(N);

    // The factors' formulas, in compute_parameter_factors' shape.
    const auto q4 = P4 * P4;
    const Tan<IN_FACTORS> m1 = (q4 + 1) * P3 + P2;
    const Tan<IN_FACTORS> m2 =
        (q4 * P4 * P4 + 6 * q4 + 3) * (P3 * P3) + 2 * ((q4 + 1) * P3 * P2) + P2 * P2;
    const Tan<IN_FACTORS> m3 = (q4 + 3) * P3 + P2;

#define KALVEX_SUM(name) const auto name = chained<k::name>(s, ds, &SeriesSums::name, m1, m2)
    KALVEX_SUM(sumA);
    KALVEX_SUM(sumB);
    KALVEX_SUM(sumC);
    KALVEX_SUM(sumT15);
    KALVEX_SUM(cumA);
    KALVEX_SUM(cumB);
    KALVEX_SUM(geoB);
    KALVEX_SUM(geoBm);
    KALVEX_SUM(geoCm);
    KALVEX_SUM(geoT15);
    KALVEX_SUM(geoT25);
    KALVEX_SUM(geo2Cm);
    KALVEX_SUM(geo2T25);
    KALVEX_SUM(mixB);
    KALVEX_SUM(mixT15);
    KALVEX_SUM(tailU25);
    KALVEX_SUM(tailAB);
    KALVEX_SUM(linA);
    KALVEX_SUM(crA);
    KALVEX_SUM(crB);
    KALVEX_SUM(crC);
    KALVEX_SUM(crD);
    KALVEX_SUM(crE);
    KALVEX_SUM(crF);
    KALVEX_SUM(crG);
    KALVEX_SUM(crH);
    KALVEX_SUM(crI);
#undef KALVEX_SUM

    // Elements numbered from 1 as the host shows them.
    const auto o1_1 = cumA * P1 + geoBm;
    const auto o1_2 = -2 * (geoB * P4 * P3);
    const auto o1_3 = -2 * (geoT25 * P4 * P3);
    const auto o1_4 = -2 * (geoT15 * P4 * P3);
    const auto o1_5 = cumB * P1 + geoCm;
    const auto o1_6 = m3 * geoB + cumA * P1;
    const auto o1_7 = -2 * (crE * P4 * P3);
    const auto h7 = -2 * (crG * P4 * P3) - 4 * (crA * P4 * P3 * P1) - 4 * (m3 * crB * P4 * P3);
    const auto o1_8 = -2 * (h7 * P4 * P3);
    const auto o1_9 = P1 * P1 * linA + 2 * (mixB * P1) + geo2Cm;
    const auto o1_10 = -4 * (mixT15 * P4 * P3 * P1) - 4 * (m3 * geo2T25 * P4 * P3);
    const auto o1_11 = crH * P1 + crI;
    const auto o1_12 = -4 * (m3 * crC * P4 * P3) - 2 * (crD * P4 * P3 * P1) - 4 * (crF * P4 * P3 * P1);
    const auto o1_13 = (5.25 * tailU25 - 11.25 * tailAB) * P4 * P3;

    const auto o2_1 = sumC + (3 * (o1_9 + o1_5) + 6 * o1_11);
    const auto o2_2 = 3 * o1_4;
    const auto o2_3 = sumB + 2 * o1_1;
    const auto o2_4 = o1_10 + 2 * (o1_12 + o1_7 + o1_3);
    const auto o2_5 = sumA;
    const auto o2_6 = o1_6 + 2 * o1_8 + o1_1 + sumB;
    const auto o2_7 = o1_4;

    const auto o0 = P7 * P7 * P7 * (n * n * n)
                  + 0.75 * (n * o2_3 * P7)
                  + -3 * (n * o1_4 * P7)
                  + 3 * (n * sumA * P7)
                  + -1.5 * ((n * n) * (P7 * P7) * sumA)
                  + -0.125 * o2_1
                  + 0.75 * o2_4
                  + -1.5 * o2_6
                  + o2_2;

    constexpr int W = JACOBIAN_WRT;
    write(o1_1, out1 + 0, d.d1 + 0 * W);
    write(o1_2, out1 + 1, d.d1 + 1 * W);
    write(o1_3, out1 + 2, d.d1 + 2 * W);
    write(o1_4, out1 + 3, d.d1 + 3 * W);
    write(o1_5, out1 + 4, d.d1 + 4 * W);
    write(o1_6, out1 + 5, d.d1 + 5 * W);
    write(o1_7, out1 + 6, d.d1 + 6 * W);
    write(o1_8, out1 + 7, d.d1 + 7 * W);
    write(o1_9, out1 + 8, d.d1 + 8 * W);
    write(o1_10, out1 + 9, d.d1 + 9 * W);
    write(o1_11, out1 + 10, d.d1 + 10 * W);
    write(o1_12, out1 + 11, d.d1 + 11 * W);
    write(o1_13, out1 + 12, d.d1 + 12 * W);
    write(o2_1, out2 + 0, d.d2 + 0 * W);
    write(o2_2, out2 + 1, d.d2 + 1 * W);
    write(o2_3, out2 + 2, d.d2 + 2 * W);
    write(o2_4, out2 + 3, d.d2 + 3 * W);
    write(o2_5, out2 + 4, d.d2 + 4 * W);
    write(o2_6, out2 + 5, d.d2 + 5 * W);
    write(o2_7, out2 + 6, d.d2 + 6 * W);
    write(sumA, out3 + 0, d.d3 + 0 * W);
    write(sumB, out3 + 1, d.d3 + 1 * W);
    write(sumT15, out3 + 2, d.d3 + 2 * W);
    write(sumC, out3 + 3, d.d3 + 3 * W);
    write(o0, out0, d.d0);
}

}  // namespace kalvex
