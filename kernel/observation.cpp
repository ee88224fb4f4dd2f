// accumulate_observation: the single terms of one observation.
//
// Method: power terms of a with exponents 1.5 and 2.5, with a second-order
// correction from b when m2 < 1 (or m2 is NaN); six weights in closed form
// from the powers m1^(M-1), m2^(M-1), m1^M, m2^M; eighteen plain additions.
// Special cases: a = 0 on the corrected path makes t15 infinite (NaN for
// b = 0); a < 0 makes every power term NaN; g1, g2, kG or d12 zero make the
// weights that divide by them NaN for every observation.
// Accuracy: each term is one fixed sequence of IEEE operations and kx_pow.
#include "fp_strict.h"
#include "kalvex.h"
#include "kx_pow.h"
#include "steps.h"

namespace kalvex {

ObservationTerms accumulate_observation(const ParameterFactors& pf, SeriesSums& s,
                                        std::int32_t N, std::int32_t i,
                                        double a, double b, double c)
{
    const std::int32_t M = N - i;
    ObservationPowers w;
    w.a15 = kx_pow(a, 1.5);
    w.am05 = pf.m2 >= 1 ? 0.0 : kx_pow(a, -0.5);  // read by the corrected path only
    w.a25 = kx_pow(a, 2.5);
    w.a05 = kx_pow(a, 0.5);
    w.m1M1 = kx_pow(pf.m1, static_cast<double>(M - 1));
    w.m2M1 = kx_pow(pf.m2, static_cast<double>(M - 1));
    w.m1M = kx_pow(pf.m1, static_cast<double>(M));
    w.m2M = kx_pow(pf.m2, static_cast<double>(M));
    w.geo1 = (1 - w.m1M1) / pf.g1;
    w.geo2 = (1 - w.m2M1) / pf.g2;
    w.Mm1g1 = static_cast<double>(M - 1) / pf.g1;
    return accumulate_observation_with(pf, s, N, i, a, b, c, w);
}

ObservationTerms accumulate_observation_with(const ParameterFactors& pf, SeriesSums& s,
                                             std::int32_t N, std::int32_t i,
                                             double a, double b, double c,
                                             const ObservationPowers& w)
{
    const double m1 = pf.m1, m2 = pf.m2;
    const std::int32_t M = N - i;
    const double Mm1 = static_cast<double>(M - 1);

    // Power terms. NaN m2 fails the test and takes the corrected path.
    const double u25 = w.a25;
    const double a05 = w.a05;
    double t15, t25;
    if (m2 >= 1) {
        t15 = w.a15;
        t25 = u25;
    } else {
        const double d = b - a * a;
        t15 = w.a15 - w.am05 * d * (-0.375);
        t25 = u25 - a05 * d * (-1.875);
    }

    // Weights; geo1, geo2 and (M - 1)/g1 come formed (accumulate_observation).
    const double m1M = w.m1M;
    const double m2M = w.m2M;
    const double geo1 = w.geo1;
    const double geo2 = w.geo2;
    const double cum1 = w.Mm1g1 - geo1 * pf.kA;
    const double mix = pf.kD - m1M / pf.kE + m2M / pf.kF;
    const double tail1 = -((m1 - m1M) / pf.kG);
    const double lin2 = Mm1 / pf.g2 * pf.rA - pf.kB * geo1 + pf.kC * geo2;

    s.sumA += a;
    s.sumB += b;
    s.sumC += c;
    s.sumT15 += t15;
    s.cumA += cum1 * a;
    s.cumB += cum1 * b;
    s.geoB += geo1 * b;
    s.geoBm += geo1 * b * m1;
    s.geoCm += geo1 * c * m1;
    s.geo2Cm += geo2 * m2 * c;
    s.geoT15 += geo1 * t15;
    s.geoT25 += geo1 * t25;
    s.geo2T25 += geo2 * t25;
    s.mixB += mix * m1 * b;
    // The three terms of mix in their other order, as this sum has them.
    s.mixT15 += (pf.kD + m2M / pf.kF - m1M / pf.kE) * t15;
    s.tailU25 += u25 * tail1;
    s.tailAB += a05 * tail1 * b;
    s.linA += lin2 * a;

    return ObservationTerms{t15, t25};
}

}  // namespace kalvex
