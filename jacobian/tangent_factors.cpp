// tangent_factors: the factors the walk reads, with their partials with
// respect to m1 and m2.
//
// Method: m1 and m2 are the directions' variables; every other factor is
// formed from them by compute_parameter_factors' own formula, in its shape,
// so its value is that factor's double.
#include "fp_strict.h"
#include "tangent_steps.h"

namespace kalvex {

TangentFactors tangent_factors(const ParameterFactors& pf)
{
    TangentFactors f;
    f.m1 = tan_seed<DIR_M1>(pf.m1);
    f.m2 = tan_seed<DIR_M2>(pf.m2);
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
    return f;
}

}  // namespace kalvex
