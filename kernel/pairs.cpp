// accumulate_pairs and fold_pair_sums: the direct pair pass of one
// observation and its fold into the cross sums.
//
// Method: for every later observation j, with lag h = j - i and r = N-1-j
// observations after it, the pair quantities are formed afresh with nine
// power evaluations and seventeen terms are added to PairSums; the fold then
// combines the pair sums with a, b, c and P1. This is the reference
// evaluation; the table-driven one must reproduce its doubles.
// Special cases: x = A_j <= 0 makes qj, sj, vj infinite or NaN; g1 = 0 makes
// fr, gh, rr NaN; d12 = 0 makes lh and zh NaN; g2 = 0 makes zh NaN. The last
// observation visits no pair but is still folded, so non-finite a, b, c or
// P1 reach crE, crH, crI through products with zero.
// Accuracy: each term is one fixed sequence of IEEE operations and kx_pow.
#include "fp_strict.h"
#include "kalvex.h"
#include "kx_pow.h"

namespace kalvex {

PairSums accumulate_pairs(const ParameterFactors& pf, double P1, std::int32_t N,
                          std::int32_t i, const double* A,
                          double a, double t15, double t25)
{
    PairSums p{};
    if (N - 1 - i <= 0)
        return p;
    const double m1 = pf.m1, m2 = pf.m2, g1 = pf.g1, g2 = pf.g2;
    for (std::int32_t j = i + 1; j < N; ++j) {
        const double h = static_cast<double>(j - i);
        const double r = static_cast<double>(N - 1 - j);
        const double x = A[j];

        const double qj = 0.375 * kx_pow(x, -0.5);
        const double x05 = 1.5 * kx_pow(x, 0.5);  // shared by sj and vj
        const double sj = x05 - (qj * x + qj * x);
        const double vj = kx_pow(x, 1.5) + x * x * qj - x05 * x;
        const double fr = (1 - kx_pow(m1, r)) / g1;
        const double m1h = kx_pow(m1, h);
        const double m2h = kx_pow(m2, h);
        const double lh = (m1h - m2h) / pf.d12;
        const double gh = (1 - m1h) / g1;
        const double rr = r / g1 - (1 - kx_pow(m1, r)) * m1 / pf.g1sq;
        const double zh = (1 - m2h) / g2 * pf.rA - lh * pf.rB;
        const double e1 = kx_pow(m1, h - 1);
        const double e2 = kx_pow(m2, h - 1);

        p.psT15 += e1 * sj * fr * t15;
        p.peT25 += e2 * (fr * m1) * t25;
        p.pqT25 += e2 * qj * fr * t25;
        p.pqE += qj * m2h * fr;
        p.plT15 += fr * m1 * lh * t15;
        p.plM += lh * m1 * (fr * m1);
        p.plqT15 += lh * qj * fr * t15;
        p.pgR += gh * rr * P1;
        p.pvA += vj * fr * a;
        p.pfE += fr * m1 * m2h;
        p.pzM += zh * (fr * m1);
        p.prT15 += e1 * rr * t15;
        p.prM += m1h * rr;
        p.plqM += lh * qj * fr * m1;
        p.pgs += gh * sj * fr * P1;
        p.pzq += zh * qj * fr;
        p.psM += sj * m1h * fr;
    }
    return p;
}

void fold_pair_sums(const PairSums& p, SeriesSums& s, double P1,
                    double a, double b, double c)
{
    s.crA += p.plqT15;
    s.crB += p.pqT25;
    s.crC += p.peT25;
    s.crD += p.prT15;
    s.crE += P1 * P1 * p.pzq * a + 2 * (p.plqM * b * P1) + p.pqE * c + p.pgs * a + p.psM * b + p.pvA;
    s.crF += p.plT15;
    s.crG += p.psT15;
    s.crH += p.pgR * a + p.prM * b;
    s.crI += P1 * P1 * p.pzM * a + 2 * (p.plM * b * P1) + p.pfE * c;
}

}  // namespace kalvex
