// walk_observations_jacobian_tabled: the walk with partials evaluated from
// tables, giving the sums and partials of walk_observations_jacobian_direct.
//
// Method: the tables of the values walk (tabled_walk.cpp), filled the same
// way, and beside them the partials of every entry that depends on m1 or m2
// (TangentTables): each formed once by the rules of tangent.h, from the
// operations the direct walk with partials forms for that quantity, with the
// powers m1^k and their partials k m1^(k-1) read from the table of m1^k
// (k m1^(k-1) is the slope power() forms; its product with m1's own partial,
// an exact 1, is left out). The single sums with partials are then added for
// every observation in storage order; a lane unit runs the pair passes with
// partials (lanes_jacobian.h), and each observation's record is folded by
// fold_pair_tangents in storage order. The single sums and the fold share no
// sum, so this is the direct walk's order for every sum.
// Threads: as in tabled_walk.cpp. Fill pieces of the values' tables are
// handed out from a shared counter, then (once all are done) pieces of the
// tangent tables; the first thread past the fill adds the single sums while
// the others start the pair passes; a thread that finishes a pair pass folds
// every pass done so far that follows the last one folded, one thread at a
// time, in storage order. So the doubles do not depend on the thread count.
// Every piece is followed by a poll of the stop check.
// Special cases: N <= 0 reads nothing and adds nothing. NaN and infinities
// flow through the tables as the direct walk forms them.
// Accuracy: the doubles of the direct walk with partials, bit for bit.
// Memory: the values' 20 doubles per observation, 13 more for the partials
// (264 bytes in all) and 120 per call, and the records of one piece of pair
// passes (256 of 68 doubles), allocated once per call; when that fails the walk declines and
// the engine runs the direct walk. A threaded walk also holds the records
// of up to BLOCK observations (4.5 MB); without them it runs on one thread.
#include "tabled_jacobian.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "stop_poll.h"
#include "thread_knobs.h"
#include "threads.h"
#include "walk_pieces.h"
#include "walks.h"

namespace kalvex {

std::size_t tangent_table_doubles(std::int32_t N)
{
    const std::size_t n = static_cast<std::size_t>(N);
    return TANGENT_LAG_TABLES * (n + TABLE_PAD) + TANGENT_LATER_TABLES * n;
}

void lay_out_tangent_tables(TangentTables& tt, double* mem, std::int32_t N)
{
    const std::size_t n = static_cast<std::size_t>(N);
    double* next = mem;
    auto take = [&next](std::size_t count) {
        double* p = next;
        next += count;
        return p;
    };
    for (double** p : {&tt.dm1p, &tt.dm2p, &tt.dlh1, &tt.dlh2, &tt.dlhm1_1, &tt.dlhm1_2, &tt.dgh,
                       &tt.dzh1, &tt.dzh2}) {
        *p = take(n + TABLE_PAD);
        for (std::size_t k = n; k < n + TABLE_PAD; ++k)
            (*p)[k] = 0.0;
    }
    for (double** p : {&tt.dfr, &tt.dfrm1, &tt.drr, &tt.dvjfr})
        *p = take(n);
}

void fill_tangent_lags(TangentTables& tt, const PairTables& t, const TangentFactors& f,
                       std::int64_t k_begin, std::int64_t k_end)
{
    const std::int64_t N = t.N;
    const std::int64_t end = std::min(k_end, N);  // at k = N (h = 0) no partial: the padding's 0.0
    for (std::int64_t k = k_begin; k < end; ++k) {
        const double h = static_cast<double>(N - k);
        // m1^h and m2^h as power() forms them: slope h x^(h-1).
        Tan<DIR_M1> m1h{};
        m1h.v = t.m1p[k];
        m1h.d[0] = h * t.m1p[k + 1];
        Tan<DIR_M2> m2h{};
        m2h.v = t.m2p[k];
        m2h.d[1] = h * t.m2p[k + 1];
        const auto lh = (m1h - m2h) / f.d12;
        const auto lhm1 = lh * f.m1;
        const auto gh = (1 - m1h) / f.g1;
        const auto zh = (1 - m2h) / f.g2 * f.rA - lh * f.rB;
        tt.dm1p[k] = m1h.d[0];
        tt.dm2p[k] = m2h.d[1];
        tt.dlh1[k] = lh.d[0];
        tt.dlh2[k] = lh.d[1];
        tt.dlhm1_1[k] = lhm1.d[0];
        tt.dlhm1_2[k] = lhm1.d[1];
        tt.dgh[k] = gh.d[0];
        tt.dzh1[k] = zh.d[0];
        tt.dzh2[k] = zh.d[1];
    }
}

void fill_tangent_laters(TangentTables& tt, const PairTables& t, const TangentFactors& f,
                         std::int32_t j_begin, std::int32_t j_end)
{
    const std::int32_t N = t.N;
    for (std::int32_t j = j_begin; j < j_end; ++j) {
        const double r = static_cast<double>(N - 1 - j);
        Tan<DIR_M1> fr, rr;
        if (j < N - 1) {
            Tan<DIR_M1> m1r{};  // m1^r, as power() forms it
            m1r.v = t.m1p[j + 1];
            m1r.d[0] = r * t.m1p[j + 2];
            fr = (1 - m1r) / f.g1;
            rr = r / f.g1 - (1 - m1r) * f.m1 / f.g1sq;
        } else {  // r = 0: m1^0 has no partial
            const Tan<0> m1r{t.m1p[N], {}};
            fr = (1 - m1r) / f.g1;
            rr = r / f.g1 - (1 - m1r) * f.m1 / f.g1sq;
        }
        const auto frm1 = fr * f.m1;
        // vj as the values' fill forms it, from the same tabled powers.
        const double x = t.A[j], qj = t.qj[j], x05 = 1.5 * t.x05[j];
        const double vj = t.x15[j] + x * x * qj - x05 * x;
        const auto vjfr = vj * fr;
        tt.dfr[j] = fr.d[0];
        tt.dfrm1[j] = frm1.d[0];
        tt.drr[j] = rr.d[0];
        tt.dvjfr[j] = vjfr.d[0];
    }
}

void accumulate_single_tangents(const PairTables& t, const TangentTables& tt,
                                const TangentFactors& f, SeriesSums& s, SeriesTangents& ds)
{
    const std::int32_t N = t.N;
    for (std::int32_t i = 0; i < N; ++i) {
        const std::int32_t M = N - i;
        // geo1 is fr at j = i (r = M - 1); geo2 = (1 - m2^(M-1))/g2; m1^M
        // and m2^M with their slopes, all from the tables.
        ObservationTangents w{};
        w.t15 = t.t15[i];
        w.t25 = t.t25[i];
        w.u25 = t.x25[i];
        w.a05 = t.x05[i];
        w.geo1.v = t.fr[i];
        w.geo1.d[0] = tt.dfr[i];
        if (M > 1) {
            Tan<DIR_M2> m2k{};
            m2k.v = t.m2p[i + 1];
            m2k.d[1] = tt.dm2p[i + 1];
            w.geo2 = (1 - m2k) / f.g2;
        } else {
            w.geo2 = (1 - Tan<0>{t.m2p[N], {}}) / f.g2;
        }
        w.m1M.v = t.m1p[i];
        w.m1M.d[0] = tt.dm1p[i];
        w.m2M.v = t.m2p[i];
        w.m2M.d[1] = tt.dm2p[i];
        accumulate_observation_tangents_with(f, s, ds, N, i, t.A[i], t.B[i], t.C[i], w);
    }
}

namespace {

using namespace walk_pieces;

// Observations whose records a threaded walk holds before folding them.
constexpr std::int32_t BLOCK = 1 << 13;

// The tables of one call, the values' and their partials', and room for
// `records` records, in one allocation.
struct JacobianTables {
    PairTables t;
    TangentTables tt;
    PairJacobian* records;
    void* mem;
};

// Bytes for N observations and `records` records; 0 when that does not fit.
std::size_t jacobian_table_bytes(std::int32_t N, std::int32_t records)
{
    const std::size_t values = fast_table_bytes(N);
    if (values == 0)
        return 0;
    const std::size_t n = static_cast<std::size_t>(N);
    const std::size_t per = (TANGENT_LAG_TABLES + TANGENT_LATER_TABLES) * sizeof(double);
    const std::size_t extra = TANGENT_LAG_TABLES * TABLE_PAD * sizeof(double) +
                              static_cast<std::size_t>(records) * sizeof(PairJacobian);
    if (values > SIZE_MAX - extra || n > (SIZE_MAX - values - extra) / per)
        return 0;
    return values + tangent_table_doubles(N) * sizeof(double) +
           static_cast<std::size_t>(records) * sizeof(PairJacobian);
}

// Allocates and lays out the tables of a call; false when they cannot be
// allocated.
bool allocate_jacobian_tables(JacobianTables& j, const ParameterFactors& pf, double P1,
                              std::int32_t N, const double* A, const double* B, const double* C,
                              std::int32_t records)
{
    const std::size_t bytes = jacobian_table_bytes(N, records);
    j.mem = bytes ? allocate(bytes) : nullptr;
    if (!j.mem)
        return false;
    j.t = PairTables{};
    j.t.N = N;
    j.t.P1 = P1;
    j.t.m1 = pf.m1;
    j.t.A = A;
    j.t.B = B;
    j.t.C = C;
    double* values = static_cast<double*>(j.mem);
    lay_out_tables(j.t, values);
    double* tangents = values + fast_table_bytes(N) / sizeof(double);
    lay_out_tangent_tables(j.tt, tangents, N);
    j.records = reinterpret_cast<PairJacobian*>(tangents + tangent_table_doubles(N));
    return true;
}

// Piece c of the tangent tables: lags and later observations in [c, c+1)
// TABLE_CHUNK; it reads only the values' tables.
void fill_tangent_piece(TangentTables& tt, const PairTables& t, const TangentFactors& f,
                        std::int64_t c)
{
    const std::int64_t N = t.N;
    const std::int64_t kb = c * TABLE_CHUNK, ke = std::min(kb + TABLE_CHUNK, N + 1);
    fill_tangent_lags(tt, t, f, kb, ke);
    fill_tangent_laters(tt, t, f, static_cast<std::int32_t>(std::min(kb, N)),
                        static_cast<std::int32_t>(std::min(ke, N)));
}

// Folds the records of observations i_begin .. i_end-1 (records[0] for
// observation `first`) in storage order.
void fold_records(const PairTables& t, const PairJacobian* records, std::int32_t first,
                  std::int32_t i_begin, std::int32_t i_end, SeriesSums& s, SeriesTangents& ds)
{
    for (std::int32_t i = i_begin; i < i_end; ++i) {
        const PairJacobian& r = records[i - first];
        fold_pair_tangents(r.value, r.tangents, s, ds, t.P1, t.A[i], t.B[i], t.C[i]);
    }
}

// The shared state of one walk with partials, for whichever threads run its
// parts. A stop seen by one thread ends every thread's part at its next
// claim.
struct JacobianWalk {
    JacobianTables* j;
    const ParameterFactors* pf;
    const TangentFactors* f;
    const LaneKernels* unit;
    PairJacobianRange range;
    SeriesSums* s;
    SeriesTangents* ds;
    StopCheck stop;
    void* stop_context;
    std::atomic<bool> stopped{false};
    // The two fills of this part (none when fill_pieces is 0): pieces of
    // the values' tables, then of the tangent tables, each handed out from
    // its counter, with those done counted.
    std::int64_t fill_pieces = 0;
    std::atomic<std::int64_t> value_next{0}, tangent_next{0};
    std::atomic<std::uint32_t> value_filled{0}, tangent_filled{0};
    bool singles = false;  // the first thread past the fill adds the single sums
    std::atomic<bool> singles_taken{false};
    // The pair passes of this part, observations next .. end-1 of the block
    // from first on, into records.
    std::atomic<std::int64_t> next{0};
    std::int64_t end = 0;
    PairJacobian* records = nullptr;
    std::int32_t first = 0;
    // The fold: a pass done sets its length at its first observation in
    // `done`; the thread that holds `folding` folds done passes from
    // `folded` on, in storage order.
    std::atomic<std::int32_t>* done = nullptr;
    std::atomic<bool> folding{false};
    std::int32_t folded = 0;  // under `folding`
};

// Folds the done pair passes from `folded` on, unless another thread is
// folding (as advance_fold of the values walk).
void advance_fold(JacobianWalk& w)
{
    const std::int32_t first = w.first;
    const std::int64_t end = w.end;
    for (;;) {
        if (w.folding.exchange(true, std::memory_order_seq_cst))
            return;
        std::int32_t p = w.folded;
        while (p < end) {
            const std::int32_t len = w.done[p - first].load(std::memory_order_seq_cst);
            if (len == 0)
                break;
            fold_records(w.j->t, w.records, first, p, p + len, *w.s, *w.ds);
            p += len;
        }
        w.folded = p;
        w.folding.store(false, std::memory_order_seq_cst);
        if (p >= end || w.done[p - first].load(std::memory_order_seq_cst) == 0)
            return;
    }
}

void walk_part(void* context, int)
{
    JacobianWalk& w = *static_cast<JacobianWalk*>(context);
    PairTables& t = w.j->t;
    TangentTables& tt = w.j->tt;
    const std::int32_t N = t.N;
    if (w.fill_pieces > 0) {
        if (!shared_fill(w.fill_pieces, w.value_next, w.value_filled, w.stop, w.stop_context,
                         &w.stopped,
                         [&](std::int64_t c) { fill_value_piece(t, *w.pf, *w.unit, c); }))
            return;
        if (!shared_fill(w.fill_pieces, w.tangent_next, w.tangent_filled, w.stop, w.stop_context,
                         &w.stopped, [&](std::int64_t c) { fill_tangent_piece(tt, t, *w.f, c); }))
            return;
    }
    if (w.singles && !w.singles_taken.exchange(true, std::memory_order_relaxed))
        accumulate_single_tangents(t, tt, *w.f, *w.s, *w.ds);

    StopPoll poll(w.stop, w.stop_context, STOP_POLL_PAIRS, &w.stopped);
    std::int64_t i = w.next.load(std::memory_order_relaxed);
    for (;;) {
        if (i >= w.end)
            return;
        const std::int32_t len = static_cast<std::int32_t>(
            std::min<std::int64_t>(chunk_length(N, static_cast<std::int32_t>(i)), w.end - i));
        if (!w.next.compare_exchange_weak(i, i + len, std::memory_order_relaxed))
            continue;  // i now holds the current value
        const std::int32_t i0 = static_cast<std::int32_t>(i);
        w.range(t, tt, i0, i0 + len, w.records + (i0 - w.first));
        w.done[i0 - w.first].store(len, std::memory_order_seq_cst);
        advance_fold(w);
        if (poll.after(static_cast<double>(len) * (N - i0)))
            return;
        i = w.next.load(std::memory_order_relaxed);
    }
}

// The walk on the calling thread alone; false when stopped.
bool walk_alone(JacobianWalk& w, SeriesSums& s, SeriesTangents& ds)
{
    PairTables& t = w.j->t;
    TangentTables& tt = w.j->tt;
    const std::int32_t N = t.N;
    {
        StopPoll poll(w.stop, w.stop_context, 1);  // each piece is a poll
        const std::int64_t pieces = table_pieces(N);
        for (std::int64_t c = 0; c < pieces; ++c) {
            fill_value_piece(t, *w.pf, *w.unit, c);
            if (poll.after(1))
                return false;
        }
        for (std::int64_t c = 0; c < pieces; ++c) {
            fill_tangent_piece(tt, t, *w.f, c);
            if (poll.after(1))
                return false;
        }
    }
    accumulate_single_tangents(t, tt, *w.f, s, ds);
    PairJacobian* records = w.j->records;
    StopPoll poll(w.stop, w.stop_context, STOP_POLL_PAIRS);
    for (std::int32_t i = 0; i < N;) {
        const std::int32_t len = chunk_length(N, i);
        w.range(t, tt, i, i + len, records);
        fold_records(t, records, i, i, i + len, s, ds);
        if (poll.after(static_cast<double>(len) * (N - i)))
            return false;
        i += len;
    }
    return true;
}

// The walk on `threads` threads: one part fills the tables, adds the single
// sums and runs and folds the pair passes of the first block; one part more
// for each further block. Without the block buffer the call runs on one
// thread, with the same sums. False when stopped.
bool walk_threaded(JacobianWalk& w, SeriesSums& s, SeriesTangents& ds, int threads)
{
    const std::int32_t N = w.j->t.N;
    const int knob = thread_knobs().pair_block;
    const std::int32_t block = std::min(N, knob > 0 ? knob : BLOCK);
    const std::size_t n = static_cast<std::size_t>(block);
    static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t), "done flags");
    void* buffer = acquire_call_buffer(sizeof(PairJacobian) * n + sizeof(std::int32_t) * n);
    if (!buffer)
        return walk_alone(w, s, ds);
    PairJacobian* records = static_cast<PairJacobian*>(buffer);
    auto* done = reinterpret_cast<std::atomic<std::int32_t>*>(records + n);
    w.s = &s;
    w.ds = &ds;
    w.fill_pieces = table_pieces(N);
    w.singles = true;
    bool ok = true;
    for (std::int32_t b = 0; b < N && ok; b += std::min(block, N - b)) {
        const std::int32_t e = b + std::min(block, N - b);
        for (std::int32_t k = 0; k < e - b; ++k)
            new (&done[k]) std::atomic<std::int32_t>(0);
        w.next.store(b, std::memory_order_relaxed);
        w.end = e;
        w.records = records;
        w.first = b;
        w.done = done;
        w.folded = b;
        run_on_threads(threads, walk_part, &w);
        ok = !w.stopped.load(std::memory_order_relaxed);
        if (ok)
            advance_fold(w);  // done by the part's threads already
        w.fill_pieces = 0;
        w.singles = false;
    }
    release_call_buffer(buffer);
    return ok;
}

// The records of observations [i0, i1) of a call of N observations, from
// its tables filled here on the caller's thread (the power terms of the
// range's observations only: B is read only there).
WalkOutcome jacobian_records(const ParameterFactors& pf, const TangentFactors& f, double P1,
                             std::int32_t N, const double* A, const double* B, std::int32_t i0,
                             std::int32_t i1, PairJacobian* out, const CallControl& control)
{
    JacobianTables j;
    if (!allocate_jacobian_tables(j, pf, P1, N, A, B, B, 0))  // nothing here reads C
        return WalkOutcome::declined;
    const LaneUnit unit = lane_unit_default();
    const LaneKernels& kernels = lane_unit_kernels(unit);
    fill_lag_tables(j.t, pf, 0, static_cast<std::int64_t>(N) + 1, kernels);
    fill_later_tables(j.t, pf, 0, N, kernels);
    fill_power_terms(j.t, pf, i0, i1, kernels);
    fill_tangent_lags(j.tt, j.t, f, 0, static_cast<std::int64_t>(N) + 1);
    fill_tangent_laters(j.tt, j.t, f, 0, N);
    const PairJacobianRange range = lane_unit_jacobian_range(unit);
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS);
    WalkOutcome outcome = WalkOutcome::done;
    for (std::int32_t i = i0; i < i1;) {
        const std::int32_t e = i + std::min(range_chunk(N, i), i1 - i);
        range(j.t, j.tt, i, e, out + (i - i0));
        if (poll.after(static_cast<double>(e - i) * (N - i))) {
            outcome = WalkOutcome::stopped;
            break;
        }
        i = e;
    }
    ::operator delete(j.mem);
    return outcome;
}

}  // namespace

WalkOutcome walk_observations_jacobian_tabled(LaneUnit unit, const ParameterFactors& pf,
                                              const TangentFactors& f, double P1,
                                              std::int32_t N, const double* A, const double* B,
                                              const double* C, SeriesSums& s,
                                              SeriesTangents& ds, StopCheck stop,
                                              void* stop_context, int threads)
{
    if (N <= 0)
        return WalkOutcome::done;
    JacobianTables j;
    if (!allocate_jacobian_tables(j, pf, P1, N, A, B, C, std::min(N, MAX_CHUNK)))
        return WalkOutcome::declined;
    JacobianWalk w;
    w.j = &j;
    w.pf = &pf;
    w.f = &f;
    w.unit = &lane_unit_kernels(unit);
    w.range = lane_unit_jacobian_range(unit);
    w.s = &s;
    w.ds = &ds;
    w.stop = stop;
    w.stop_context = stop_context;
    const bool done = threads > 1 ? walk_threaded(w, s, ds, threads) : walk_alone(w, s, ds);
    ::operator delete(j.mem);
    return done ? WalkOutcome::done : WalkOutcome::stopped;
}

WalkOutcome walk_observations_jacobian_fast(const ParameterFactors& pf, const TangentFactors& f,
                                            double P1, std::int32_t N, const double* A,
                                            const double* B, const double* C, SeriesSums& s,
                                            SeriesTangents& ds, const CallControl& control)
{
    return walk_observations_jacobian_tabled(lane_unit_default(), pf, f, P1, N, A, B, C, s, ds,
                                             control.stop, control.stop_context,
                                             threads_for_call(control.max_threads, N));
}

WalkOutcome pair_jacobian_fast(const ParameterFactors& pf, const TangentFactors& f, double P1,
                               std::int32_t N, const double* A, const double* B, std::int32_t i0,
                               std::int32_t i1, PairJacobian* out, const CallControl& control)
{
    if (N <= 0 || i0 >= i1)
        return WalkOutcome::done;
    return jacobian_records(pf, f, P1, N, A, B, i0, i1, out, control);
}

WalkOutcome pair_jacobian_fast_later(const ParameterFactors& pf, const TangentFactors& f,
                                     double P1, std::int32_t N, const double* A, const double* B,
                                     std::int32_t i0, std::int32_t i1, PairJacobian* out,
                                     const CallControl& control)
{
    if (N <= 0 || i0 >= i1)
        return WalkOutcome::done;
    // The call of the N - i0 observations from i0 on: the same lags, r and
    // M, so the same records.
    return jacobian_records(pf, f, P1, N - i0, A + i0, B + i0, 0, i1 - i0, out, control);
}

}  // namespace kalvex
