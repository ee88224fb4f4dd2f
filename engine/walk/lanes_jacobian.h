// Lane groups of pair passes with partials, written once for any lane count
// W; each lane unit includes this after lanes.h, with its vector type V of W
// doubles (double itself for W = 1).
//
// Method: that of lanes.h. Lane l of a group holds observation i0 + l and
// keeps its 46 running totals: the seventeen pair sums, their partials with
// respect to m1 (all seventeen), m2 (the ten whose terms read m2: peT25,
// pqT25, pqE, plT15, plM, plqT15, pfE, pzM, plqM, pzq) and P1 (pgR, pgs).
// Each partial term is the product rule of tangent.h applied to the direct
// walk's formula in its shape, with the partials of the table entries from
// TangentTables: d(u v) = du v + u dv, the two products first; a left-out
// partial drops its product. P1 and m1 enter as variables (partial 1), so
// d(x m1) = dx m1 + x and d(x P1) = x.
// Lags of 1: each lane's first pair (j = i0 + l + 1) has e1 = m1^0 and
// e2 = m2^0, whose partials are structurally zero. So psT15 and prT15 take
// their m1 partial without the e1 product, and the m2 partials of peT25 and
// pqT25 take no term at all. These pairs fall in the group's first W later
// observations, where lanes differ anyway (lane_jacobian_start): every lane
// forms the full terms, and the short ones of those four totals, and takes
// the shape its lag asks, or keeps its totals if it has no pair yet. From j = i0 + W + 1 on every lane has a lag of 2 or
// more and all W advance together.
// Registers: 46 totals do not fit any register file, so the pass runs over
// j once for each set of totals in the arrangement for the unit's register
// count; the totals of one term (its value and partials) share a pass, as
// they share products. A total belongs to one pass only and takes its terms
// in increasing j, so the doubles do not depend on the arrangement.
// Special cases: none of their own; NaN and infinities flow through the
// products as in the direct walk. Observations left over after the last
// full group run one at a time.
//
// Everything here has internal linkage, as in lanes.h; it includes no
// header of its own (the unit includes tabled_jacobian.h first).
#ifndef KALVEX_LANES_JACOBIAN_H
#define KALVEX_LANES_JACOBIAN_H

namespace kalvex {
namespace {

// The 46 totals of W lanes: values, then partials.
template <class V>
struct LaneTangentSums {
    LaneSums<V> v;   // the pair sums
    LaneSums<V> d1;  // their m1 partials
    V d2_peT25, d2_pqT25, d2_pqE, d2_plT15, d2_plM, d2_plqT15, d2_pfE, d2_pzM, d2_plqM, d2_pzq;
    V dp_pgR, dp_pgs;
};

// One bit for each total: the values' bits (F_*), the m1 partials' shifted
// past them, then the m2 and P1 partials.
using Slots = unsigned long long;
constexpr Slots slot_value(unsigned f) { return f; }
constexpr Slots slot_m1(unsigned f) { return static_cast<Slots>(f) << 17; }
enum : Slots {
    S_d2_peT25 = 1ull << 34, S_d2_pqT25 = 1ull << 35, S_d2_pqE = 1ull << 36,
    S_d2_plT15 = 1ull << 37, S_d2_plM = 1ull << 38, S_d2_plqT15 = 1ull << 39,
    S_d2_pfE = 1ull << 40, S_d2_pzM = 1ull << 41, S_d2_plqM = 1ull << 42,
    S_d2_pzq = 1ull << 43, S_dp_pgR = 1ull << 44, S_dp_pgs = 1ull << 45,
    S_ALL = (1ull << 46) - 1
};

// The totals of each term: its value and its partials.
constexpr Slots term(unsigned f, Slots more = 0) { return slot_value(f) | slot_m1(f) | more; }
constexpr Slots T_psT15 = term(F_psT15), T_peT25 = term(F_peT25, S_d2_peT25),
                T_pqT25 = term(F_pqT25, S_d2_pqT25), T_pqE = term(F_pqE, S_d2_pqE),
                T_plT15 = term(F_plT15, S_d2_plT15), T_plM = term(F_plM, S_d2_plM),
                T_plqT15 = term(F_plqT15, S_d2_plqT15), T_pgR = term(F_pgR, S_dp_pgR),
                T_pvA = term(F_pvA), T_pfE = term(F_pfE, S_d2_pfE),
                T_pzM = term(F_pzM, S_d2_pzM), T_prT15 = term(F_prT15), T_prM = term(F_prM),
                T_plqM = term(F_plqM, S_d2_plqM), T_pgs = term(F_pgs, S_dp_pgs),
                T_pzq = term(F_pzq, S_d2_pzq), T_psM = term(F_psM);

// Arrangements of the terms into passes over j. Sixteen registers or more:
// six passes of six to nine totals, grouped by the table entries they share
// (the readers of e1 and m1^h; of e2 and t25; of m2^h; of lh with t15; of
// lh m1 and zh; of gh with P1). With thirty-two registers fewer, longer
// passes measured slower (two passes by a tenth, three by a twentieth):
// the loads a step, not the registers, bound them. Eight registers: one
// term a pass.
constexpr Slots JPASS16_1 = T_psT15 | T_prT15 | T_prM | T_psM;
constexpr Slots JPASS16_2 = T_peT25 | T_pqT25 | T_pvA;
constexpr Slots JPASS16_3 = T_pqE | T_pfE | T_pzq;
constexpr Slots JPASS16_4 = T_plT15 | T_plqT15 | T_plqM;
constexpr Slots JPASS16_5 = T_plM | T_pzM;
constexpr Slots JPASS16_6 = T_pgR | T_pgs;
static_assert((JPASS16_1 | JPASS16_2 | JPASS16_3 | JPASS16_4 | JPASS16_5 | JPASS16_6) == S_ALL,
              "the passes hold every total");
static_assert((JPASS16_1 & JPASS16_2) == 0 && ((JPASS16_1 | JPASS16_2) & JPASS16_3) == 0 &&
                  ((JPASS16_1 | JPASS16_2 | JPASS16_3) & JPASS16_4) == 0 &&
                  ((JPASS16_1 | JPASS16_2 | JPASS16_3 | JPASS16_4) & JPASS16_5) == 0 &&
                  ((JPASS16_1 | JPASS16_2 | JPASS16_3 | JPASS16_4 | JPASS16_5) & JPASS16_6) == 0,
              "no total in two passes");

// One pair of every lane, for the totals in S: later observation j, lane 0
// at k = N - h; e1, e2 (m1^(h-1), m2^(h-1)) and their partials de1, de2 come
// from the caller. Short: the lane's lag is 1, so e1 and e2 carry no
// partial (de1 and de2 are not read).
template <Slots S, bool Short, class V>
KALVEX_FORCE_INLINE void add_pair_tangent(LaneTangentSums<V>& p, const PairTables& t,
                                          const TangentTables& tt, std::int32_t j,
                                          std::int32_t k, V e1, V de1, V e2, V de2, V t15,
                                          V t25, V a)
{
    const double P1 = t.P1, m1 = t.m1;
    const double qj = t.qj[j], sj = t.sj[j], fr = t.fr[j];
    const double frm1 = t.frm1[j], rr = t.rr[j], vjfr = t.vjfr[j];
    const double dfr = tt.dfr[j], dfrm1 = tt.dfrm1[j], drr = tt.drr[j], dvjfr = tt.dvjfr[j];
    const V m1h = load<V>(t.m1p + k), m2h = load<V>(t.m2p + k);
    const V dm1h = load<V>(tt.dm1p + k), dm2h = load<V>(tt.dm2p + k);
    const V lh = load<V>(t.lh + k), lhm1 = load<V>(t.lhm1 + k);
    const V dlh1 = load<V>(tt.dlh1 + k), dlh2 = load<V>(tt.dlh2 + k);
    const V dlhm1_1 = load<V>(tt.dlhm1_1 + k), dlhm1_2 = load<V>(tt.dlhm1_2 + k);
    const V gh = load<V>(t.gh + k), dgh = load<V>(tt.dgh + k);
    const V zh = load<V>(t.zh + k), dzh1 = load<V>(tt.dzh1 + k), dzh2 = load<V>(tt.dzh2 + k);
    constexpr auto has = [](Slots x) { return (S & x) != 0; };

    // psT15 = e1 sj fr t15
    if constexpr (has(T_psT15)) {
        const V e1s = e1 * sj;
        if constexpr (has(slot_value(F_psT15)))
            p.v.psT15 += e1s * fr * t15;
        if constexpr (has(slot_m1(F_psT15))) {
            if constexpr (Short)
                p.d1.psT15 += e1s * dfr * t15;
            else
                p.d1.psT15 += (de1 * sj * fr + e1s * dfr) * t15;
        }
    }
    // peT25 = e2 (fr m1) t25
    if constexpr (has(T_peT25)) {
        if constexpr (has(slot_value(F_peT25)))
            p.v.peT25 += e2 * frm1 * t25;
        if constexpr (has(slot_m1(F_peT25)))
            p.d1.peT25 += e2 * dfrm1 * t25;
        if constexpr (has(S_d2_peT25) && !Short)
            p.d2_peT25 += de2 * frm1 * t25;
    }
    // pqT25 = e2 qj fr t25
    if constexpr (has(T_pqT25)) {
        const V e2q = e2 * qj;
        if constexpr (has(slot_value(F_pqT25)))
            p.v.pqT25 += e2q * fr * t25;
        if constexpr (has(slot_m1(F_pqT25)))
            p.d1.pqT25 += e2q * dfr * t25;
        if constexpr (has(S_d2_pqT25) && !Short)
            p.d2_pqT25 += de2 * qj * fr * t25;
    }
    // pqE = qj m2^h fr
    if constexpr (has(T_pqE)) {
        const V qm = qj * m2h;
        if constexpr (has(slot_value(F_pqE)))
            p.v.pqE += qm * fr;
        if constexpr (has(slot_m1(F_pqE)))
            p.d1.pqE += qm * dfr;
        if constexpr (has(S_d2_pqE))
            p.d2_pqE += qj * dm2h * fr;
    }
    // plT15 = (fr m1) lh t15
    if constexpr (has(T_plT15)) {
        if constexpr (has(slot_value(F_plT15)))
            p.v.plT15 += frm1 * lh * t15;
        if constexpr (has(slot_m1(F_plT15)))
            p.d1.plT15 += (dfrm1 * lh + frm1 * dlh1) * t15;
        if constexpr (has(S_d2_plT15))
            p.d2_plT15 += frm1 * dlh2 * t15;
    }
    // plM = (lh m1) (fr m1)
    if constexpr (has(T_plM)) {
        if constexpr (has(slot_value(F_plM)))
            p.v.plM += lhm1 * frm1;
        if constexpr (has(slot_m1(F_plM)))
            p.d1.plM += dlhm1_1 * frm1 + lhm1 * dfrm1;
        if constexpr (has(S_d2_plM))
            p.d2_plM += dlhm1_2 * frm1;
    }
    // plqT15 = lh qj fr t15 and plqM = lh qj fr m1 share lh qj fr.
    if constexpr (has(T_plqT15 | T_plqM)) {
        const V lhq = lh * qj;
        const V lqf = lhq * fr;
        const V dlqf1 = dlh1 * qj * fr + lhq * dfr;
        const V dlqf2 = dlh2 * qj * fr;
        if constexpr (has(slot_value(F_plqT15)))
            p.v.plqT15 += lqf * t15;
        if constexpr (has(slot_m1(F_plqT15)))
            p.d1.plqT15 += dlqf1 * t15;
        if constexpr (has(S_d2_plqT15))
            p.d2_plqT15 += dlqf2 * t15;
        if constexpr (has(slot_value(F_plqM)))
            p.v.plqM += lqf * m1;
        if constexpr (has(slot_m1(F_plqM)))
            p.d1.plqM += dlqf1 * m1 + lqf;
        if constexpr (has(S_d2_plqM))
            p.d2_plqM += dlqf2 * m1;
    }
    // pgR = gh rr P1
    if constexpr (has(T_pgR)) {
        const V ghr = gh * rr;
        if constexpr (has(slot_value(F_pgR)))
            p.v.pgR += ghr * P1;
        if constexpr (has(slot_m1(F_pgR)))
            p.d1.pgR += (dgh * rr + gh * drr) * P1;
        if constexpr (has(S_dp_pgR))
            p.dp_pgR += ghr;
    }
    // pvA = (vj fr) a
    if constexpr (has(T_pvA)) {
        if constexpr (has(slot_value(F_pvA)))
            p.v.pvA += vjfr * a;
        if constexpr (has(slot_m1(F_pvA)))
            p.d1.pvA += dvjfr * a;
    }
    // pfE = (fr m1) m2^h
    if constexpr (has(T_pfE)) {
        if constexpr (has(slot_value(F_pfE)))
            p.v.pfE += frm1 * m2h;
        if constexpr (has(slot_m1(F_pfE)))
            p.d1.pfE += dfrm1 * m2h;
        if constexpr (has(S_d2_pfE))
            p.d2_pfE += frm1 * dm2h;
    }
    // pzM = zh (fr m1)
    if constexpr (has(T_pzM)) {
        if constexpr (has(slot_value(F_pzM)))
            p.v.pzM += zh * frm1;
        if constexpr (has(slot_m1(F_pzM)))
            p.d1.pzM += dzh1 * frm1 + zh * dfrm1;
        if constexpr (has(S_d2_pzM))
            p.d2_pzM += dzh2 * frm1;
    }
    // prT15 = e1 rr t15
    if constexpr (has(T_prT15)) {
        if constexpr (has(slot_value(F_prT15)))
            p.v.prT15 += e1 * rr * t15;
        if constexpr (has(slot_m1(F_prT15))) {
            if constexpr (Short)
                p.d1.prT15 += e1 * drr * t15;
            else
                p.d1.prT15 += (de1 * rr + e1 * drr) * t15;
        }
    }
    // prM = m1^h rr
    if constexpr (has(T_prM)) {
        if constexpr (has(slot_value(F_prM)))
            p.v.prM += m1h * rr;
        if constexpr (has(slot_m1(F_prM)))
            p.d1.prM += dm1h * rr + m1h * drr;
    }
    // pgs = gh sj fr P1
    if constexpr (has(T_pgs)) {
        const V ghs = gh * sj;
        const V ghsf = ghs * fr;
        if constexpr (has(slot_value(F_pgs)))
            p.v.pgs += ghsf * P1;
        if constexpr (has(slot_m1(F_pgs)))
            p.d1.pgs += (dgh * sj * fr + ghs * dfr) * P1;
        if constexpr (has(S_dp_pgs))
            p.dp_pgs += ghsf;
    }
    // pzq = zh qj fr
    if constexpr (has(T_pzq)) {
        const V zq = zh * qj;
        if constexpr (has(slot_value(F_pzq)))
            p.v.pzq += zq * fr;
        if constexpr (has(slot_m1(F_pzq)))
            p.d1.pzq += dzh1 * qj * fr + zq * dfr;
        if constexpr (has(S_d2_pzq))
            p.d2_pzq += dzh2 * qj * fr;
    }
    // psM = sj m1^h fr
    if constexpr (has(T_psM)) {
        const V sm = sj * m1h;
        if constexpr (has(slot_value(F_psM)))
            p.v.psM += sm * fr;
        if constexpr (has(slot_m1(F_psM)))
            p.d1.psM += sj * dm1h * fr + sm * dfr;
    }
}

// The totals in S of p take those of q where mask is set.
template <Slots S, class V, class Mask>
KALVEX_FORCE_INLINE void take_tangent_lanes(LaneTangentSums<V>& p, const LaneTangentSums<V>& q,
                                            Mask mask)
{
    take_lanes<static_cast<unsigned>(S & F_ALL)>(p.v, q.v, mask);
    take_lanes<static_cast<unsigned>((S >> 17) & F_ALL)>(p.d1, q.d1, mask);
#define KALVEX_TAKE_SLOT(f)             \
    if constexpr ((S & S_##f) != 0)     \
        p.f = mask ? q.f : p.f;
    KALVEX_TAKE_SLOT(d2_peT25) KALVEX_TAKE_SLOT(d2_pqT25) KALVEX_TAKE_SLOT(d2_pqE)
    KALVEX_TAKE_SLOT(d2_plT15) KALVEX_TAKE_SLOT(d2_plM) KALVEX_TAKE_SLOT(d2_plqT15)
    KALVEX_TAKE_SLOT(d2_pfE) KALVEX_TAKE_SLOT(d2_pzM) KALVEX_TAKE_SLOT(d2_plqM)
    KALVEX_TAKE_SLOT(d2_pzq) KALVEX_TAKE_SLOT(dp_pgR) KALVEX_TAKE_SLOT(dp_pgs)
#undef KALVEX_TAKE_SLOT
}

// The totals whose terms at lag 1 differ from their terms at other lags.
constexpr Slots SHORT_AT_LAG_1 = slot_m1(F_psT15) | slot_m1(F_prT15) | S_d2_peT25 | S_d2_pqT25;

// The first W later observations of lanes i0 .. i0+W-1 (those below N),
// for the totals in S. At j, lane l has lag j - i0 - l: lanes with lag 1
// take the short terms, lanes with more the full ones, the others (lag 0
// or less, on the tables' padding) keep their totals.
template <Slots S, class V, int W>
KALVEX_FORCE_INLINE void lane_jacobian_start(LaneTangentSums<V>& p, const PairTables& t,
                                             const TangentTables& tt, std::int32_t i0, V t15,
                                             V t25, V a)
{
    V lane;
    if constexpr (W == 1)
        lane = 0.0;
    else
        lane = lane_numbers<V, W>();
    const std::int32_t end = i0 + W < t.N ? i0 + W : t.N - 1;
    for (std::int32_t j = i0 + 1; j <= end; ++j) {
        const std::int32_t k = t.N - (j - i0);
        const V e1 = load<V>(t.m1p + k + 1), de1 = load<V>(tt.dm1p + k + 1);
        const V e2 = load<V>(t.m2p + k + 1), de2 = load<V>(tt.dm2p + k + 1);
        const double lag1 = static_cast<double>(j - i0 - 1);  // the lane whose lag is 1
        LaneTangentSums<V> q = p;
        add_pair_tangent<S, false, V>(q, t, tt, j, k, e1, de1, e2, de2, t15, t25, a);
        constexpr Slots shorter = S & SHORT_AT_LAG_1;
        if constexpr (shorter != 0) {
            LaneTangentSums<V> first = p;
            add_pair_tangent<shorter, true, V>(first, t, tt, j, k, e1, de1, e2, de2, t15, t25, a);
            take_tangent_lanes<shorter>(q, first, lane == lag1);
        }
        take_tangent_lanes<S>(p, q, lane <= lag1);
    }
}

// The totals in S over j in [j0, j1), where every lane's lag is 2 or more;
// e1 and e2 of a step, with their partials, are the entries the step before
// loaded as m1^h and m2^h.
template <Slots S, class V>
KALVEX_FORCE_INLINE void lane_jacobian_steps(LaneTangentSums<V>& p, const PairTables& t,
                                             const TangentTables& tt, std::int32_t i0,
                                             std::int32_t j0, std::int32_t j1, V t15, V t25,
                                             V a)
{
    std::int32_t k = t.N - (j0 - i0);
    V e1 = load<V>(t.m1p + k + 1), de1 = load<V>(tt.dm1p + k + 1);
    V e2 = load<V>(t.m2p + k + 1), de2 = load<V>(tt.dm2p + k + 1);
    for (std::int32_t j = j0; j < j1; ++j, --k) {
        add_pair_tangent<S, false, V>(p, t, tt, j, k, e1, de1, e2, de2, t15, t25, a);
        e1 = load<V>(t.m1p + k);
        de1 = load<V>(tt.dm1p + k);
        e2 = load<V>(t.m2p + k);
        de2 = load<V>(tt.dm2p + k);
    }
}

// Lanes i0 .. i0+W-1 over their whole passes, one pass over j for each set
// of totals in Passes.
template <class V, int W, Slots... Passes>
KALVEX_FORCE_INLINE void lane_jacobian_passes(LaneTangentSums<V>& p, const PairTables& t,
                                              const TangentTables& tt, std::int32_t i0, V t15,
                                              V t25, V a)
{
    (lane_jacobian_start<Passes, V, W>(p, t, tt, i0, t15, t25, a), ...);
    const std::int32_t j0 = i0 + W + 1;
    if (j0 < t.N)
        (lane_jacobian_steps<Passes, V>(p, t, tt, i0, j0, t.N, t15, t25, a), ...);
}

// The lanes' totals as records, out[l] for lane l; partials a sum lacks
// stay +0.0. The totals go to memory a vector at a time, then to the
// records a lane at a time.
template <class V, int W>
KALVEX_FORCE_INLINE void store_tangent_lanes(const LaneTangentSums<V>& p, PairJacobian* out)
{
    constexpr int TOTALS = sizeof(LaneTangentSums<V>) / sizeof(V);
    static_assert(TOTALS == 2 * PAIR_FIELDS + 12, "46 totals");
    double lanes[TOTALS][W];
    const V* v = &p.v.psT15;
    KALVEX_UNROLL
    for (int f = 0; f < TOTALS; ++f)
        store(lanes[f], v[f]);
    // The m2 and P1 partials' fields, in the order of LaneTangentSums.
    static constexpr double PairSums::*m2_fields[10] = {
        &PairSums::peT25,  &PairSums::pqT25, &PairSums::pqE, &PairSums::plT15, &PairSums::plM,
        &PairSums::plqT15, &PairSums::pfE,   &PairSums::pzM, &PairSums::plqM,  &PairSums::pzq};
    for (int l = 0; l < W; ++l) {
        PairJacobian& r = out[l];
        r.tangents.d[1] = PairSums{};
        r.tangents.d[2] = PairSums{};
        double* values = &r.value.psT15;
        double* d1 = &r.tangents.d[0].psT15;
        KALVEX_UNROLL
        for (int f = 0; f < PAIR_FIELDS; ++f) {
            values[f] = lanes[f][l];
            d1[f] = lanes[PAIR_FIELDS + f][l];
        }
        KALVEX_UNROLL
        for (int f = 0; f < 10; ++f)
            r.tangents.d[1].*m2_fields[f] = lanes[2 * PAIR_FIELDS + f][l];
        r.tangents.d[2].pgR = lanes[2 * PAIR_FIELDS + 10][l];
        r.tangents.d[2].pgs = lanes[2 * PAIR_FIELDS + 11][l];
    }
}

// The records with partials of observations i0 .. i0+W-1 (all of them
// exist) into out[0 .. W-1], in the arrangement for Registers.
template <class V, int W, int Registers>
KALVEX_NO_INLINE void lane_jacobian_group(const PairTables& t, const TangentTables& tt,
                                          std::int32_t i0, PairJacobian* out)
{
    const V t15 = load<V>(t.t15 + i0), t25 = load<V>(t.t25 + i0), a = load<V>(t.A + i0);
    LaneTangentSums<V> p;
    std::memset(static_cast<void*>(&p), 0, sizeof p);  // every total starts at +0.0
    if constexpr (Registers >= 16)
        lane_jacobian_passes<V, W, JPASS16_1, JPASS16_2, JPASS16_3, JPASS16_4, JPASS16_5,
                             JPASS16_6>(p, t, tt, i0, t15, t25, a);
    else
        lane_jacobian_passes<V, W, T_psT15, T_peT25, T_pqT25, T_pqE, T_plT15, T_plM, T_plqT15,
                             T_pgR, T_pvA, T_pfE, T_pzM, T_prT15, T_prM, T_plqM, T_pgs, T_pzq,
                             T_psM>(p, t, tt, i0, t15, t25, a);
    store_tangent_lanes<V, W>(p, out);
}

// The records with partials of observations i_begin .. i_end-1 into
// out[0 .. i_end-i_begin-1]: lane groups, then those left over one at a
// time.
template <class V, int W, int Registers = KALVEX_LANE_REGISTERS>
void jacobian_range(const PairTables& t, const TangentTables& tt, std::int32_t i_begin,
                    std::int32_t i_end, PairJacobian* out)
{
    std::int32_t i0 = i_begin;
    for (; i_end - i0 >= W; i0 += W)
        lane_jacobian_group<V, W, Registers>(t, tt, i0, out + (i0 - i_begin));
    for (; i0 < i_end; ++i0)
        lane_jacobian_group<double, 1, Registers>(t, tt, i0, out + (i0 - i_begin));
}

}  // namespace
}  // namespace kalvex

#endif
