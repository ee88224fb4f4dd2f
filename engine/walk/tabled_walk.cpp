// walk_observations_tabled: the walk over the observations with every pair pass
// evaluated from tables, giving the doubles of the direct walk.
//
// Method: the pair quantities depend on the later observation j alone (qj,
// sj, vj, and through r = N-1-j also fr and rr) or on the lag h alone (the
// powers of m1 and m2, lh, gh, zh). Each is formed once per call by the
// direct pass's own formula and kept in a table; the powers m1^h, m1^(h-1),
// m1^r and the single terms' m1^(M-1), m1^M are all m1^k for an integer k
// in 0 .. N, so one table of kx_pow(m1, k) (and one of m2) gives every one of
// them as the same double. The powers of x = A_j are those of a = A_i for
// i = j. So a call needs 6 powers per observation instead of 9 per pair, and
// forms them by the cheaper routes of pow_routes.h, which give kx_pow's
// doubles. The tables are filled in pieces, each its lags (fill_lag_tables)
// and the later observations that read them (fill_later_tables, then the
// power terms t15, t25); the single sums are then added for every
// observation in storage order (they share no sum with the pair passes);
// then a lane unit runs the pair passes, turns each observation's sums into
// the terms its fold adds, and the fold adds them in storage order. Every
// formula that runs per pair, per lag or per observation is the lane unit's
// (LaneKernels), each lane one entry, so the doubles are those of one entry
// at a time; the unit also transposes the terms of W observations so that
// one vector add takes an observation's terms of W sums.
// Threads: one part does the whole call (one more for each block of pair
// passes after the first). Fill pieces and pair passes are independent of
// each other, so the threads take them from shared counters (dynamic
// scheduling: the passes of later observations are shorter); a thread out
// of fill pieces waits for the others' before its first pair pass; the
// first thread past the fill adds the single sums while the others start
// the pair passes; a thread that finishes a pair pass folds every pass done
// so far that follows the last one folded, one thread at a time, in
// storage order. So the doubles do not depend on the thread count, and no
// step of the call waits for a given thread. Every piece is followed by a
// poll of the stop check.
// Special cases: the tables carry NaN and infinities exactly as the direct
// pass forms them; kx_pow keeps a NaN m1 or m2 NaN at exponent 0. N <= 0
// reads nothing and adds nothing.
// Accuracy: the doubles of the direct walk, bit for bit.
// Memory: 20 doubles per observation (160 bytes) and 48 per call, allocated
// once per call. When that fails the walk declines before touching the sums,
// and the engine runs the direct walk instead. A threaded walk also holds
// the fold terms of up to BLOCK observations (4.7 MB); without them it runs
// on one thread. One thread folds from a buffer on its stack (18 KB).
#include "tabled_walk.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstdint>
#include <initializer_list>
#include <new>

#include "kx_pow.h"
#include "pow_routes.h"
#include "thread_knobs.h"
#include "stop_poll.h"
#include "threads.h"
#include "walk_pieces.h"

namespace kalvex {

std::size_t fast_table_bytes(std::int32_t N)
{
    if (N <= 0)
        return 0;
    const std::size_t per = TABLE_DOUBLES_PER_OBSERVATION * sizeof(double);
    const std::size_t n = static_cast<std::size_t>(N);
    if (n > (SIZE_MAX - TABLE_DOUBLES_EXTRA * sizeof(double)) / per)
        return 0;
    return n * per + TABLE_DOUBLES_EXTRA * sizeof(double);
}

void lay_out_tables(PairTables& t, double* mem)
{
    const std::size_t n = static_cast<std::size_t>(t.N);
    double* next = mem;
    auto take = [&next](std::size_t count) {
        double* p = next;
        next += count;
        return p;
    };
    for (double** p : {&t.m1p, &t.m2p, &t.lh, &t.lhm1, &t.gh, &t.zh}) {
        *p = take(n + TABLE_PAD);
        for (std::size_t k = n; k < n + TABLE_PAD; ++k)
            (*p)[k] = 0.0;
    }
    for (double** p : {&t.t15, &t.t25, &t.x05, &t.xm05, &t.x15, &t.x25, &t.rg1, &t.qj, &t.sj,
                       &t.fr, &t.frm1, &t.rr, &t.vjfr, &t.gh2})
        *p = take(n);
}

void fill_lag_tables(PairTables& t, const ParameterFactors& pf, std::int64_t k_begin,
                     std::int64_t k_end, const LaneKernels& unit)
{
    const std::int64_t N = t.N;  // 64 bits: N may be INT32_MAX
    if (k_end <= k_begin)
        return;
    // m1p[k] = m1^(N-k): exponents N-k_end+1 .. N-k_begin, filled downwards
    // from the entry of the smallest.
    fill_integer_powers(pf.m1, N - k_end + 1, N - k_begin + 1, t.m1p + (k_end - 1), -1);
    fill_integer_powers(pf.m2, N - k_end + 1, N - k_begin + 1, t.m2p + (k_end - 1), -1);
    // lag h = N - k: lh = (m1^h - m2^h)/d12, lh m1, gh = (1 - m1^h)/g1,
    // gh2 = (1 - m2^h)/g2, zh = gh2 rA - lh rB.
    unit.lags(t, pf, k_begin, k_end);
}

void fill_later_tables(PairTables& t, const ParameterFactors& pf, std::int32_t j_begin,
                       std::int32_t j_end, const LaneKernels& unit)
{
    if (j_end <= j_begin)
        return;
    // The routes of fill_half_powers hold in round-to-nearest only.
    if (std::fegetround() == FE_TONEAREST) {
        fill_half_powers(t.A + j_begin, j_end - j_begin, t.x05 + j_begin, t.xm05 + j_begin,
                         t.x15 + j_begin, t.x25 + j_begin);
    } else {
        for (std::int32_t j = j_begin; j < j_end; ++j) {
            const double x = t.A[j];
            t.x05[j] = kx_pow(x, 0.5);
            t.xm05[j] = kx_pow(x, -0.5);
            t.x15[j] = kx_pow(x, 1.5);
            t.x25[j] = kx_pow(x, 2.5);
        }
    }
    // With x = A_j, r = N-1-j and m1^r at k = j + 1: qj = 0.375 x^-0.5,
    // sj = 1.5 x^0.5 - (qj x + qj x), vj = x^1.5 + x x qj - 1.5 x^0.5 x,
    // fr = (1 - m1^r)/g1 (gh at k = j + 1 when that is a lag), fr m1,
    // rg1 = r/g1, rr = rg1 - (1 - m1^r) m1/g1sq, vj fr.
    unit.laters(t, pf, j_begin, j_end);
}

void fill_power_terms(PairTables& t, const ParameterFactors& pf, std::int32_t i_begin,
                      std::int32_t i_end, const LaneKernels& unit)
{
    if (i_end > i_begin)
        unit.power_terms(t, pf, i_begin, i_end);
}

void accumulate_single_sums(PairTables& t, const ParameterFactors& pf, SeriesSums& s,
                            const LaneKernels& unit)
{
    fill_power_terms(t, pf, 0, t.N, unit);
    unit.singles(t, pf, 0, t.N, s);
}

void add_fold_terms(SeriesSums& s, FoldTerms terms, std::int32_t i_begin, std::int32_t i_end)
{
    double crA = s.crA, crB = s.crB, crC = s.crC, crD = s.crD, crE = s.crE, crF = s.crF,
           crG = s.crG, crH = s.crH, crI = s.crI;
    for (std::int32_t i = i_begin; i < i_end; ++i) {
        const double* x = terms.terms + static_cast<std::ptrdiff_t>(i - terms.first) * FOLD_FIELDS;
        crA += x[0];
        crB += x[1];
        crC += x[2];
        crD += x[3];
        crE += x[4];
        crF += x[5];
        crG += x[6];
        crH += x[7];
        crI += x[8];
    }
    s.crA = crA;
    s.crB = crB;
    s.crC = crC;
    s.crD = crD;
    s.crE = crE;
    s.crF = crF;
    s.crG = crG;
    s.crH = crH;
    s.crI = crI;
}

namespace {

using namespace walk_pieces;

// Observations whose fold terms a threaded walk holds before folding them.
constexpr std::int32_t BLOCK = 1 << 16;

// The shared state of one tabled walk, for whichever threads run its parts.
// A stop seen by one thread ends every thread's part at its next claim.
struct TabledWalk {
    PairTables* t;
    const ParameterFactors* pf;
    const LaneKernels* unit;
    SeriesSums* s;
    StopCheck stop;
    void* stop_context;
    std::atomic<bool> stopped{false};
    // The fill of this part (none when fill_pieces is 0): pieces handed out
    // from fill_next; filled counts those done.
    std::int64_t fill_pieces = 0;
    std::atomic<std::int64_t> fill_next{0};
    std::atomic<std::uint32_t> filled{0};
    bool singles = false;  // the first thread past the fill adds the single sums
    std::atomic<bool> singles_taken{false};
    // The pair passes of this part, observations next .. end-1 of the block
    // from terms.first on, into terms.
    std::atomic<std::int64_t> next{0};
    std::int64_t end = 0;
    FoldTerms terms{};
    // The fold within the part: a pair pass done sets its length at its
    // first observation in `done` (by observation from terms.first); the
    // thread that holds `folding` adds the terms of done passes from
    // `folded` on, in storage order.
    std::atomic<std::int32_t>* done = nullptr;
    std::atomic<bool> folding{false};
    std::int32_t folded = 0;  // under `folding`
};

// Folds the done pair passes from `folded` on, unless another thread is
// folding; a pass that thread missed while it folded is looked at again
// here (every access below is sequentially consistent, so a pass done
// while the fold was held is seen either by its holder or by the thread
// that found it held).
void advance_fold(TabledWalk& w)
{
    const std::int32_t first = w.terms.first;
    const std::int64_t end = w.end;
    for (;;) {
        if (w.folding.exchange(true, std::memory_order_seq_cst))
            return;
        std::int32_t p = w.folded;
        while (p < end) {
            const std::int32_t len = w.done[p - first].load(std::memory_order_seq_cst);
            if (len == 0)
                break;
            add_fold_terms(*w.s, w.terms, p, p + len);
            p += len;
        }
        w.folded = p;
        w.folding.store(false, std::memory_order_seq_cst);
        if (p >= end || w.done[p - first].load(std::memory_order_seq_cst) == 0)
            return;
    }
}

// One thread's share of a part: fill pieces while any are left, wait for
// the whole tables, the single sums (the first thread past the fill), then
// pair passes while any are left, folding those done in storage order.
void walk_part(void* context, int)
{
    TabledWalk& w = *static_cast<TabledWalk*>(context);
    const std::int32_t N = w.t->N;
    if (w.fill_pieces > 0 &&
        !shared_fill(w.fill_pieces, w.fill_next, w.filled, w.stop, w.stop_context, &w.stopped,
                     [&](std::int64_t c) { fill_value_piece(*w.t, *w.pf, *w.unit, c); }))
        return;
    if (w.singles && !w.singles_taken.exchange(true, std::memory_order_relaxed))
        w.unit->singles(*w.t, *w.pf, 0, N, *w.s);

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
        w.unit->folds(*w.t, i0, i0 + len, w.terms);
        w.done[i0 - w.terms.first].store(len, std::memory_order_seq_cst);
        advance_fold(w);
        if (poll.after(static_cast<double>(len) * (N - i0)))
            return;
        i = w.next.load(std::memory_order_relaxed);
    }
}

// The walk on the calling thread alone: the fill piece by piece, the single
// sums, then the pair passes piece by piece, each folded from a buffer on
// the stack. False when stopped.
bool walk_alone(TabledWalk& w, SeriesSums& s)
{
    PairTables& t = *w.t;
    const std::int32_t N = t.N;
    {
        StopPoll poll(w.stop, w.stop_context, 1);  // each piece is a poll
        const std::int64_t pieces = table_pieces(N);
        for (std::int64_t c = 0; c < pieces; ++c) {
            fill_value_piece(t, *w.pf, *w.unit, c);
            if (poll.after(1))
                return false;
        }
    }
    w.unit->singles(t, *w.pf, 0, N, s);
    double local[FOLD_FIELDS * MAX_CHUNK];
    StopPoll poll(w.stop, w.stop_context, STOP_POLL_PAIRS);
    for (std::int32_t i = 0; i < N;) {
        const std::int32_t len = chunk_length(N, i);
        const FoldTerms terms{local, i};
        w.unit->folds(t, i, i + len, terms);
        add_fold_terms(s, terms, i, i + len);
        if (poll.after(static_cast<double>(len) * (N - i)))
            return false;
        i += len;
    }
    return true;
}

// The walk on `threads` threads: one part fills the tables, adds the single
// sums and runs and folds the pair passes of the first block; one part more
// for each further block. Every buffer of the call is there before any
// worker starts; without the block buffer the call runs on one thread, with
// the same sums. False when stopped.
bool walk_threaded(TabledWalk& w, SeriesSums& s, int threads)
{
    const std::int32_t N = w.t->N;
    const int knob = thread_knobs().pair_block;
    const std::int32_t block = std::min(N, knob > 0 ? knob : BLOCK);
    const std::size_t n = static_cast<std::size_t>(block);
    static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t), "done flags");
    void* buffer = acquire_call_buffer(sizeof(double) * FOLD_FIELDS * n + sizeof(std::int32_t) * n);
    if (!buffer)  // no memory for the block: one thread, the same sums
        return walk_alone(w, s);
    double* terms = static_cast<double*>(buffer);
    auto* done = reinterpret_cast<std::atomic<std::int32_t>*>(terms + FOLD_FIELDS * n);
    w.s = &s;
    w.fill_pieces = table_pieces(N);
    w.singles = true;
    bool ok = true;
    for (std::int32_t b = 0; b < N && ok; b += std::min(block, N - b)) {
        const std::int32_t e = b + std::min(block, N - b);
        for (std::int32_t k = 0; k < e - b; ++k)
            new (&done[k]) std::atomic<std::int32_t>(0);
        w.next.store(b, std::memory_order_relaxed);
        w.end = e;
        w.terms = FoldTerms{terms, b};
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

// Allocates and lays out the tables of a call; null when they cannot be
// allocated.
double* allocate_tables(PairTables& t, const ParameterFactors& pf, double P1, std::int32_t N,
                        const double* A, const double* B, const double* C)
{
    const std::size_t bytes = fast_table_bytes(N);
    double* mem = bytes ? static_cast<double*>(allocate(bytes)) : nullptr;
    if (!mem)
        return nullptr;
    t = PairTables{};
    t.N = N;
    t.P1 = P1;
    t.m1 = pf.m1;
    t.A = A;
    t.B = B;
    t.C = C;
    lay_out_tables(t, mem);
    return mem;
}

}  // namespace

WalkOutcome walk_observations_tabled(const LaneKernels& unit, const ParameterFactors& pf, double P1,
                                     std::int32_t N, const double* A, const double* B,
                                     const double* C, SeriesSums& s, StopCheck stop,
                                     void* stop_context, int threads)
{
    if (N <= 0)
        return WalkOutcome::done;
    PairTables t;
    double* mem = allocate_tables(t, pf, P1, N, A, B, C);
    if (!mem)
        return WalkOutcome::declined;
    TabledWalk w;
    w.t = &t;
    w.pf = &pf;
    w.unit = &unit;
    w.s = &s;
    w.stop = stop;
    w.stop_context = stop_context;
    const bool done = threads > 1 ? walk_threaded(w, s, threads) : walk_alone(w, s);
    ::operator delete(mem);
    return done ? WalkOutcome::done : WalkOutcome::stopped;
}

WalkOutcome pair_sums_fast(const ParameterFactors& pf, double P1, std::int32_t N,
                           const double* A, const double* B, std::int32_t i0, std::int32_t i1,
                           PairSums* out, const CallControl& control)
{
    if (N <= 0 || i0 >= i1)
        return WalkOutcome::done;
    PairTables t;
    double* mem = allocate_tables(t, pf, P1, N, A, B, B);  // nothing here reads C
    if (!mem)
        return WalkOutcome::declined;
    const LaneKernels& unit = default_lane_kernels();
    fill_lag_tables(t, pf, 0, static_cast<std::int64_t>(N) + 1, unit);
    fill_later_tables(t, pf, 0, N, unit);
    // t15, t25 of the range's observations: B is read only there.
    fill_power_terms(t, pf, i0, i1, unit);

    const PairRange range = unit.pairs;
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS);
    WalkOutcome outcome = WalkOutcome::done;
    for (std::int32_t i = i0; i < i1;) {
        const std::int32_t e = i + std::min(range_chunk(N, i), i1 - i);
        range(t, i, e, out + (i - i0));
        if (poll.after(static_cast<double>(e - i) * (N - i))) {
            outcome = WalkOutcome::stopped;
            break;
        }
        i = e;
    }
    ::operator delete(mem);
    return outcome;
}

namespace {

// Observations of one piece of pair_sums_fast_later: at least as many as a
// range evaluates side by side (eight groups of the widest unit), so that
// each stretch of the tables is read once for all of them.
constexpr std::int32_t LATER_PIECE = 64;

}  // namespace

WalkOutcome pair_sums_fast_later(const ParameterFactors& pf, double P1, std::int32_t N,
                                 const double* A, const double* B, std::int32_t i0,
                                 std::int32_t i1, PairSums* out, const CallControl& control)
{
    if (N <= 0 || i0 >= i1)
        return WalkOutcome::done;
    // The call of the n observations from i0 on, whose observation i - i0
    // is observation i here: the same lags, r and M, so the same records.
    const std::int32_t n = N - i0, m = i1 - i0;
    PairTables t;
    double* mem = allocate_tables(t, pf, P1, n, A + i0, B + i0, B + i0);  // C: only discarded sums
    if (!mem)
        return WalkOutcome::declined;
    const LaneKernels& unit = default_lane_kernels();
    fill_lag_tables(t, pf, 0, static_cast<std::int64_t>(n) + 1, unit);
    fill_later_tables(t, pf, 0, n, unit);
    // t15, t25 of the range's observations: B is read only there.
    fill_power_terms(t, pf, 0, m, unit);

    const PairRange range = unit.pairs;
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS);
    WalkOutcome outcome = WalkOutcome::done;
    for (std::int32_t i = 0; i < m;) {
        const std::int32_t e = i + std::min(std::max(LATER_PIECE, chunk_length(n, i)), m - i);
        range(t, i, e, out + i);
        if (poll.after(static_cast<double>(e - i) * (n - i))) {
            outcome = WalkOutcome::stopped;
            break;
        }
        i = e;
    }
    ::operator delete(mem);
    return outcome;
}

}  // namespace kalvex
