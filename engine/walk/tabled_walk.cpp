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
// doubles. The tables are filled by ranges (fill_lag_tables, then
// fill_later_tables, which reads the lag tables); the single sums are then
// added for every observation in storage order (they share no sum with the
// pair passes); then a lane unit runs the pair passes, and their sums are
// folded in storage order.
// Threads: table ranges and pair passes are independent of each other, so
// workers take them in pieces from shared counters (dynamic scheduling: the
// passes of later observations are shorter); the single sums and the fold
// stay on the calling thread in storage order, so the doubles do not depend
// on the thread count. Every piece is followed by a poll of the stop check.
// Special cases: the tables carry NaN and infinities exactly as the direct
// pass forms them; kx_pow keeps a NaN m1 or m2 NaN at exponent 0. N <= 0
// reads nothing and adds nothing.
// Accuracy: the doubles of the direct walk, bit for bit.
// Memory: 20 doubles per observation (160 bytes) and 48 per call, allocated
// once per call. When that fails the walk declines before touching the sums,
// and the engine runs the direct walk instead. A threaded walk also holds
// the pair sums of up to BLOCK observations (8.9 MB); without them it runs
// on one thread.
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
#include "steps.h"
#include "stop_poll.h"
#include "threads.h"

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
                     std::int64_t k_end)
{
    const std::int64_t N = t.N;  // 64 bits: N may be INT32_MAX
    if (k_end <= k_begin)
        return;
    // m1p[k] = m1^(N-k): exponents N-k_end+1 .. N-k_begin, filled downwards
    // from the entry of the smallest.
    fill_integer_powers(pf.m1, N - k_end + 1, N - k_begin + 1, t.m1p + (k_end - 1), -1);
    fill_integer_powers(pf.m2, N - k_end + 1, N - k_begin + 1, t.m2p + (k_end - 1), -1);
    const double m1 = pf.m1, g1 = pf.g1, g2 = pf.g2;
    for (std::int64_t k = k_begin; k < k_end && k < N; ++k) {  // lag h = N - k
        const double m1h = t.m1p[k], m2h = t.m2p[k];
        const double lh = (m1h - m2h) / pf.d12;
        t.lh[k] = lh;
        t.lhm1[k] = lh * m1;
        const double gh2 = (1 - m2h) / g2;
        t.gh[k] = (1 - m1h) / g1;
        t.gh2[k] = gh2;
        t.zh[k] = gh2 * pf.rA - lh * pf.rB;
    }
}

void fill_later_tables(PairTables& t, const ParameterFactors& pf, std::int32_t j_begin,
                       std::int32_t j_end)
{
    const std::int32_t N = t.N;
    const double m1 = pf.m1, g1 = pf.g1;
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
    for (std::int32_t j = j_begin; j < j_end; ++j) {
        const double x = t.A[j];
        const double r = static_cast<double>(N - 1 - j);
        const double m1r = t.m1p[j + 1];  // kx_pow(m1, r)
        const double qj = 0.375 * t.xm05[j];
        const double x05 = 1.5 * t.x05[j];  // shared by sj and vj
        const double vj = t.x15[j] + x * x * qj - x05 * x;
        // (1 - m1^r)/g1 is gh at k = j + 1 = N - r, when that is a lag.
        const double fr = j + 1 < N ? t.gh[j + 1] : (1 - m1r) / g1;
        t.qj[j] = qj;
        t.sj[j] = x05 - (qj * x + qj * x);
        t.fr[j] = fr;
        t.frm1[j] = fr * m1;
        const double rg1 = r / g1;
        t.rg1[j] = rg1;
        t.rr[j] = rg1 - (1 - m1r) * m1 / pf.g1sq;
        t.vjfr[j] = vj * fr;
    }
}

namespace {

// accumulate_observation for observation i from the tabled powers and
// quotients; fills t15, t25 at i.
inline void single_terms(PairTables& t, const ParameterFactors& pf, SeriesSums& s, std::int32_t i)
{
    const std::int32_t N = t.N;
    // m1^M, m1^(M-1) with M = N - i are the entries at k = i, i + 1.
    ObservationPowers w;
    w.a15 = t.x15[i];
    w.am05 = t.xm05[i];
    w.a25 = t.x25[i];
    w.a05 = t.x05[i];
    w.m1M1 = t.m1p[i + 1];
    w.m2M1 = t.m2p[i + 1];
    w.m1M = t.m1p[i];
    w.m2M = t.m2p[i];
    // (1 - m1^r)/g1, (1 - m2^h)/g2 and r/g1 at r = h = M - 1.
    w.geo1 = t.fr[i];
    w.geo2 = i + 1 < N ? t.gh2[i + 1] : (1 - w.m2M1) / pf.g2;
    w.Mm1g1 = t.rg1[i];
    const ObservationTerms o = accumulate_observation_with(pf, s, N, i, t.A[i], t.B[i], t.C[i], w);
    t.t15[i] = o.t15;
    t.t25[i] = o.t25;
}

}  // namespace

void accumulate_single_sums(PairTables& t, const ParameterFactors& pf, SeriesSums& s)
{
    for (std::int32_t i = 0; i < t.N; ++i)
        single_terms(t, pf, s, i);
}

namespace {

// Observations a worker takes at a time: a multiple of the widest lane group
// with about STOP_POLL_PAIRS pairs, so that the stop check is polled that
// often and the shorter passes of later observations come in larger pieces;
// at least the groups a range evaluates side by side (RANGE_GROUPS of four).
constexpr std::int32_t WIDEST_GROUP = 8;
constexpr std::int32_t MIN_CHUNK = 32;
constexpr std::int32_t MAX_CHUNK = 256;
// Table entries a worker takes at a time.
constexpr std::int64_t TABLE_CHUNK = 256;
// Table entries that pay for one more thread of a fill: a worker woken for
// a shorter share costs more CPU time than it saves.
constexpr std::int64_t TABLE_ENTRIES_PER_THREAD = 1024;
// Observations whose pair sums a threaded walk holds before folding them.
constexpr std::int32_t BLOCK = 1 << 16;

std::int32_t chunk_length(std::int32_t N, std::int32_t i)
{
    std::int64_t len = STOP_POLL_PAIRS / (N - i) / WIDEST_GROUP * WIDEST_GROUP;
    len = std::max<std::int64_t>(MIN_CHUNK, std::min<std::int64_t>(len, MAX_CHUNK));
    return static_cast<std::int32_t>(std::min<std::int64_t>(len, N - i));
}

// Allocates without throwing (a new-handler may still throw); null on failure.
void* allocate(std::size_t bytes)
{
    try {
        return ::operator new(bytes, std::nothrow);
    } catch (...) {
        return nullptr;
    }
}

// The shared state of one tabled walk, for whichever threads run its parts.
// Every part hands out its work from `next`; a stop seen by one thread ends
// every thread's part at its next claim.
struct TabledWalk {
    PairTables* t;
    const ParameterFactors* pf;
    PairRange range;
    StopCheck stop;
    void* stop_context;
    std::atomic<bool> stopped{false};
    std::atomic<std::int64_t> next{0};
    std::int64_t end = 0;           // end of the current part's range
    PairSums* sums = nullptr;       // pair sums of the current block
    std::int32_t block_begin = 0;
};

template <void (*Fill)(PairTables&, const ParameterFactors&, std::int64_t, std::int64_t)>
void fill_part(void* context, int)
{
    TabledWalk& w = *static_cast<TabledWalk*>(context);
    StopPoll poll(w.stop, w.stop_context, 1, &w.stopped);  // each claim is a poll
    for (;;) {
        const std::int64_t k = w.next.fetch_add(TABLE_CHUNK, std::memory_order_relaxed);
        if (k >= w.end)
            return;
        Fill(*w.t, *w.pf, k, std::min(k + TABLE_CHUNK, w.end));
        if (poll.after(1))
            return;
    }
}

void fill_lag_part(PairTables& t, const ParameterFactors& pf, std::int64_t b, std::int64_t e)
{
    fill_lag_tables(t, pf, b, e);
}

void fill_later_part(PairTables& t, const ParameterFactors& pf, std::int64_t b, std::int64_t e)
{
    fill_later_tables(t, pf, static_cast<std::int32_t>(b), static_cast<std::int32_t>(e));
}

void pair_part(void* context, int)
{
    TabledWalk& w = *static_cast<TabledWalk*>(context);
    const std::int32_t N = w.t->N;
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
        w.range(*w.t, i0, i0 + len, w.sums + (i0 - w.block_begin));
        if (poll.after(static_cast<double>(len) * (N - i0)))
            return;
        i = w.next.load(std::memory_order_relaxed);
    }
}

// Runs a part over [0, end) on `threads` threads; false when stopped.
bool run_part(TabledWalk& w, void (*part)(void*, int), std::int64_t begin, std::int64_t end,
              int threads)
{
    w.next.store(begin, std::memory_order_relaxed);
    w.end = end;
    run_on_threads(threads, part, &w);
    return !w.stopped.load(std::memory_order_relaxed);
}

// Tables for N > 0 observations in mem, filled on `threads` threads, the
// single sums added; then every pair pass, folded in storage order a block
// at a time. False when stopped.
bool run_tabled(TabledWalk& w, SeriesSums& s, int threads)
{
    PairTables& t = *w.t;
    const std::int32_t N = t.N;
    // Every buffer of the call before any worker starts: one thread folds
    // from a buffer on its stack; more share a block buffer, and without it
    // the call runs on one thread, with the same sums.
    PairSums local[MAX_CHUNK];
    std::int32_t block = MAX_CHUNK;
    PairSums* heap = nullptr;
    if (threads > 1) {
        const int knob = thread_knobs().pair_block;
        block = std::min(N, knob > 0 ? knob : BLOCK);
        heap = static_cast<PairSums*>(
            acquire_call_buffer(sizeof(PairSums) * static_cast<std::size_t>(block)));
        if (!heap) {  // no memory for the block: one thread, the same sums
            threads = 1;
            block = MAX_CHUNK;
        }
    }
    // The tables take a thread per TABLE_ENTRIES_PER_THREAD entries at most.
    const int table_threads = static_cast<int>(std::min<std::int64_t>(
        threads, (static_cast<std::int64_t>(N) + TABLE_ENTRIES_PER_THREAD) / TABLE_ENTRIES_PER_THREAD));
    if (!run_part(w, fill_part<fill_lag_part>, 0, static_cast<std::int64_t>(N) + 1, table_threads) ||
        !run_part(w, fill_part<fill_later_part>, 0, N, table_threads)) {
        release_call_buffer(heap);
        return false;
    }
    accumulate_single_sums(t, *w.pf, s);

    w.sums = heap ? heap : local;
    bool done = true;
    for (std::int32_t b = 0; b < N && done; b += std::min(block, N - b)) {
        const std::int32_t e = b + std::min(block, N - b);
        w.block_begin = b;
        done = run_part(w, pair_part, b, e, threads);
        for (std::int32_t i = b; i < e && done; ++i) {
            fold_pair_sums(w.sums[i - b], s, t.P1, t.A[i], t.B[i], t.C[i]);
        }
    }
    release_call_buffer(heap);
    return done;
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

WalkOutcome walk_observations_tabled(PairRange range, const ParameterFactors& pf, double P1,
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
    w.range = range;
    w.stop = stop;
    w.stop_context = stop_context;
    const bool done = run_tabled(w, s, threads);
    ::operator delete(mem);
    return done ? WalkOutcome::done : WalkOutcome::stopped;
}

namespace {

// Observations of one range of pair_sums_fast between two polls of the stop
// check.
std::int32_t range_chunk(std::int32_t N, std::int32_t i)
{
    const std::int64_t len = STOP_POLL_PAIRS / std::max<std::int64_t>(1, N - i);
    return static_cast<std::int32_t>(std::max<std::int64_t>(8, len));
}

}  // namespace

WalkOutcome pair_sums_fast(const ParameterFactors& pf, double P1, std::int32_t N,
                           const double* A, const double* B, std::int32_t i0, std::int32_t i1,
                           PairSums* out, const CallControl& control)
{
    if (N <= 0 || i0 >= i1)
        return WalkOutcome::done;
    PairTables t;
    double* mem = allocate_tables(t, pf, P1, N, A, B, B);  // only the discarded single sums read C
    if (!mem)
        return WalkOutcome::declined;
    fill_lag_tables(t, pf, 0, static_cast<std::int64_t>(N) + 1);
    fill_later_tables(t, pf, 0, N);
    // t15, t25 of the range's observations: B is read only there.
    SeriesSums scratch{};
    for (std::int32_t i = i0; i < i1; ++i)
        single_terms(t, pf, scratch, i);

    const PairRange range = lane_unit_range(lane_unit_default());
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
    fill_lag_tables(t, pf, 0, static_cast<std::int64_t>(n) + 1);
    fill_later_tables(t, pf, 0, n);
    SeriesSums scratch{};
    for (std::int32_t i = 0; i < m; ++i)
        single_terms(t, pf, scratch, i);

    const PairRange range = lane_unit_range(lane_unit_default());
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
