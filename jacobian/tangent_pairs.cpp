// accumulate_pair_tangents and fold_pair_tangents: the direct pair pass of
// one observation and its fold, with partials.
//
// Method: accumulate_pairs' and fold_pair_sums' formulas, each in its
// shape, by the rules of tangent.h. x, qj, sj, vj, t15, t25 and a are data.
// Two powers may have exponent 0, with a structurally zero derivative:
// m1^(h-1) and m2^(h-1) at the first later observation (h = 1), and m1^r at
// the last (r = 0); the pair's terms are then formed without those partials.
#include "fp_strict.h"
#include "kx_pow.h"
#include "tangent_steps.h"

namespace kalvex {

namespace {

// One pair's seventeen terms, added to p and dp; e1 = m1^(h-1), e2 =
// m2^(h-1) and m1r = m1^r come formed, each in the shape its exponent asks.
template <class E1, class E2, class M1r>
void add_pair(const TangentFactors& f, const Tan<DIR_P1>& P1, double x, double h, double r,
              double a, double t15, double t25, const E1& e1, const E2& e2, const M1r& m1r,
              PairSums& p, PairTangents& dp)
{
    namespace k = sum_partials;
    const auto& m1 = f.m1;
    const auto& m2 = f.m2;
    PairSums* d = dp.d;

    const double qj = 0.375 * kx_pow(x, -0.5);
    const double x05 = 1.5 * kx_pow(x, 0.5);  // shared by sj and vj
    const double sj = x05 - (qj * x + qj * x);
    const double vj = kx_pow(x, 1.5) + x * x * qj - x05 * x;
    const auto fr = (1 - m1r) / f.g1;
    const Tan<DIR_M1> m1h = power(m1, h);
    const Tan<DIR_M2> m2h = power(m2, h);
    const auto lh = (m1h - m2h) / f.d12;
    const auto gh = (1 - m1h) / f.g1;
    const auto rr = r / f.g1 - (1 - m1r) * m1 / f.g1sq;
    const auto zh = (1 - m2h) / f.g2 * f.rA - lh * f.rB;

    add_term<k::psT15>(p, d, &PairSums::psT15, e1 * sj * fr * t15);
    add_term<k::peT25>(p, d, &PairSums::peT25, e2 * (fr * m1) * t25);
    add_term<k::pqT25>(p, d, &PairSums::pqT25, e2 * qj * fr * t25);
    add_term<k::pqE>(p, d, &PairSums::pqE, qj * m2h * fr);
    add_term<k::plT15>(p, d, &PairSums::plT15, fr * m1 * lh * t15);
    add_term<k::plM>(p, d, &PairSums::plM, lh * m1 * (fr * m1));
    add_term<k::plqT15>(p, d, &PairSums::plqT15, lh * qj * fr * t15);
    add_term<k::pgR>(p, d, &PairSums::pgR, gh * rr * P1);
    add_term<k::pvA>(p, d, &PairSums::pvA, vj * fr * a);
    add_term<k::pfE>(p, d, &PairSums::pfE, fr * m1 * m2h);
    add_term<k::pzM>(p, d, &PairSums::pzM, zh * (fr * m1));
    add_term<k::prT15>(p, d, &PairSums::prT15, e1 * rr * t15);
    add_term<k::prM>(p, d, &PairSums::prM, m1h * rr);
    add_term<k::plqM>(p, d, &PairSums::plqM, lh * qj * fr * m1);
    add_term<k::pgs>(p, d, &PairSums::pgs, gh * sj * fr * P1);
    add_term<k::pzq>(p, d, &PairSums::pzq, zh * qj * fr);
    add_term<k::psM>(p, d, &PairSums::psM, sj * m1h * fr);
}

}  // namespace

void accumulate_pair_tangents(const TangentFactors& f, double P1, std::int32_t N, std::int32_t i,
                              const double* A, double a, double t15, double t25, PairSums& p,
                              PairTangents& dp)
{
    p = PairSums{};
    dp = PairTangents{};
    if (N - 1 - i <= 0)
        return;
    const auto& m1 = f.m1;
    const auto& m2 = f.m2;
    const Tan<DIR_P1> P1t = tan_seed<DIR_P1>(P1);
    for (std::int32_t j = i + 1; j < N; ++j) {
        const double h = static_cast<double>(j - i);
        const double r = static_cast<double>(N - 1 - j);
        const double x = A[j];
        const bool first = j == i + 1, last = j == N - 1;
        if (first && last)
            add_pair(f, P1t, x, h, r, a, t15, t25, power_zero(m1), power_zero(m2),
                     power_zero(m1), p, dp);
        else if (first)
            add_pair(f, P1t, x, h, r, a, t15, t25, power_zero(m1), power_zero(m2),
                     power(m1, r), p, dp);
        else if (last)
            add_pair(f, P1t, x, h, r, a, t15, t25, power(m1, h - 1), power(m2, h - 1),
                     power_zero(m1), p, dp);
        else
            add_pair(f, P1t, x, h, r, a, t15, t25, power(m1, h - 1), power(m2, h - 1),
                     power(m1, r), p, dp);
    }
}

void fold_pair_tangents(const PairSums& p, const PairTangents& dp, SeriesSums& s,
                        SeriesTangents& ds, double P1, double a, double b, double c)
{
    namespace k = sum_partials;
    const PairSums* q = dp.d;
    SeriesSums* d = ds.d;
    const Tan<DIR_P1> P1t = tan_seed<DIR_P1>(P1);
    const auto pzq = field<k::pzq>(p, q, &PairSums::pzq);
    const auto plqM = field<k::plqM>(p, q, &PairSums::plqM);
    const auto pqE = field<k::pqE>(p, q, &PairSums::pqE);
    const auto pgs = field<k::pgs>(p, q, &PairSums::pgs);
    const auto psM = field<k::psM>(p, q, &PairSums::psM);
    const auto pvA = field<k::pvA>(p, q, &PairSums::pvA);
    const auto pgR = field<k::pgR>(p, q, &PairSums::pgR);
    const auto prM = field<k::prM>(p, q, &PairSums::prM);
    const auto pzM = field<k::pzM>(p, q, &PairSums::pzM);
    const auto plM = field<k::plM>(p, q, &PairSums::plM);
    const auto pfE = field<k::pfE>(p, q, &PairSums::pfE);

    add_term<k::crA>(s, d, &SeriesSums::crA, field<k::plqT15>(p, q, &PairSums::plqT15));
    add_term<k::crB>(s, d, &SeriesSums::crB, field<k::pqT25>(p, q, &PairSums::pqT25));
    add_term<k::crC>(s, d, &SeriesSums::crC, field<k::peT25>(p, q, &PairSums::peT25));
    add_term<k::crD>(s, d, &SeriesSums::crD, field<k::prT15>(p, q, &PairSums::prT15));
    add_term<k::crE>(s, d, &SeriesSums::crE,
                     P1t * P1t * pzq * a + 2 * (plqM * b * P1t) + pqE * c + pgs * a + psM * b + pvA);
    add_term<k::crF>(s, d, &SeriesSums::crF, field<k::plT15>(p, q, &PairSums::plT15));
    add_term<k::crG>(s, d, &SeriesSums::crG, field<k::psT15>(p, q, &PairSums::psT15));
    add_term<k::crH>(s, d, &SeriesSums::crH, pgR * a + prM * b);
    add_term<k::crI>(s, d, &SeriesSums::crI, P1t * P1t * pzM * a + 2 * (plM * b * P1t) + pfE * c);
}

}  // namespace kalvex
