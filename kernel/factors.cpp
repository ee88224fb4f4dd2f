// compute_parameter_factors: the seventeen factors of one call.
//
// Method: each factor is formed once per call with the four basic
// operations, each formula evaluated left to right as written.
// Special cases: m1 = 1 (g1 = 0), m2 = 1 (g2 = 0) and m1 = m2 (d12 = 0) give
// infinite or NaN factors, which flow into the outputs by IEEE arithmetic.
// Accuracy: every factor is one fixed sequence of correctly rounded steps.
#include "fp_strict.h"
#include "kalvex.h"

namespace kalvex {

ParameterFactors compute_parameter_factors(double P2, double P3, double P4)
{
    ParameterFactors f;
    f.q4 = P4 * P4;
    f.m1 = (f.q4 + 1) * P3 + P2;
    // P4^4 as q4*P4*P4 and the bracket times the product P3*P3.
    f.m2 = (f.q4 * P4 * P4 + 6 * f.q4 + 3) * (P3 * P3) + 2 * ((f.q4 + 1) * P3 * P2) + P2 * P2;
    f.g1 = 1 - f.m1;
    f.g2 = 1 - f.m2;
    f.d12 = f.m1 - f.m2;
    f.rA = (f.m1 + 1) / f.g1;
    f.rB = (f.m1 + f.m1) / f.g1;
    f.kA = f.m1 / f.g1;
    f.kB = (1 / f.d12) * ((f.m1 * f.m1 + f.m1 * f.m1) / f.g1);
    f.kC = (f.m2 / f.d12) * f.rB - (f.m2 / f.g2) * f.rA;
    f.kD = (1 / f.g1) * (1 / f.g2);
    f.kE = f.d12 * f.g1;
    f.kF = f.g2 * f.d12;
    f.kG = (f.m1 - 1) * f.m1;
    f.g1sq = f.g1 * f.g1;
    f.m3 = (f.q4 + 3) * P3 + P2;
    return f;
}

}  // namespace kalvex
