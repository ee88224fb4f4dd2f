// run_moment_kernel_batch: many calls, each evaluated as run_moment_kernel
// evaluates it alone.
//
// Method: rows are independent, so threads change only where a row runs,
// never how: each row is one run_moment_kernel call on its own inputs and
// outputs. With one thread the rows run in storage order. With more, the
// rows are ordered by their work (pairs plus a per-observation and a
// per-call share), longest first. A row longer than an equal share of what
// is left for each thread would hold the batch up if it ran on one thread:
// such rows run one after another, each with the threads inside it that its
// size pays for. The rest run side by side, one thread per row, each thread
// taking the next longest row as it becomes free; when their last round
// would leave most threads idle, a few long ones first run alone with
// threads inside.
// Stop: between rows every thread counts the work it did and polls the stop
// check every STOP_POLL_PAIRS units (as often as a walk polls inside a
// call), and each row polls inside as well. A stop seen by any thread ends
// every thread's work at its next row; the batch then reports stopped.
// Memory: the order of the rows (8 bytes a row), allocated before any thread
// starts; when it cannot be, the batch runs on one thread, with the same
// outputs.
#include <algorithm>
#include <atomic>
#include <new>

#include "kalvex.h"
#include "stop_poll.h"
#include "threads.h"

namespace kalvex {

namespace {

// A row's work in units of one pair of its pair pass: each observation's
// single terms cost about OBSERVATION_WORK pairs, a call's setup (tables,
// factors, outputs) about CALL_WORK. Measured with kalvex-threads-bench
// --batch: a call at N = 100 is some 12 microseconds, at N = 2000 some 1.4 ms.
constexpr double OBSERVATION_WORK = 64;
constexpr double CALL_WORK = 2048;
// The least work that pays for one more thread of rows side by side (waking
// a worker costs a few microseconds). In doubles: a batch of the largest
// calls overflows 64-bit integers.
constexpr double WORK_PER_THREAD = 20000;

double row_work(const MomentCall& c)
{
    if (c.N <= 0)  // factors and outputs only
        return OBSERVATION_WORK;
    const double N = c.N;
    return N * (N - 1) / 2 + OBSERVATION_WORK * N + CALL_WORK;
}

// Where row k's outputs go.
struct BatchOutputs {
    double* out0;
    double* out1;
    double* out2;
    double* out3;
};

KernelStatus run_row(const MomentCall* calls, std::int64_t k, const BatchOutputs& o,
                     const CallControl& control)
{
    const MomentCall& c = calls[k];
    return run_moment_kernel(c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7, c.A, c.B, c.C,
                             o.out0 + k * OUT0_LEN, o.out1 + k * OUT1_LEN,
                             o.out2 + k * OUT2_LEN, o.out3 + k * OUT3_LEN,
                             PairEvaluation::fast, control);
}

// Rows in storage order on the calling thread, each with the control's
// thread limit.
KernelStatus run_in_order(const MomentCall* calls, std::int64_t K, const BatchOutputs& o,
                          const CallControl& control)
{
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS);
    for (std::int64_t k = 0; k < K; ++k) {
        if (run_row(calls, k, o, control) == KernelStatus::stopped ||
            poll.after(row_work(calls[k])))
            return KernelStatus::stopped;
    }
    return KernelStatus::complete;
}

// Rows order[begin .. end) side by side: each thread takes the next one.
struct SideBySide {
    const MomentCall* calls;
    const std::int64_t* order;
    BatchOutputs outputs;
    CallControl row_control;  // one thread, the batch's stop check
    std::int64_t end;
    std::atomic<std::int64_t> next;
    std::atomic<bool> stopped{false};
};

void side_by_side_part(void* context, int)
{
    SideBySide& s = *static_cast<SideBySide*>(context);
    StopPoll poll(s.row_control.stop, s.row_control.stop_context, STOP_POLL_PAIRS, &s.stopped);
    for (;;) {
        if (s.stopped.load(std::memory_order_relaxed))
            return;
        const std::int64_t at = s.next.fetch_add(1, std::memory_order_relaxed);
        if (at >= s.end)
            return;
        const std::int64_t k = s.order[at];
        if (run_row(s.calls, k, s.outputs, s.row_control) == KernelStatus::stopped ||
            poll.after(row_work(s.calls[k]))) {
            s.stopped.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

}  // namespace

KernelStatus run_moment_kernel_batch(const MomentCall* calls, std::int64_t K,
                                     double* out0, double* out1, double* out2, double* out3,
                                     const CallControl& control)
{
    const BatchOutputs o{out0, out1, out2, out3};
    const int limit = std::max(1, std::min(control.max_threads, static_cast<int>(MAX_CALL_THREADS)));
    if (K <= 1 || limit == 1)
        return run_in_order(calls, K, o, control);
    std::int64_t* order = nullptr;
    if (static_cast<std::uint64_t>(K) <= SIZE_MAX / sizeof(std::int64_t)) {
        try {
            order = new (std::nothrow) std::int64_t[static_cast<std::size_t>(K)];
        } catch (...) {  // a new-handler may still throw
            order = nullptr;
        }
    }
    if (!order) {
        CallControl alone = control;
        alone.max_threads = 1;
        return run_in_order(calls, K, o, alone);
    }

    double left = 0;  // work of the rows not run yet
    for (std::int64_t k = 0; k < K; ++k) {
        order[k] = k;
        left += row_work(calls[k]);
    }
    std::stable_sort(order, order + K, [calls](std::int64_t a, std::int64_t b) {
        return row_work(calls[a]) > row_work(calls[b]);
    });

    // Rows longer than a thread's share of what is left, with threads inside.
    KernelStatus status = KernelStatus::complete;
    StopPoll poll(control.stop, control.stop_context, STOP_POLL_PAIRS);
    std::int64_t p = 0;
    for (; p < K; ++p) {
        const MomentCall& c = calls[order[p]];
        const double w = row_work(c);
        if (w * limit <= left || threads_for_call(limit, c.N) == 1)
            break;
        if (run_row(calls, order[p], o, control) == KernelStatus::stopped || poll.after(w)) {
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
        const int inside = threads_for_call(limit, calls[order[p]].N);
        for (std::int64_t k = 0; 2 * r < inside && k < r; ++k, ++p) {
            const double w = row_work(calls[order[p]]);
            if (run_row(calls, order[p], o, control) == KernelStatus::stopped || poll.after(w)) {
                status = KernelStatus::stopped;
                break;
            }
            left -= w;
        }
    }

    // The rest side by side.
    if (status == KernelStatus::complete && p < K) {
        SideBySide s;
        s.calls = calls;
        s.order = order;
        s.outputs = o;
        s.row_control = control;
        s.row_control.max_threads = 1;
        s.end = K;
        s.next.store(p, std::memory_order_relaxed);
        // At most limit (<= 64) threads, so the casts below are exact.
        const int useful = static_cast<int>(std::max(1.0, std::min(left / WORK_PER_THREAD, 1.0 * limit)));
        const int threads = static_cast<int>(std::min<std::int64_t>(useful, K - p));
        run_on_threads(threads, side_by_side_part, &s);
        if (s.stopped.load(std::memory_order_relaxed))
            status = KernelStatus::stopped;
    }
    delete[] order;
    return status;
}

}  // namespace kalvex
