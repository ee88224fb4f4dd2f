// run_moment_kernel_batch and run_moment_jacobian_batch: many calls, each
// evaluated as run_moment_kernel (or run_moment_jacobian) evaluates it alone.
//
// Method: rows are independent, so threads change only where a row runs,
// never how: each row is one run_moment_kernel call on its own inputs and
// outputs (one run_moment_jacobian call in a batch with derivatives). With
// one thread the rows run in storage order. With more, the
// rows are ordered by their work (pairs plus a per-observation and a
// per-call share), longest first. A row longer than an equal share of what
// is left for each thread would hold the batch up if it ran on one thread:
// such rows run one after another, each with the threads inside it that its
// size pays for. The rest run side by side, one thread per row, each thread
// taking the next longest row as it becomes free; when their last round
// would leave most threads idle, a few long ones first run alone with
// threads inside. A row with derivatives counts more work (RowCost), so
// that thread counts and polls keep to time as they do for values.
// The order is a stable radix order by N, a pass for each 11 bits of it,
// skipped when every row has the same digit there: for most batches one or
// two passes over the rows, not a sort, and like every pass over the rows
// they poll.
// Stop: between rows every thread counts the work it did and polls the stop
// check every STOP_POLL_PAIRS units (as often as a walk polls inside a
// call), and each row polls inside as well; the passes that order the rows
// poll every STOP_POLL_ROWS rows. A stop seen by any thread ends every
// thread's work at its next row; the batch then reports stopped.
// Rows are read through an accessor: records the caller made, or the
// caller's own arrays (MomentRows), from which each row's record is made
// when it runs.
// Memory: the order of the rows (8 bytes a row) and the order's scratch,
// allocated before any thread starts; when they cannot be, the batch runs
// on one thread, with the same outputs.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "batch_order.h"
#include "jacobian.h"
#include "kalvex.h"
#include "stop_poll.h"
#include "threads.h"

namespace kalvex {

namespace {

// The least work that pays for one more thread of rows side by side (waking
// a worker costs a few microseconds). In doubles: a batch of the largest
// calls overflows 64-bit integers.
constexpr double WORK_PER_THREAD = 20000;

double row_work(std::int32_t N, const RowCost& cost)
{
    if (N <= 0)  // factors and outputs only
        return cost.empty;
    const double n = N;
    return cost.pair * (n * (n - 1) / 2) + cost.observation * n + cost.call;
}

// The order's key: row_work grows with N from N = 1 on (by about N a step,
// far more than its rounding) and is least, the same for all, at N <= 0.
std::uint32_t order_key(std::int32_t N)
{
    return N > 0 ? static_cast<std::uint32_t>(N) : 0;
}

// The key in digits of 11 bits, three of them for the 31 bits of N.
constexpr int DIGIT_BITS = 11;
constexpr int KEY_DIGITS = 3;
constexpr std::size_t DIGIT_VALUES = std::size_t(1) << DIGIT_BITS;

std::size_t digit(std::uint32_t key, int d)
{
    return (key >> (d * DIGIT_BITS)) & (DIGIT_VALUES - 1);
}

template <class T>
T* new_array(std::size_t n)
{
    try {
        return new (std::nothrow) T[n];
    } catch (...) {  // a new-handler may still throw
        return nullptr;
    }
}

// Rows from[0 .. K) (rows 0 .. K-1 when from is null) into to[], stably, by
// digit d of their key, the largest digit first; count holds how many rows
// have each value of the digit.
bool scatter_by_digit(CountView N, std::int64_t K, const std::int64_t* from, std::int64_t* to, int d,
                      std::int64_t* count, StopPoll& poll)
{
    std::int64_t at = 0;
    for (std::size_t v = DIGIT_VALUES; v-- > 0;) {
        const std::int64_t n = count[v];
        count[v] = at;
        at += n;
    }
    for (std::int64_t b = 0; b < K; b += STOP_POLL_ROWS) {
        const std::int64_t e = std::min<std::int64_t>(K, b + STOP_POLL_ROWS);
        for (std::int64_t i = b; i < e; ++i) {
            const std::int64_t k = from ? from[i] : i;
            to[count[digit(order_key(N[k]), d)]++] = k;
        }
        if (poll.after(static_cast<double>(e - b)))
            return false;
    }
    return true;
}

// The rows of a batch: records the caller made.
struct CallRecords {
    const MomentCall* calls;

    std::int32_t N(std::int64_t k) const { return calls[k].N; }
    const MomentCall& call(std::int64_t k) const { return calls[k]; }
    CountView counts() const
    {
        return {reinterpret_cast<const char*>(calls) + offsetof(MomentCall, N),
                static_cast<std::ptrdiff_t>(sizeof(MomentCall))};
    }
};

// The rows of a batch: the caller's arrays, each row's record made when
// it is run.
struct CallerArrays {
    const MomentRows* rows;

    std::int32_t N(std::int64_t k) const { return rows->N[k]; }
    MomentCall call(std::int64_t k) const
    {
        const MomentRows& r = *rows;
        const std::int64_t p = k * r.p_step;
        return MomentCall{r.P1[p], r.P2[p], r.P3[p], r.P4[p], r.P5[p], r.N[k], r.P7[p],
                          r.A + k * r.a_step, r.B + k * r.b_step, r.C + k * r.c_step};
    }
    CountView counts() const
    {
        return {reinterpret_cast<const char*>(rows->N), static_cast<std::ptrdiff_t>(sizeof(std::int32_t))};
    }
};

// Where row k's outputs go; with derivatives, d as well.
struct BatchOutputs {
    double* out0;
    double* out1;
    double* out2;
    double* out3;
    bool with_derivatives = false;
    JacobianOutputs d{};

    const RowCost& cost() const { return with_derivatives ? JACOBIAN_ROW_COST : VALUE_ROW_COST; }
};

template <class Rows>
KernelStatus run_row(const Rows& rows, std::int64_t k, const BatchOutputs& o, const CallControl& control)
{
    const MomentCall& c = rows.call(k);
    if (!o.with_derivatives)
        return run_moment_kernel(c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7, c.A, c.B, c.C,
                                 o.out0 + k * OUT0_LEN, o.out1 + k * OUT1_LEN,
                                 o.out2 + k * OUT2_LEN, o.out3 + k * OUT3_LEN,
                                 PairEvaluation::fast, control);
    constexpr int W = JACOBIAN_WRT;
    const JacobianOutputs dk{o.d.d0 + k * OUT0_LEN * W, o.d.d1 + k * OUT1_LEN * W,
                             o.d.d2 + k * OUT2_LEN * W, o.d.d3 + k * OUT3_LEN * W};
    return run_moment_jacobian(c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7, c.A, c.B, c.C,
                               o.out0 + k * OUT0_LEN, o.out1 + k * OUT1_LEN,
                               o.out2 + k * OUT2_LEN, o.out3 + k * OUT3_LEN, dk,
                               PairEvaluation::fast, control);
}

// Rows in storage order on the calling thread, each with the control's
// thread limit.
template <class Rows>
KernelStatus run_in_order(const Rows& rows, std::int64_t K, const BatchOutputs& o,
                          const CallControl& control)
{
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS);
    for (std::int64_t k = 0; k < K; ++k) {
        if (run_row(rows, k, o, control) == KernelStatus::stopped ||
            poll.after(row_work(rows.N(k), o.cost())))
            return KernelStatus::stopped;
    }
    return KernelStatus::complete;
}

// Rows order[begin .. end) side by side: each thread takes the next one.
template <class Rows>
struct SideBySide {
    const Rows* rows;
    const std::int64_t* order;
    BatchOutputs outputs;
    CallControl row_control;  // one thread, the batch's stop check
    std::int64_t end;
    std::atomic<std::int64_t> next;
    std::atomic<bool> stopped{false};
};

template <class Rows>
void side_by_side_part(void* context, int)
{
    SideBySide<Rows>& s = *static_cast<SideBySide<Rows>*>(context);
    StopPoll poll(s.row_control.stop, s.row_control.stop_context, STOP_POLL_PAIRS, &s.stopped);
    for (;;) {
        if (s.stopped.load(std::memory_order_relaxed))
            return;
        const std::int64_t at = s.next.fetch_add(1, std::memory_order_relaxed);
        if (at >= s.end)
            return;
        const std::int64_t k = s.order[at];
        if (run_row(*s.rows, k, s.outputs, s.row_control) == KernelStatus::stopped ||
            poll.after(row_work(s.rows->N(k), s.outputs.cost()))) {
            s.stopped.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

template <class Rows>
KernelStatus run_batch(const Rows& rows, std::int64_t K, const BatchOutputs& o, const CallControl& control)
{
    const int limit = std::max(1, std::min(control.max_threads, static_cast<int>(MAX_CALL_THREADS)));
    if (K <= 1 || limit == 1)
        return run_in_order(rows, K, o, control);
    std::int64_t* order = nullptr;
    if (static_cast<std::uint64_t>(K) <= SIZE_MAX / sizeof(std::int64_t))
        order = new_array<std::int64_t>(static_cast<std::size_t>(K));
    double left = 0;  // work of the rows not run yet
    OrderOutcome ordered = OrderOutcome::no_memory;
    if (order) {
        StopPoll rows_poll(control.stop, control.stop_context, STOP_POLL_ROWS);
        ordered = order_rows_by_work(rows.counts(), K, order, left, rows_poll, o.cost());
    }
    if (ordered != OrderOutcome::done) {
        delete[] order;
        if (ordered == OrderOutcome::stopped)
            return KernelStatus::stopped;
        CallControl alone = control;
        alone.max_threads = 1;
        return run_in_order(rows, K, o, alone);
    }

    // Rows longer than a thread's share of what is left, with threads inside.
    KernelStatus status = KernelStatus::complete;
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS);
    std::int64_t p = 0;
    for (; p < K; ++p) {
        const std::int32_t N = rows.N(order[p]);
        const double w = row_work(N, o.cost());
        if (w * limit <= left || threads_for_call(limit, N) == 1)
            break;
        if (run_row(rows, order[p], o, control) == KernelStatus::stopped || poll.after(w)) {
            status = KernelStatus::stopped;
            break;
        }
        left -= w;
    }

    // Side by side, the rows left would end in a round that leaves most
    // threads idle. When they are long enough for threads inside (and a
    // thread's share of the work shows it), the longest (rows mod threads)
    // run first with threads inside, if that takes less than one row on
    // one thread (half the threads' speedup assumed), so that the rest fill
    // whole rounds.
    if (status == KernelStatus::complete && K - p > limit) {
        const std::int64_t r = (K - p) % limit;
        const int inside = threads_for_call(limit, rows.N(order[p]));
        for (std::int64_t k = 0; 2 * r < inside && k < r; ++k, ++p) {
            const double w = row_work(rows.N(order[p]), o.cost());
            if (run_row(rows, order[p], o, control) == KernelStatus::stopped || poll.after(w)) {
                status = KernelStatus::stopped;
                break;
            }
            left -= w;
        }
    }

    // The rest side by side.
    if (status == KernelStatus::complete && p < K) {
        SideBySide<Rows> s;
        s.rows = &rows;
        s.order = order;
        s.outputs = o;
        s.row_control = control;
        s.row_control.max_threads = 1;
        s.end = K;
        s.next.store(p, std::memory_order_relaxed);
        // At most limit (<= 64) threads, so the casts below are exact.
        const int useful = static_cast<int>(std::max(1.0, std::min(left / WORK_PER_THREAD, 1.0 * limit)));
        const int threads = static_cast<int>(std::min<std::int64_t>(useful, K - p));
        run_on_threads(threads, side_by_side_part<Rows>, &s);
        if (s.stopped.load(std::memory_order_relaxed))
            status = KernelStatus::stopped;
    }
    delete[] order;
    return status;
}

}  // namespace

OrderOutcome order_rows_by_work(CountView N, std::int64_t K, std::int64_t* order, double& total,
                                StopPoll& poll, const RowCost& cost)
{
    // Every digit's counts and the work, in one pass.
    std::unique_ptr<std::int64_t[]> counts(new_array<std::int64_t>(KEY_DIGITS * DIGIT_VALUES));
    if (!counts)
        return OrderOutcome::no_memory;
    std::fill(counts.get(), counts.get() + KEY_DIGITS * DIGIT_VALUES, 0);
    total = 0;
    for (std::int64_t b = 0; b < K; b += STOP_POLL_ROWS) {
        const std::int64_t e = std::min<std::int64_t>(K, b + STOP_POLL_ROWS);
        for (std::int64_t k = b; k < e; ++k) {
            const std::int32_t n = N[k];
            const std::uint32_t key = order_key(n);
            for (int d = 0; d < KEY_DIGITS; ++d)
                ++counts[d * DIGIT_VALUES + digit(key, d)];
            total += row_work(n, cost);
        }
        if (poll.after(static_cast<double>(e - b)))
            return OrderOutcome::stopped;
    }

    // A digit that every row shares leaves the order as it is; the passes
    // left alternate between order and a scratch array so that the last
    // one writes order.
    int passes[KEY_DIGITS];
    int m = 0;
    for (int d = 0; d < KEY_DIGITS; ++d)
        if (K > 0 && counts[d * DIGIT_VALUES + digit(order_key(N[0]), d)] != K)
            passes[m++] = d;
    std::unique_ptr<std::int64_t[]> scratch;
    if (m >= 2) {
        scratch.reset(new_array<std::int64_t>(static_cast<std::size_t>(K)));
        if (!scratch)
            return OrderOutcome::no_memory;
    }
    const std::int64_t* from = nullptr;  // storage order
    for (int j = 0; j < m; ++j) {
        std::int64_t* to = (m - 1 - j) % 2 == 0 ? order : scratch.get();
        if (!scatter_by_digit(N, K, from, to, passes[j], counts.get() + passes[j] * DIGIT_VALUES, poll))
            return OrderOutcome::stopped;
        from = to;
    }
    if (m == 0) {
        for (std::int64_t b = 0; b < K; b += STOP_POLL_ROWS) {
            const std::int64_t e = std::min<std::int64_t>(K, b + STOP_POLL_ROWS);
            for (std::int64_t k = b; k < e; ++k)
                order[k] = k;
            if (poll.after(static_cast<double>(e - b)))
                return OrderOutcome::stopped;
        }
    }
    return OrderOutcome::done;
}

KernelStatus run_moment_kernel_batch(const MomentCall* calls, std::int64_t K,
                                     double* out0, double* out1, double* out2, double* out3,
                                     const CallControl& control)
{
    return run_batch(CallRecords{calls}, K, BatchOutputs{out0, out1, out2, out3}, control);
}

KernelStatus run_moment_kernel_batch(const MomentRows& rows, std::int64_t K,
                                     double* out0, double* out1, double* out2, double* out3,
                                     const CallControl& control)
{
    return run_batch(CallerArrays{&rows}, K, BatchOutputs{out0, out1, out2, out3}, control);
}

KernelStatus run_moment_jacobian_batch(const MomentCall* calls, std::int64_t K,
                                       double* out0, double* out1, double* out2, double* out3,
                                       const JacobianOutputs& d, const CallControl& control)
{
    return run_batch(CallRecords{calls}, K, BatchOutputs{out0, out1, out2, out3, true, d}, control);
}

KernelStatus run_moment_jacobian_batch(const MomentRows& rows, std::int64_t K,
                                       double* out0, double* out1, double* out2, double* out3,
                                       const JacobianOutputs& d, const CallControl& control)
{
    return run_batch(CallerArrays{&rows}, K, BatchOutputs{out0, out1, out2, out3, true, d}, control);
}

}  // namespace kalvex
