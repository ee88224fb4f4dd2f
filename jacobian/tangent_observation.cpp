// accumulate_observation_tangents: the single terms of one observation with
// their partials.
//
// Method: accumulate_observation's formulas, each in its shape, by the
// rules of tangent.h. The power terms t15, t25, u25 and a^0.5 are data. The
// last observation (M = 1) has m1^0 and m2^0, whose derivatives are
// structurally zero.
#include "fp_strict.h"
#include "kx_pow.h"
#include "tangent_steps.h"

namespace kalvex {

ObservationTerms accumulate_observation_tangents(const TangentFactors& f, SeriesSums& s,
                                                 SeriesTangents& ds, std::int32_t N,
                                                 std::int32_t i, double a, double b, double c)
{
    const auto& m1 = f.m1;
    const auto& m2 = f.m2;
    const std::int32_t M = N - i;
    const double Mm1 = static_cast<double>(M - 1);

    // Power terms: data alone. NaN m2 fails the test and takes the corrected path.
    const double u25 = kx_pow(a, 2.5);
    const double a05 = kx_pow(a, 0.5);
    double t15, t25;
    if (m2.v >= 1) {
        t15 = kx_pow(a, 1.5);
        t25 = u25;
    } else {
        const double dd = b - a * a;
        t15 = kx_pow(a, 1.5) - kx_pow(a, -0.5) * dd * (-0.375);
        t25 = u25 - a05 * dd * (-1.875);
    }

    // The weights' powers and quotients.
    ObservationTangents w;
    w.t15 = t15;
    w.t25 = t25;
    w.u25 = u25;
    w.a05 = a05;
    w.geo1 = M > 1 ? (1 - power(m1, Mm1)) / f.g1 : (1 - power_zero(m1)) / f.g1;
    w.geo2 = M > 1 ? (1 - power(m2, Mm1)) / f.g2 : (1 - power_zero(m2)) / f.g2;
    w.m1M = power(m1, static_cast<double>(M));
    w.m2M = power(m2, static_cast<double>(M));
    accumulate_observation_tangents_with(f, s, ds, N, i, a, b, c, w);
    return ObservationTerms{t15, t25};
}

void accumulate_observation_tangents_with(const TangentFactors& f, SeriesSums& s,
                                          SeriesTangents& ds, std::int32_t N, std::int32_t i,
                                          double a, double b, double c,
                                          const ObservationTangents& w)
{
    namespace h = sum_partials;
    const auto& m1 = f.m1;
    const auto& m2 = f.m2;
    const double Mm1 = static_cast<double>(N - i - 1);
    SeriesSums* d = ds.d;
    const double t15 = w.t15, t25 = w.t25, u25 = w.u25, a05 = w.a05;
    const auto& geo1 = w.geo1;
    const auto& geo2 = w.geo2;
    const auto& m1M = w.m1M;
    const auto& m2M = w.m2M;

    // Weights.
    const auto cum1 = Mm1 / f.g1 - geo1 * f.kA;
    const auto mix = f.kD - m1M / f.kE + m2M / f.kF;
    const auto tail1 = -((m1 - m1M) / f.kG);
    const auto lin2 = Mm1 / f.g2 * f.rA - f.kB * geo1 + f.kC * geo2;

    s.sumA += a;
    s.sumB += b;
    s.sumC += c;
    s.sumT15 += t15;
    add_term<h::cumA>(s, d, &SeriesSums::cumA, cum1 * a);
    add_term<h::cumB>(s, d, &SeriesSums::cumB, cum1 * b);
    add_term<h::geoB>(s, d, &SeriesSums::geoB, geo1 * b);
    add_term<h::geoBm>(s, d, &SeriesSums::geoBm, geo1 * b * m1);
    add_term<h::geoCm>(s, d, &SeriesSums::geoCm, geo1 * c * m1);
    add_term<h::geo2Cm>(s, d, &SeriesSums::geo2Cm, geo2 * m2 * c);
    add_term<h::geoT15>(s, d, &SeriesSums::geoT15, geo1 * t15);
    add_term<h::geoT25>(s, d, &SeriesSums::geoT25, geo1 * t25);
    add_term<h::geo2T25>(s, d, &SeriesSums::geo2T25, geo2 * t25);
    add_term<h::mixB>(s, d, &SeriesSums::mixB, mix * m1 * b);
    add_term<h::mixT15>(s, d, &SeriesSums::mixT15, (f.kD + m2M / f.kF - m1M / f.kE) * t15);
    add_term<h::tailU25>(s, d, &SeriesSums::tailU25, u25 * tail1);
    add_term<h::tailAB>(s, d, &SeriesSums::tailAB, a05 * tail1 * b);
    add_term<h::linA>(s, d, &SeriesSums::linA, lin2 * a);
}

}  // namespace kalvex
