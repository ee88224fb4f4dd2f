// assemble_outputs: the 25 output elements from the series sums.
//
// Method: fixed combinations of the sums with m3, P1, P3, P4, P7 and N, each
// evaluated left to right as written; out2 reads out1, out0 reads both. N
// enters as an exact double, its square and cube as products.
// Special cases: with N <= 0 every sum is +0.0, so with finite inputs every
// element is a (possibly negative) zero except out0, which keeps
// P7*P7*P7*(N*N*N). P7 enters out0 alone.
// Accuracy: each element is one fixed sequence of IEEE operations.
#include "fp_strict.h"
#include "kalvex.h"

namespace kalvex {

void assemble_outputs(const SeriesSums& s, double m3, double P1, double P3,
                      double P4, double P7, std::int32_t N,
                      double* out0, double* out1, double* out2, double* out3)
{
    const double n = static_cast<double>(N);

    // o1[k] and o2[k] are elements numbered from 1 as the host shows them.
    double o1[OUT1_LEN + 1], o2[OUT2_LEN + 1];
    o1[1] = s.cumA * P1 + s.geoBm;
    o1[2] = -2 * (s.geoB * P4 * P3);
    o1[3] = -2 * (s.geoT25 * P4 * P3);
    o1[4] = -2 * (s.geoT15 * P4 * P3);
    o1[5] = s.cumB * P1 + s.geoCm;
    o1[6] = m3 * s.geoB + s.cumA * P1;
    o1[7] = -2 * (s.crE * P4 * P3);
    const double h7 = -2 * (s.crG * P4 * P3) - 4 * (s.crA * P4 * P3 * P1) - 4 * (m3 * s.crB * P4 * P3);
    o1[8] = -2 * (h7 * P4 * P3);
    o1[9] = P1 * P1 * s.linA + 2 * (s.mixB * P1) + s.geo2Cm;
    o1[10] = -4 * (s.mixT15 * P4 * P3 * P1) - 4 * (m3 * s.geo2T25 * P4 * P3);
    o1[11] = s.crH * P1 + s.crI;
    o1[12] = -4 * (m3 * s.crC * P4 * P3) - 2 * (s.crD * P4 * P3 * P1) - 4 * (s.crF * P4 * P3 * P1);
    o1[13] = (5.25 * s.tailU25 - 11.25 * s.tailAB) * P4 * P3;

    o2[1] = s.sumC + (3 * (o1[9] + o1[5]) + 6 * o1[11]);
    o2[2] = 3 * o1[4];
    o2[3] = s.sumB + 2 * o1[1];
    o2[4] = o1[10] + 2 * (o1[12] + o1[7] + o1[3]);
    o2[5] = s.sumA;
    o2[6] = o1[6] + 2 * o1[8] + o1[1] + s.sumB;
    o2[7] = o1[4];
    for (int k = 0; k < OUT1_LEN; ++k)
        out1[k] = o1[k + 1];
    for (int k = 0; k < OUT2_LEN; ++k)
        out2[k] = o2[k + 1];

    out3[0] = s.sumA;
    out3[1] = s.sumB;
    out3[2] = s.sumT15;
    out3[3] = s.sumC;

    out0[0] = P7 * P7 * P7 * (n * n * n)
            + 0.75 * (n * o2[3] * P7)
            + -3 * (n * o1[4] * P7)
            + 3 * (n * s.sumA * P7)
            + -1.5 * ((n * n) * (P7 * P7) * s.sumA)
            + -0.125 * o2[1]
            + 0.75 * o2[4]
            + -1.5 * o2[6]
            + o2[2];
}

}  // namespace kalvex
