// Lane groups of pair passes, and the walk's other loops over lags and
// observations (LaneKernels), written once for any lane count W; each lane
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
// Registers: seventeen totals and five values held for the whole pass do not
// fit sixteen vector registers, and totals kept in memory cost a reload and
// a store a step. So where the unit has sixteen registers the pass runs
// twice over j, each time with the totals of one half (eight and nine), and
// each half loads only the table entries its terms read; with eight
// registers (32-bit x86) it runs four times, with a quarter each; with
// thirty-two one pass carries all seventeen. A total belongs to one pass
// only, so it still takes its terms in increasing j, and the doubles do not
// depend on the split. Loads: the lag falls by one a step, so a step's
// m1^(h-1) and m2^(h-1) are the entries the step before read as m1^h and
// m2^h, kept in registers rather than loaded again.
// Ranges (pair_range, fold_range, the lane drivers the walk runs): while passes are
// long, a range runs up to eight lane groups side by side over stretches of
// j, each group keeping its totals between stretches; each total still
// takes its terms in increasing j, so the doubles are those of one group
// after the other. A group's totals become records, or the terms of the
// fold's additions (formed lane by lane as fold_pair_sums forms them) in
// rows by observation.
// The fills and the single sums: W lags or observations a vector, each lane
// by the direct pass's formula. The single sums take their terms in storage
// order: W observations' terms are transposed so that one vector add takes
// the terms of W sums of one observation, then of the next.
// Special cases: none of its own; NaN and infinities in the tables flow
// through the products as they do in the direct pass. Observations left over
// after the last full group run one at a time.
//
// Every step is forced inline into lane_group, whatever the build's
// optimisation flags: a call per pair, or the totals held behind a
// reference, would put every total in memory.
//
// Everything here has internal linkage, so units built for different
// instruction sets never share a copy. It includes no header of its own:
// the unit includes tabled_walk.h before switching its instruction set.
#ifndef KALVEX_PAIRS_FAST_LANES_H
#define KALVEX_PAIRS_FAST_LANES_H

#if defined(__GNUC__) || defined(__clang__)
#define KALVEX_FORCE_INLINE inline __attribute__((always_inline))
#define KALVEX_NO_INLINE __attribute__((noinline))
// A loop over lanes or fields, unrolled at every optimisation level, so
// that its vectors stay in registers.
#define KALVEX_UNROLL _Pragma("GCC unroll 32")
#elif defined(_MSC_VER)
#define KALVEX_FORCE_INLINE __forceinline
#define KALVEX_NO_INLINE __declspec(noinline)
#define KALVEX_UNROLL
#else
#define KALVEX_FORCE_INLINE inline
#define KALVEX_NO_INLINE
#define KALVEX_UNROLL
#endif

// Vector registers of the instruction set the unit is built for, unless the
// unit says otherwise: 32 on 64-bit Arm and where AVX-512 reaches all of
// them at every width (AVX512VL), 8 on 32-bit x86, 16 elsewhere.
#ifndef KALVEX_LANE_REGISTERS
#if defined(__AVX512VL__) || defined(__aarch64__)
#define KALVEX_LANE_REGISTERS 32
#elif defined(__i386__) || defined(_M_IX86)
#define KALVEX_LANE_REGISTERS 8
#else
#define KALVEX_LANE_REGISTERS 16
#endif
#endif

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

// One bit for each total, in the field order; a set of totals is their bits.
enum : unsigned {
    F_psT15 = 1u << 0, F_peT25 = 1u << 1, F_pqT25 = 1u << 2, F_pqE = 1u << 3,
    F_plT15 = 1u << 4, F_plM = 1u << 5, F_plqT15 = 1u << 6, F_pgR = 1u << 7,
    F_pvA = 1u << 8, F_pfE = 1u << 9, F_pzM = 1u << 10, F_prT15 = 1u << 11,
    F_prM = 1u << 12, F_plqM = 1u << 13, F_pgs = 1u << 14, F_pzq = 1u << 15,
    F_psM = 1u << 16,
    F_ALL = (1u << 17) - 1
};

// The arrangements of the totals into passes over j. Two halves for sixteen
// registers (eight or nine totals and at most three values held for the
// pass): the first holds the totals that read t15 or P1, with plqM beside
// plqT15 (they share lh qj fr) and prM beside the other readers of rr; the
// second those that read t25 or a and the readers of m2^h, e2, lh m1 and zh.
constexpr unsigned HALF_1 =
    F_psT15 | F_plT15 | F_plqT15 | F_prT15 | F_plqM | F_pgR | F_pgs | F_prM;
constexpr unsigned HALF_2 = F_ALL & ~HALF_1;
static_assert((HALF_1 & HALF_2) == 0 && (HALF_1 | HALF_2) == F_ALL, "the halves split the totals");

// Four quarters for eight registers (four or five totals each), grouped by
// the values they share in the same way.
constexpr unsigned QUARTER_1 = F_psT15 | F_plqT15 | F_prT15 | F_plqM;
constexpr unsigned QUARTER_2 = F_pgR | F_pgs | F_prM | F_psM;
constexpr unsigned QUARTER_3 = F_pqE | F_pfE | F_pzq | F_pzM | F_plT15;
constexpr unsigned QUARTER_4 = F_peT25 | F_pqT25 | F_plM | F_pvA;
static_assert((QUARTER_1 | QUARTER_2 | QUARTER_3 | QUARTER_4) == F_ALL &&
                  (QUARTER_1 & QUARTER_2) == 0 && ((QUARTER_1 | QUARTER_2) & QUARTER_3) == 0 &&
                  ((QUARTER_1 | QUARTER_2 | QUARTER_3) & QUARTER_4) == 0,
              "the quarters split the totals");

template <class V>
KALVEX_FORCE_INLINE V load(const double* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
KALVEX_FORCE_INLINE void store(double* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

// One level of a transpose: x and y exchange their blocks of D lanes, so
// that x keeps its even blocks beside y's even blocks and y the odd ones.
template <class V, int W, int D, int... L>
KALVEX_FORCE_INLINE void exchange_blocks(V& x, V& y, std::integer_sequence<int, L...>)
{
    const V nx = __builtin_shufflevector(x, y, ((L & D) ? L - D + W : L)...);
    const V ny = __builtin_shufflevector(x, y, ((L & D) ? L + W : L + D)...);
    x = nx;
    y = ny;
}

// W vectors of W lanes transposed: lane l of v[k] goes to lane k of v[l].
// Only moves doubles.
template <class V, int W, int D = 1>
KALVEX_FORCE_INLINE void transpose(V (&v)[W])
{
    if constexpr (D < W) {
        KALVEX_UNROLL
        for (int k = 0; k < W; ++k)
            if ((k & D) == 0)
                exchange_blocks<V, W, D>(v[k], v[k + D], std::make_integer_sequence<int, W>());
        transpose<V, W, 2 * D>(v);
    }
}

// One pair of every lane, for the totals in Fields: later observation j,
// lane 0 at k = N - h. Each term is the direct pass's, with the products it
// forms first from j alone (fr m1, vj fr) or h alone (lh m1) read from the
// tables. Entries no term of Fields reads are not loaded; e1 and e2, the
// powers m1^(h-1) and m2^(h-1), come from the caller.
template <unsigned Fields, class V>
KALVEX_FORCE_INLINE void add_pair(LaneSums<V>& p, const PairTables& t, std::int32_t j,
                                  std::int32_t k, V e1, V e2, V t15, V t25, V a)
{
    const double P1 = t.P1, m1 = t.m1;
    const double qj = t.qj[j], sj = t.sj[j], fr = t.fr[j];
    const double frm1 = t.frm1[j], rr = t.rr[j], vjfr = t.vjfr[j];
    const V m1h = load<V>(t.m1p + k), m2h = load<V>(t.m2p + k);
    const V lh = load<V>(t.lh + k), lhm1 = load<V>(t.lhm1 + k);
    const V gh = load<V>(t.gh + k), zh = load<V>(t.zh + k);

    if constexpr ((Fields & F_psT15) != 0)
        p.psT15 += e1 * sj * fr * t15;
    if constexpr ((Fields & F_peT25) != 0)
        p.peT25 += e2 * frm1 * t25;
    if constexpr ((Fields & F_pqT25) != 0)
        p.pqT25 += e2 * qj * fr * t25;
    if constexpr ((Fields & F_pqE) != 0)
        p.pqE += qj * m2h * fr;
    if constexpr ((Fields & F_plT15) != 0)
        p.plT15 += frm1 * lh * t15;
    if constexpr ((Fields & F_plM) != 0)
        p.plM += lhm1 * frm1;
    if constexpr ((Fields & (F_plqT15 | F_plqM)) != 0) {
        const V lqf = lh * qj * fr;  // shared by plqT15 and plqM
        if constexpr ((Fields & F_plqT15) != 0)
            p.plqT15 += lqf * t15;
        if constexpr ((Fields & F_plqM) != 0)
            p.plqM += lqf * m1;
    }
    if constexpr ((Fields & F_pgR) != 0)
        p.pgR += gh * rr * P1;
    if constexpr ((Fields & F_pvA) != 0)
        p.pvA += vjfr * a;
    if constexpr ((Fields & F_pfE) != 0)
        p.pfE += frm1 * m2h;
    if constexpr ((Fields & F_pzM) != 0)
        p.pzM += zh * frm1;
    if constexpr ((Fields & F_prT15) != 0)
        p.prT15 += e1 * rr * t15;
    if constexpr ((Fields & F_prM) != 0)
        p.prM += m1h * rr;
    if constexpr ((Fields & F_pgs) != 0)
        p.pgs += gh * sj * fr * P1;
    if constexpr ((Fields & F_pzq) != 0)
        p.pzq += zh * qj * fr;
    if constexpr ((Fields & F_psM) != 0)
        p.psM += sj * m1h * fr;
}

// The lane numbers 0 .. W-1 as doubles.
template <class V, int W>
KALVEX_FORCE_INLINE V lane_numbers()
{
    V v;
    for (int l = 0; l < W; ++l)
        v[l] = l;
    return v;
}

// The totals in Fields of p take those of q in the lanes where mask is set.
template <unsigned Fields, class V, class Mask>
KALVEX_FORCE_INLINE void take_lanes(LaneSums<V>& p, const LaneSums<V>& q, Mask mask)
{
#define KALVEX_TAKE(f)                       \
    if constexpr ((Fields & F_##f) != 0)     \
        p.f = mask ? q.f : p.f;
    KALVEX_TAKE(psT15) KALVEX_TAKE(peT25) KALVEX_TAKE(pqT25) KALVEX_TAKE(pqE)
    KALVEX_TAKE(plT15) KALVEX_TAKE(plM) KALVEX_TAKE(plqT15) KALVEX_TAKE(pgR)
    KALVEX_TAKE(pvA) KALVEX_TAKE(pfE) KALVEX_TAKE(pzM) KALVEX_TAKE(prT15)
    KALVEX_TAKE(prM) KALVEX_TAKE(plqM) KALVEX_TAKE(pgs) KALVEX_TAKE(pzq)
    KALVEX_TAKE(psM)
#undef KALVEX_TAKE
}

// The first W-1 later observations of lanes i0 .. i0+W-1, for the totals in
// Fields. Lane l's first pair is at j = i0 + l + 1, so below j = i0 + W only
// the lanes under j - i0 take the pair's terms; the others keep +0.0. Their
// lags are 0 or negative: the tables are padded for them.
template <unsigned Fields, class V, int W>
KALVEX_FORCE_INLINE void lane_start(LaneSums<V>& p, const PairTables& t, std::int32_t i0, V t15,
                                    V t25, V a)
{
    const V lane = lane_numbers<V, W>();
    for (std::int32_t j = i0 + 1; j < i0 + W; ++j) {
        LaneSums<V> q = p;
        const std::int32_t k = t.N - (j - i0);
        add_pair<Fields, V>(q, t, j, k, load<V>(t.m1p + k + 1), load<V>(t.m2p + k + 1), t15,
                            t25, a);
        take_lanes<Fields>(p, q, lane < static_cast<double>(j - i0));
    }
}

// The totals in Fields of lanes i0 .. i0+W-1 over j in [j0, j1), where every
// lane has a pair. The lag falls by one a step, so the powers m1^(h-1) and
// m2^(h-1) of a step are the m1^h and m2^h the step before loaded: the same
// table entries, carried in registers instead of loaded again.
template <unsigned Fields, class V>
KALVEX_FORCE_INLINE void lane_steps(LaneSums<V>& p, const PairTables& t, std::int32_t i0,
                                    std::int32_t j0, std::int32_t j1, V t15, V t25, V a)
{
    std::int32_t k = t.N - (j0 - i0);
    V e1 = load<V>(t.m1p + k + 1), e2 = load<V>(t.m2p + k + 1);
    for (std::int32_t j = j0; j < j1; ++j, --k) {
        add_pair<Fields, V>(p, t, j, k, e1, e2, t15, t25, a);
        e1 = load<V>(t.m1p + k);
        e2 = load<V>(t.m2p + k);
    }
}

// Lanes i0 .. i0+W-1: with Start their first W-1 later observations, then
// j in [j0, j1) (from i0 + W on); one pass over j for each set of totals in
// Passes, in that order.
template <bool Start, class V, int W, unsigned... Passes>
KALVEX_FORCE_INLINE void lane_passes(LaneSums<V>& p, const PairTables& t, std::int32_t i0,
                                     std::int32_t j0, std::int32_t j1, V t15, V t25, V a)
{
    if constexpr (Start && W > 1)
        (lane_start<Passes, V, W>(p, t, i0, t15, t25, a), ...);
    if (j0 < j1)
        (lane_steps<Passes, V>(p, t, i0, j0, j1, t15, t25, a), ...);
}

// lane_passes in one pass over j with 32 registers, in halves with 16,
// quarters with 8.
template <bool Start, class V, int W, int Registers>
KALVEX_FORCE_INLINE void lane_arranged(LaneSums<V>& p, const PairTables& t, std::int32_t i0,
                                       std::int32_t j0, std::int32_t j1, V t15, V t25, V a)
{
    if constexpr (Registers >= 32) {
        // The start, whose lanes keep their totals apart, in halves: all
        // seventeen totals and the terms of a masked step spill there.
        lane_passes<Start, V, W, HALF_1, HALF_2>(p, t, i0, j0, j0, t15, t25, a);
        lane_passes<false, V, W, F_ALL>(p, t, i0, j0, j1, t15, t25, a);
    } else if constexpr (Registers >= 16)
        lane_passes<Start, V, W, HALF_1, HALF_2>(p, t, i0, j0, j1, t15, t25, a);
    else
        lane_passes<Start, V, W, QUARTER_1, QUARTER_2, QUARTER_3, QUARTER_4>(p, t, i0, j0, j1,
                                                                             t15, t25, a);
}

// The totals of W lanes into out[0..W-1].
template <class V, int W>
KALVEX_FORCE_INLINE void store_lanes(const LaneSums<V>& p, PairSums* out)
{
    // Field f of lane l sits at f*W + l.
    double lanes[PAIR_FIELDS * W];
    static_assert(sizeof p == sizeof lanes, "LaneSums<V> holds W lanes of every field");
    std::memcpy(lanes, &p, sizeof p);
    for (int l = 0; l < W; ++l) {
        double f[PAIR_FIELDS];
        for (int k = 0; k < PAIR_FIELDS; ++k)
            f[k] = lanes[k * W + l];
        std::memcpy(&out[l], f, sizeof f);
    }
}

// Where a lane group's totals go: records, out[i - first] for observation
// i, or fold terms.
struct RecordOut {
    PairSums* out;
    std::int32_t first;
};

template <class V, int W>
KALVEX_FORCE_INLINE void put_totals(const LaneSums<V>& p, const PairTables&, std::int32_t i0,
                                    RecordOut o)
{
    store_lanes<V, W>(p, o.out + (i0 - o.first));
}

// The right-hand sides of fold_pair_sums's additions, each formed as it
// forms it, in the lanes of observations i0 .. i0+W-1, stored as their rows.
template <class V, int W>
KALVEX_FORCE_INLINE void put_totals(const LaneSums<V>& p, const PairTables& t, std::int32_t i0,
                                    FoldTerms o)
{
    const V a = load<V>(t.A + i0), b = load<V>(t.B + i0), c = load<V>(t.C + i0);
    const double P1 = t.P1;
    const V terms[FOLD_FIELDS] = {
        p.plqT15,
        p.pqT25,
        p.peT25,
        p.prT15,
        P1 * P1 * p.pzq * a + 2 * (p.plqM * b * P1) + p.pqE * c + p.pgs * a + p.psM * b + p.pvA,
        p.plT15,
        p.psT15,
        p.pgR * a + p.prM * b,
        P1 * P1 * p.pzM * a + 2 * (p.plM * b * P1) + p.pfE * c,
    };
    double* rows = o.terms + static_cast<std::ptrdiff_t>(i0 - o.first) * FOLD_FIELDS;
    if constexpr (W == 1) {
        KALVEX_UNROLL
        for (int f = 0; f < FOLD_FIELDS; ++f)
            rows[f] = terms[f];
    } else {
        constexpr int BLOCKS = FOLD_FIELDS / W;  // fields that fill whole vectors
        KALVEX_UNROLL
        for (int k = 0; k < BLOCKS; ++k) {
            V v[W];
            KALVEX_UNROLL
            for (int l = 0; l < W; ++l)
                v[l] = terms[k * W + l];
            transpose<V, W>(v);
            KALVEX_UNROLL
            for (int l = 0; l < W; ++l)
                store(rows + l * FOLD_FIELDS + k * W, v[l]);
        }
        KALVEX_UNROLL
        for (int f = BLOCKS * W; f < FOLD_FIELDS; ++f)
            KALVEX_UNROLL
            for (int l = 0; l < W; ++l)
                rows[l * FOLD_FIELDS + f] = terms[f][l];
    }
}

// Pair sums of observations i0 .. i0+W-1 (all of them exist) into out.
// Kept out of line: inlined into pair_range, whose side-by-side groups hold
// their own totals, it runs more instructions a pair.
template <class V, int W, int Registers, class Out>
KALVEX_NO_INLINE void lane_group_to(const PairTables& t, std::int32_t i0, Out out)
{
    const V t15 = load<V>(t.t15 + i0), t25 = load<V>(t.t25 + i0), a = load<V>(t.A + i0);
    LaneSums<V> p = {};  // every total starts at +0.0
    lane_arranged<true, V, W, Registers>(p, t, i0, i0 + W, t.N, t15, t25, a);
    put_totals<V, W>(p, t, i0, out);
}

// The records of observations i0 .. i0+W-1 into out[0..W-1].
template <class V, int W, int Registers = KALVEX_LANE_REGISTERS>
KALVEX_FORCE_INLINE void lane_group(const PairTables& t, std::int32_t i0, PairSums* out)
{
    lane_group_to<V, W, Registers>(t, i0, RecordOut{out, i0});
}

// A lane group's pair pass in pieces, for groups run side by side: start,
// then spans over j in increasing order, then store_lanes. Spans may be cut
// anywhere: each total still takes its terms in increasing j, so the
// totals are those of lane_group.
template <class V>
struct LaneGroup {
    LaneSums<V> p;  // the running totals
    V t15, t25, a;  // the group's own terms
    std::int32_t i0;
};

// Totals at +0.0 and the pairs j = i0+1 .. i0+W-1, where lanes differ.
template <class V, int W, int Registers>
KALVEX_FORCE_INLINE void lane_group_start(const PairTables& t, std::int32_t i0, LaneGroup<V>& g)
{
    g.i0 = i0;
    g.t15 = load<V>(t.t15 + i0);
    g.t25 = load<V>(t.t25 + i0);
    g.a = load<V>(t.A + i0);
    LaneSums<V> p = {};  // every total starts at +0.0
    lane_arranged<true, V, W, Registers>(p, t, i0, i0 + W, i0 + W, g.t15, g.t25, g.a);
    g.p = p;
}

// The pairs j in [j_begin, j_end), all at or after i0 + W, where every lane
// has a pair.
template <class V, int W, int Registers>
KALVEX_FORCE_INLINE void lane_group_span(const PairTables& t, LaneGroup<V>& g,
                                         std::int32_t j_begin, std::int32_t j_end)
{
    // Locals, so that the totals stay in registers: the tables' doubles
    // could alias the group's record.
    LaneSums<V> p = g.p;
    const V t15 = g.t15, t25 = g.t25, a = g.a;
    lane_arranged<false, V, W, Registers>(p, t, g.i0, j_begin, j_end, t15, t25, a);
    g.p = p;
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

// Pair sums of observations i_begin .. i_end-1 into out: lane groups from
// i_begin on (side by side over stretches of j while the passes are long),
// then the observations left over one at a time.
template <class V, int W, int Registers, class Out>
void group_range(const PairTables& t, std::int32_t i_begin, std::int32_t i_end, Out out)
{
    std::int32_t i0 = i_begin;
    while (i_end - i0 >= W) {
        if (t.N - i0 <= RANGE_SIDE_BY_SIDE) {
            lane_group_to<V, W, Registers>(t, i0, out);
            i0 += W;
            continue;
        }
        const std::int32_t groups = (i_end - i0) / W;
        const int n = groups < RANGE_GROUPS ? static_cast<int>(groups) : RANGE_GROUPS;
        LaneGroup<V> g[RANGE_GROUPS];
        for (int k = 0; k < n; ++k)
            lane_group_start<V, W, Registers>(t, i0 + k * W, g[k]);
        for (std::int32_t jb = i0 + W, je; jb < t.N; jb = je) {
            je = t.N - jb > RANGE_STRETCH ? jb + RANGE_STRETCH : t.N;
            for (int k = 0; k < n; ++k) {
                const std::int32_t first = g[k].i0 + W;  // its first pair for every lane
                if (first < je)
                    lane_group_span<V, W, Registers>(t, g[k], first > jb ? first : jb, je);
            }
        }
        for (int k = 0; k < n; ++k)
            put_totals<V, W>(g[k].p, t, g[k].i0, out);
        i0 += n * W;
    }
    for (; i0 < i_end; ++i0)
        lane_group_to<double, 1, Registers>(t, i0, out);
}

// The records of observations i_begin .. i_end-1 into out[0 .. i_end-i_begin-1].
template <class V, int W, int Registers = KALVEX_LANE_REGISTERS>
void pair_range(const PairTables& t, std::int32_t i_begin, std::int32_t i_end, PairSums* out)
{
    group_range<V, W, Registers>(t, i_begin, i_end, RecordOut{out, i_begin});
}

// Their fold terms.
template <class V, int W, int Registers = KALVEX_LANE_REGISTERS>
void fold_range(const PairTables& t, std::int32_t i_begin, std::int32_t i_end, FoldTerms out)
{
    group_range<V, W, Registers>(t, i_begin, i_end, out);
}

// The fills' arithmetic, W entries at a time and the rest one at a time:
// each entry by the formula and in the operation order of the direct pass,
// as tabled_walk.cpp describes.

// The lag quotients at k .. k+W-1 from m1^h and m2^h there.
template <class V>
KALVEX_FORCE_INLINE void lag_entries(PairTables& t, const ParameterFactors& pf, std::int64_t k)
{
    const V m1h = load<V>(t.m1p + k), m2h = load<V>(t.m2p + k);
    const V lh = (m1h - m2h) / pf.d12;
    store(t.lh + k, lh);
    store(t.lhm1 + k, lh * pf.m1);
    const V gh2 = (1 - m2h) / pf.g2;
    store(t.gh + k, (1 - m1h) / pf.g1);
    store(t.gh2 + k, gh2);
    store(t.zh + k, gh2 * pf.rA - lh * pf.rB);
}

template <class V, int W>
void lag_range(PairTables& t, const ParameterFactors& pf, std::int64_t k_begin, std::int64_t k_end)
{
    const std::int64_t end = k_end < t.N ? k_end : t.N;
    std::int64_t k = k_begin;
    for (; k + W <= end; k += W)
        lag_entries<V>(t, pf, k);
    for (; k < end; ++k)
        lag_entries<double>(t, pf, k);
}

// The later observations' quotients at j .. j+W-1, r = N-1-j there; the
// last observation (Last) has no lag j + 1 to take fr from.
template <class V, bool Last>
KALVEX_FORCE_INLINE void later_entries(PairTables& t, const ParameterFactors& pf, std::int32_t j, V r)
{
    const double m1 = pf.m1, g1 = pf.g1;
    const V x = load<V>(t.A + j);
    const V m1r = load<V>(t.m1p + j + 1);  // kx_pow(m1, r)
    const V qj = 0.375 * load<V>(t.xm05 + j);
    const V x05 = 1.5 * load<V>(t.x05 + j);  // shared by sj and vj
    const V vj = load<V>(t.x15 + j) + x * x * qj - x05 * x;
    // (1 - m1^r)/g1 is gh at k = j + 1 = N - r, when that is a lag.
    const V fr = Last ? (1 - m1r) / g1 : load<V>(t.gh + j + 1);
    store(t.qj + j, qj);
    store(t.sj + j, x05 - (qj * x + qj * x));
    store(t.fr + j, fr);
    store(t.frm1 + j, fr * m1);
    const V rg1 = r / g1;
    store(t.rg1 + j, rg1);
    store(t.rr + j, rg1 - (1 - m1r) * m1 / pf.g1sq);
    store(t.vjfr + j, vj * fr);
}

// The numbers base - 0, base - 1, ..., base - (W-1), exactly.
template <class V, int W>
KALVEX_FORCE_INLINE V counting_down(std::int64_t base)
{
    if constexpr (W == 1)
        return static_cast<double>(base);
    else
        return static_cast<double>(base) - lane_numbers<V, W>();
}

template <class V, int W>
void later_range(PairTables& t, const ParameterFactors& pf, std::int32_t j_begin, std::int32_t j_end)
{
    const std::int32_t N = t.N;
    const std::int32_t full = j_end < N - 1 ? j_end : N - 1;  // below the last observation
    std::int32_t j = j_begin;
    for (; j + W <= full; j += W)
        later_entries<V, false>(t, pf, j, counting_down<V, W>(N - 1 - j));
    for (; j < full; ++j)
        later_entries<double, false>(t, pf, j, static_cast<double>(N - 1 - j));
    if (j < j_end)  // j = N - 1
        later_entries<double, true>(t, pf, j, 0.0);
}

// The power terms of observations i .. i+W-1, corrected from b when m2 < 1
// or m2 is NaN, as accumulate_observation forms them.
template <class V>
KALVEX_FORCE_INLINE void power_term_entries(PairTables& t, const ParameterFactors& pf,
                                            std::int32_t i)
{
    const V a15 = load<V>(t.x15 + i), u25 = load<V>(t.x25 + i);
    if (pf.m2 >= 1) {
        store(t.t15 + i, a15);
        store(t.t25 + i, u25);
    } else {
        const V a = load<V>(t.A + i), b = load<V>(t.B + i);
        const V d = b - a * a;
        store(t.t15 + i, a15 - load<V>(t.xm05 + i) * d * (-0.375));
        store(t.t25 + i, u25 - load<V>(t.x05 + i) * d * (-1.875));
    }
}

template <class V, int W>
void power_term_range(PairTables& t, const ParameterFactors& pf, std::int32_t i_begin,
                      std::int32_t i_end)
{
    std::int32_t i = i_begin;
    for (; i + W <= i_end; i += W)
        power_term_entries<V>(t, pf, i);
    for (; i < i_end; ++i)
        power_term_entries<double>(t, pf, i);
}

// The eighteen single terms of observations i .. i+W-1 (M - 1 = N-1-i
// there) in SeriesSums order, as accumulate_observation_with forms them;
// geo2 at the last observation (Last) has no lag to come from.
template <class V, bool Last>
KALVEX_FORCE_INLINE void single_entries(const PairTables& t, const ParameterFactors& pf,
                                        std::int32_t i, V Mm1, V (&terms)[SINGLE_FIELDS])
{
    const double m1 = pf.m1, m2 = pf.m2;
    const V a = load<V>(t.A + i), b = load<V>(t.B + i), c = load<V>(t.C + i);
    const V t15 = load<V>(t.t15 + i), t25 = load<V>(t.t25 + i);
    const V u25 = load<V>(t.x25 + i), a05 = load<V>(t.x05 + i);
    const V m1M = load<V>(t.m1p + i), m2M = load<V>(t.m2p + i);
    // (1 - m1^(M-1))/g1, (1 - m2^(M-1))/g2 and (M - 1)/g1 as tabled.
    const V geo1 = load<V>(t.fr + i);
    const V geo2 = Last ? (1 - load<V>(t.m2p + i + 1)) / pf.g2 : load<V>(t.gh2 + i + 1);
    const V Mm1g1 = load<V>(t.rg1 + i);
    const V cum1 = Mm1g1 - geo1 * pf.kA;
    const V mix = pf.kD - m1M / pf.kE + m2M / pf.kF;
    const V tail1 = -((m1 - m1M) / pf.kG);
    const V lin2 = Mm1 / pf.g2 * pf.rA - pf.kB * geo1 + pf.kC * geo2;
    terms[0] = a;
    terms[1] = b;
    terms[2] = c;
    terms[3] = t15;
    terms[4] = cum1 * a;
    terms[5] = cum1 * b;
    terms[6] = geo1 * b;
    terms[7] = geo1 * b * m1;
    terms[8] = geo1 * c * m1;
    terms[9] = geo1 * t15;
    terms[10] = geo1 * t25;
    terms[11] = geo2 * m2 * c;
    terms[12] = geo2 * t25;
    terms[13] = mix * m1 * b;
    // The three terms of mix in their other order, as this sum has them.
    terms[14] = (pf.kD + m2M / pf.kF - m1M / pf.kE) * t15;
    terms[15] = u25 * tail1;
    terms[16] = a05 * tail1 * b;
    terms[17] = lin2 * a;
}

// The single sums of observations i_begin .. i_end-1, each taking its
// terms in storage order: W observations' terms at a time, transposed so
// that a vector add takes one observation's terms of W sums.
template <class V, int W>
void single_range(const PairTables& t, const ParameterFactors& pf, std::int32_t i_begin,
                  std::int32_t i_end, SeriesSums& s)
{
    static_assert(sizeof(SeriesSums) >= SINGLE_FIELDS * sizeof(double), "the single sums lead");
    double acc[SINGLE_FIELDS];  // sumA .. linA
    std::memcpy(acc, &s, sizeof acc);
    const std::int32_t N = t.N;
    const std::int32_t full = i_end < N - 1 ? i_end : N - 1;  // below the last observation
    std::int32_t i = i_begin;
    if constexpr (W > 1) {
        constexpr int BLOCKS = SINGLE_FIELDS / W;  // fields that fill whole vectors
        V sums[BLOCKS];
        KALVEX_UNROLL
        for (int k = 0; k < BLOCKS; ++k)
            sums[k] = load<V>(acc + k * W);
        for (; i + W <= full; i += W) {
            V terms[SINGLE_FIELDS];
            single_entries<V, false>(t, pf, i, counting_down<V, W>(N - 1 - i), terms);
            KALVEX_UNROLL
            for (int k = 0; k < BLOCKS; ++k) {
                V v[W];
                KALVEX_UNROLL
                for (int l = 0; l < W; ++l)
                    v[l] = terms[k * W + l];
                transpose<V, W>(v);
                KALVEX_UNROLL
                for (int l = 0; l < W; ++l)
                    sums[k] += v[l];
            }
            KALVEX_UNROLL
            for (int f = BLOCKS * W; f < SINGLE_FIELDS; ++f)
                KALVEX_UNROLL
                for (int l = 0; l < W; ++l)
                    acc[f] += terms[f][l];
        }
        KALVEX_UNROLL
        for (int k = 0; k < BLOCKS; ++k)
            store(acc + k * W, sums[k]);
    }
    for (; i < i_end; ++i) {
        double terms[SINGLE_FIELDS];
        if (i < N - 1)
            single_entries<double, false>(t, pf, i, static_cast<double>(N - 1 - i), terms);
        else
            single_entries<double, true>(t, pf, i, 0.0, terms);
        KALVEX_UNROLL
        for (int f = 0; f < SINGLE_FIELDS; ++f)
            acc[f] += terms[f];
    }
    std::memcpy(&s, acc, sizeof acc);
}

// Every kernel of a unit of W lanes.
template <class V, int W, int Registers = KALVEX_LANE_REGISTERS>
constexpr LaneKernels lane_kernels()
{
    return LaneKernels{pair_range<V, W, Registers>, fold_range<V, W, Registers>,
                       lag_range<V, W>,             later_range<V, W>,
                       power_term_range<V, W>,      single_range<V, W>};
}

}  // namespace
}  // namespace kalvex

#endif
