// Lane groups of pair passes, written once for any lane count W; each lane
// unit includes this after choosing its instruction set, with its own vector
// type V of W doubles (double itself for W = 1).
//
// Method: lane l of a group holds observation i0 + l and keeps its own
// seventeen running totals. At a later observation j the lanes' lags are
// h, h-1, ..., h-W+1, which the reversed h-tables hold as W consecutive
// entries; the j-tables give one value for all lanes. For j < i0 + W only
// some lanes have a pair (lane l from j = i0 + l + 1 on): all lanes compute
// the terms and only those lanes take them. From j = i0 + W on every lane has
// a pair and all W advance together. So each lane adds its terms in
// increasing j, as the direct pass does, and each term is the same product
// of the same table entries in the same order.
// Special cases: none of its own; NaN and infinities in the tables flow
// through the products as they do in the direct pass. Observations left over
// after the last full group run one at a time.
//
// Everything here has internal linkage, so units built for different
// instruction sets never share a copy. It includes no header of its own:
// the unit includes pairs_fast.h before switching its instruction set.
#ifndef KALVEX_PAIRS_FAST_LANES_H
#define KALVEX_PAIRS_FAST_LANES_H

namespace kalvex {
namespace {

constexpr int PAIR_FIELDS = static_cast<int>(sizeof(PairSums) / sizeof(double));
static_assert(sizeof(PairSums) == PAIR_FIELDS * sizeof(double), "PairSums holds only doubles");

// Seventeen running totals of W lanes, in the field order of PairSums.
template <class V>
struct LaneSums {
    V psT15, peT25, pqT25, pqE, plT15, plM, plqT15, pgR, pvA;
    V pfE, pzM, prT15, prM, plqM, pgs, pzq, psM;
};
static_assert(sizeof(LaneSums<double>) == sizeof(PairSums), "LaneSums mirrors PairSums");

template <class V>
inline V load(const double* p)
{
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// One pair of every lane: later observation j, lane 0 at k = N - h. Each
// term is the direct pass's, with the products it forms first from j alone
// (fr m1, vj fr) or h alone (lh m1) read from the tables.
template <class V>
inline void add_pair(LaneSums<V>& p, const PairTables& t, std::int32_t j, std::int32_t k,
                     V t15, V t25, V a)
{
    const double P1 = t.P1, m1 = t.m1;
    const double qj = t.qj[j], sj = t.sj[j], fr = t.fr[j];
    const double frm1 = t.frm1[j], rr = t.rr[j], vjfr = t.vjfr[j];
    const V m1h = load<V>(t.m1p + k), e1 = load<V>(t.m1p + k + 1);
    const V m2h = load<V>(t.m2p + k), e2 = load<V>(t.m2p + k + 1);
    const V lh = load<V>(t.lh + k), lhm1 = load<V>(t.lhm1 + k);
    const V gh = load<V>(t.gh + k), zh = load<V>(t.zh + k);

    p.psT15 += e1 * sj * fr * t15;
    p.peT25 += e2 * frm1 * t25;
    p.pqT25 += e2 * qj * fr * t25;
    p.pqE += qj * m2h * fr;
    p.plT15 += frm1 * lh * t15;
    p.plM += lhm1 * frm1;
    const V lqf = lh * qj * fr;  // shared by plqT15 and plqM
    p.plqT15 += lqf * t15;
    p.pgR += gh * rr * P1;
    p.pvA += vjfr * a;
    p.pfE += frm1 * m2h;
    p.pzM += zh * frm1;
    p.prT15 += e1 * rr * t15;
    p.prM += m1h * rr;
    p.plqM += lqf * m1;
    p.pgs += gh * sj * fr * P1;
    p.pzq += zh * qj * fr;
    p.psM += sj * m1h * fr;
}

// The lane numbers 0 .. W-1 as doubles.
template <class V, int W>
inline V lane_numbers()
{
    V v;
    for (int l = 0; l < W; ++l)
        v[l] = l;
    return v;
}

// p takes the totals of q in the lanes where mask is set.
template <class V, class Mask>
inline void take_lanes(LaneSums<V>& p, const LaneSums<V>& q, Mask mask)
{
    V pv[PAIR_FIELDS], qv[PAIR_FIELDS];
    __builtin_memcpy(pv, &p, sizeof pv);
    __builtin_memcpy(qv, &q, sizeof qv);
    for (int k = 0; k < PAIR_FIELDS; ++k)
        pv[k] = mask ? qv[k] : pv[k];
    __builtin_memcpy(&p, pv, sizeof pv);
}

// The pair pass of a lane group in pieces: start, then spans over j in
// increasing order, then store. Spans may be cut anywhere: each lane still
// adds its terms in increasing j, so the totals are those of one span.
template <class V>
struct LaneGroup {
    LaneSums<V> p;  // the running totals
    V t15, t25, a;  // the group's own terms
    std::int32_t i0;
};

// Totals at +0.0 and the pairs j = i0+1 .. i0+W-1, where lanes differ.
template <class V, int W>
inline void lane_group_start(const PairTables& t, std::int32_t i0, LaneGroup<V>& g)
{
    g.i0 = i0;
    g.t15 = load<V>(t.t15 + i0);
    g.t25 = load<V>(t.t25 + i0);
    g.a = load<V>(t.A + i0);
    g.p = LaneSums<V>{};  // every total starts at +0.0
    if constexpr (W > 1) {
        // Lane l's first pair is at j = i0 + l + 1, so below j = i0 + W only
        // the lanes under j - i0 take the pair's terms; the others keep +0.0.
        // Their lags are 0 or negative: the tables are padded for them.
        const V lane = lane_numbers<V, W>();
        for (std::int32_t j = i0 + 1; j < i0 + W; ++j) {
            LaneSums<V> q = g.p;
            add_pair<V>(q, t, j, t.N - (j - i0), g.t15, g.t25, g.a);
            take_lanes(g.p, q, lane < static_cast<double>(j - i0));
        }
    }
}

// The pairs j in [j_begin, j_end), all at or after i0 + W, where every lane
// has a pair.
template <class V>
inline void lane_group_span(const PairTables& t, LaneGroup<V>& g, std::int32_t j_begin,
                            std::int32_t j_end)
{
    // Locals, so that the totals stay in registers: the tables' doubles
    // could alias the group's record.
    LaneSums<V> p = g.p;
    const V t15 = g.t15, t25 = g.t25, a = g.a;
    const std::int32_t N = t.N, i0 = g.i0;
    for (std::int32_t j = j_begin; j < j_end; ++j)
        add_pair<V>(p, t, j, N - (j - i0), t15, t25, a);
    g.p = p;
}

// The totals of the lanes into out[0..W-1].
template <class V, int W>
inline void lane_group_store(const LaneGroup<V>& g, PairSums* out)
{
    // Field f of lane l sits at f*W + l.
    double lanes[PAIR_FIELDS * W];
    static_assert(sizeof g.p == sizeof lanes, "LaneSums<V> holds W lanes of every field");
    __builtin_memcpy(lanes, &g.p, sizeof g.p);
    for (int l = 0; l < W; ++l) {
        double f[PAIR_FIELDS];
        for (int k = 0; k < PAIR_FIELDS; ++k)
            f[k] = lanes[k * W + l];
        __builtin_memcpy(&out[l], f, sizeof f);
    }
}

// Pair sums of observations i0 .. i0+W-1 (all of them exist) into out[0..W-1].
template <class V, int W>
void lane_group(const PairTables& t, std::int32_t i0, PairSums* out)
{
    LaneGroup<V> g;
    lane_group_start<V, W>(t, i0, g);
    lane_group_span<V>(t, g, i0 + W, t.N);
    lane_group_store<V, W>(g, out);
}

inline void fold(const PairTables& t, const PairSums& p, std::int32_t i, SeriesSums& s)
{
    if (t.each)
        t.each[i] = p;
    fold_pair_sums(p, s, t.P1, t.A[i], t.B[i], t.C[i]);
}

// Lane groups a range evaluates side by side, and the later observations
// they take in one stretch: the stretch's table entries (12 doubles a j)
// stay in the core's own cache while every group of the range reads them,
// instead of each group streaming all the tables from the shared cache.
// Passes shorter than RANGE_SIDE_BY_SIDE find their tables in that cache
// anyway and run one group after the other.
constexpr int RANGE_GROUPS = 8;
constexpr std::int32_t RANGE_STRETCH = 1024;
constexpr std::int32_t RANGE_SIDE_BY_SIDE = 4096;

// Pair sums of observations i_begin .. i_end-1 into out[0 .. i_end-i_begin-1]:
// lane groups from i_begin on (side by side over stretches of j while the
// passes are long), then the observations left over one at a time.
template <class V, int W>
void pair_range(const PairTables& t, std::int32_t i_begin, std::int32_t i_end, PairSums* out)
{
    std::int32_t i0 = i_begin;
    while (i_end - i0 >= W) {
        if (t.N - i0 <= RANGE_SIDE_BY_SIDE) {
            lane_group<V, W>(t, i0, out + (i0 - i_begin));
            i0 += W;
            continue;
        }
        const std::int32_t groups = (i_end - i0) / W;
        const int n = groups < RANGE_GROUPS ? static_cast<int>(groups) : RANGE_GROUPS;
        LaneGroup<V> g[RANGE_GROUPS];
        for (int k = 0; k < n; ++k)
            lane_group_start<V, W>(t, i0 + k * W, g[k]);
        for (std::int32_t jb = i0 + W, je; jb < t.N; jb = je) {
            je = t.N - jb > RANGE_STRETCH ? jb + RANGE_STRETCH : t.N;
            for (int k = 0; k < n; ++k) {
                const std::int32_t first = g[k].i0 + W;  // its first pair for every lane
                if (first < je)
                    lane_group_span<V>(t, g[k], first > jb ? first : jb, je);
            }
        }
        for (int k = 0; k < n; ++k)
            lane_group_store<V, W>(g[k], out + (g[k].i0 - i_begin));
        i0 += n * W;
    }
    for (; i0 < i_end; ++i0)
        lane_group<double, 1>(t, i0, out + (i0 - i_begin));
}

// Every observation's pair pass, each folded at once, in storage order.
template <class V, int W>
void walk_pairs(const PairTables& t, SeriesSums& s)
{
    PairSums p[W];
    std::int32_t i0 = 0;
    for (; t.N - i0 >= W; i0 += W) {
        lane_group<V, W>(t, i0, p);
        for (int l = 0; l < W; ++l)
            fold(t, p[l], i0 + l, s);
    }
    for (; i0 < t.N; ++i0) {
        lane_group<double, 1>(t, i0, p);
        fold(t, p[0], i0, s);
    }
}

}  // namespace
}  // namespace kalvex

#endif
