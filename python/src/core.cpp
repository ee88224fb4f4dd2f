// kalvex._core: the kernel's entries for Python. The package's Python layer
// converts and checks every argument (types, shapes, lengths) and calls in
// here with C-contiguous float64 arrays; this layer checks again only what
// keeps the kernel inside those arrays.
//
// A call runs with the GIL released, unless it is so short that giving the
// GIL up would cost more than it gains (KEEP_GIL_PAIRS). A short call runs
// on the caller's thread; a long one runs on a thread of its own while the
// caller's thread waits and, every few tens of milliseconds, takes the GIL
// back to run Python's pending signal handlers. When one raises (Ctrl-C), the call's
// stop flag is set and the kernel winds down within a poll. The kernel and
// its threads therefore never call into Python. Calls with partials count
// their work by the same bounds, each pair as JACOBIAN_PAIR_COST pairs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "about.h"
#include "case_file.h"
#include "case_output.h"
#include "count.h"
#include "entry_call.h"
#include "jacobian.h"
#include "kalvex.h"
#include "split.h"
#include "stop_poll.h"
#include "threads.h"
#include "threads_env.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style>;

static_assert(std::is_standard_layout<kalvex::PairSums>::value &&
                  sizeof(kalvex::PairSums) == 17 * sizeof(double),
              "PairSums travels as 17 doubles");
constexpr py::ssize_t PAIR_FIELDS = 17;

// An observation's pair sums with their partials in the walk's three
// directions: the value's 17 doubles, then 17 for each direction.
static_assert(std::is_standard_layout<kalvex::PairJacobian>::value &&
                  sizeof(kalvex::PairJacobian) == (1 + kalvex::WALK_DIRECTIONS) * sizeof(kalvex::PairSums),
              "PairJacobian travels as 68 doubles");
constexpr py::ssize_t PAIR_JACOBIAN_FIELDS = (1 + kalvex::WALK_DIRECTIONS) * PAIR_FIELDS;
constexpr py::ssize_t WRT = kalvex::JACOBIAN_WRT;

// Calls of fewer pairs than this run on the caller's thread: they end within
// a few milliseconds, so a pending Ctrl-C is seen soon after anyway, and a
// thread start would cost more than they do.
constexpr std::int64_t INLINE_PAIRS = 4000000;
// A batch row's own cost (factors, assembly, its share of the batch's
// bookkeeping) in pairs, so that many tiny rows count as the work they are:
// a row of N = 1 takes about a quarter of a microsecond.
constexpr std::int64_t ROW_PAIRS = 256;

// A call with partials counts its pairs this many times over for the bounds
// above and below: a pair with its partials costs about four without (the
// tabled walk's aim; the direct walk's costs more), so such a call keeps the
// GIL, and runs on the caller's thread, only while it is as short as a call
// without partials that does.
constexpr std::int64_t JACOBIAN_PAIR_COST = 4;

// How often the waiting thread looks at Python's pending signals.
constexpr std::chrono::milliseconds SIGNAL_POLL{40};

// Calls of fewer pairs than this (a batch's rows counted as ROW_PAIRS each)
// keep the GIL: they take tens of microseconds at most, and with several
// Python threads calling, giving the GIL up and waiting to take it back
// costs more than running them one at a time (bench/python_bench.py
// measures both sides of the bound, which it moves with keep_gil_bound).
constexpr std::int64_t KEEP_GIL_PAIRS = 40000;
std::atomic<std::int64_t> keep_gil_pairs{KEEP_GIL_PAIRS};

// Sets the bound in pairs and returns the one before (benchmarks only).
std::int64_t keep_gil_bound(std::int64_t pairs)
{
    return keep_gil_pairs.exchange(pairs);
}

// Python's exit and the threads still inside a call. Python ends a thread
// that takes the GIL back while it finalizes (daemon threads), by an
// unwinding that terminates the process when it reaches a destructor. So
// once exit has begun (the atexit hook below), a thread other than the
// exiting one never takes the GIL back: its call is told to stop, and when
// the call has ended the thread waits, holding nothing, for the process to
// end. The hook lets threads already on their way to the GIL have it first.
struct ExitState {
    std::mutex m;
    std::condition_variable cv;
    int taking = 0;  // threads past the check, waiting for the GIL
    std::thread::id exiting_thread;
    std::mutex park_m;
    std::condition_variable park_cv;
};
std::atomic<bool> python_exiting{false};

ExitState& exit_state()
{
    static ExitState* s = new ExitState;  // never destroyed: parked threads wait on it
    return *s;
}

bool interpreter_finalizing()
{
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Called with e.m held.
bool must_not_take_gil(const ExitState& e)
{
    if (python_exiting.load(std::memory_order_acquire))
        return std::this_thread::get_id() != e.exiting_thread;
    return interpreter_finalizing();
}

[[noreturn]] void park_until_the_process_ends()
{
    ExitState& e = exit_state();
    std::unique_lock<std::mutex> lock(e.park_m);
    for (;;)
        e.park_cv.wait(lock);
}

void take_gil_back(PyThreadState* ts)
{
    ExitState& e = exit_state();
    {
        std::unique_lock<std::mutex> lock(e.m);
        if (must_not_take_gil(e)) {
            lock.unlock();
            park_until_the_process_ends();
        }
        ++e.taking;
    }
    PyEval_RestoreThread(ts);
    std::lock_guard<std::mutex> lock(e.m);
    if (--e.taking == 0)
        e.cv.notify_all();
}

// py::gil_scoped_release, taking the GIL back as take_gil_back does.
class ReleasedGil {
public:
    ReleasedGil() : ts_(PyEval_SaveThread()) {}
    ~ReleasedGil() { take_gil_back(ts_); }
    ReleasedGil(const ReleasedGil&) = delete;
    ReleasedGil& operator=(const ReleasedGil&) = delete;

private:
    PyThreadState* ts_;
};

// Registered with atexit at import; runs with the GIL held.
void on_python_exit()
{
    ExitState& e = exit_state();
    std::unique_lock<std::mutex> lock(e.m);
    e.exiting_thread = std::this_thread::get_id();
    python_exiting.store(true, std::memory_order_release);
    if (e.taking == 0)
        return;
    lock.unlock();
    PyThreadState* ts = PyEval_SaveThread();
    lock.lock();
    e.cv.wait(lock, [&] { return e.taking == 0; });
    lock.unlock();
    PyEval_RestoreThread(ts);
}

// A call's stop flag, and the thread that made the call: at exit, calls of
// other threads stop.
struct CallStop {
    std::atomic<bool> flag{false};
    std::thread::id caller = std::this_thread::get_id();
};

// A call's rounding mode: the caller's unless one is given (>= 0, an FE_
// value), and the caller's back at the end of the scope.
class RoundingScope {
public:
    explicit RoundingScope(int rounding) : before_(std::fegetround())
    {
        if (rounding >= 0)
            std::fesetround(rounding);
    }
    ~RoundingScope() { std::fesetround(before_); }
    RoundingScope(const RoundingScope&) = delete;
    RoundingScope& operator=(const RoundingScope&) = delete;

private:
    int before_;
};

// "" for the caller's mode, else one of the names rounding_mode gives.
int rounding_of(const std::string& name)
{
    if (name.empty())
        return -1;
    if (name == "nearest")
        return FE_TONEAREST;
    if (name == "upward")
        return FE_UPWARD;
    if (name == "downward")
        return FE_DOWNWARD;
    if (name == "toward_zero")
        return FE_TOWARDZERO;
    throw std::invalid_argument("unknown rounding mode '" + name + "'");
}

std::string rounding_mode()
{
    switch (std::fegetround()) {
    case FE_UPWARD:
        return "upward";
    case FE_DOWNWARD:
        return "downward";
    case FE_TOWARDZERO:
        return "toward_zero";
    default:
        return "nearest";
    }
}

std::int64_t pair_count(std::int32_t N)
{
    return N > 1 ? static_cast<std::int64_t>(N) * (N - 1) / 2 : 0;
}

bool stop_requested(void* context)
{
    const CallStop& s = *static_cast<const CallStop*>(context);
    if (s.flag.load(std::memory_order_relaxed))
        return true;
    return python_exiting.load(std::memory_order_acquire) && s.caller != exit_state().exiting_thread;
}

// Python's pending signal handlers, for a loop of ours that holds the GIL:
// true when one raised.
bool python_signal_raised(void*)
{
    return PyErr_CheckSignals() != 0;
}

// Runs body(control), one of entry_call.h's calls of the kernel, with the
// GIL released and this call's stop flag as the stop check. Returns what the
// body returned (true: it completed); raises KeyboardInterrupt (or what a
// signal handler raised) when a handler raised while it ran. The body holds
// the floating-point environment itself, on the thread it runs on: a
// thread of its own starts from the caller's environment.
template <class Body>
bool run_call(std::int64_t pairs, int max_threads, Body body)
{
    CallStop stop;
    const kalvex::CallControl control = kalvex::call_control(max_threads, stop_requested, &stop);

    if (pairs < keep_gil_pairs.load(std::memory_order_relaxed))
        return body(control);
    if (pairs < INLINE_PAIRS) {
        ReleasedGil nogil;
        return body(control);
    }

    std::fenv_t caller_env;
    std::fegetenv(&caller_env);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool complete = false;
    std::thread runner;
    try {
        runner = std::thread([&]() {
            std::fesetenv(&caller_env);
            const bool c = body(control);
            std::lock_guard<std::mutex> lock(m);
            complete = c;
            done = true;
            cv.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: run here, as a short call would.
        ReleasedGil nogil;
        return body(control);
    }

    bool raised = false;
    for (;;) {
        bool finished;
        {
            ReleasedGil nogil;
            std::unique_lock<std::mutex> lock(m);
            finished = cv.wait_for(lock, SIGNAL_POLL, [&] { return done; });
        }
        if (finished)
            break;
        if (PyErr_CheckSignals() != 0) {
            raised = true;
            stop.flag.store(true, std::memory_order_relaxed);
            ReleasedGil nogil;
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return done; });
            break;
        }
    }
    {
        ReleasedGil nogil;
        runner.join();
    }
    if (raised)
        throw py::error_already_set();
    return complete;
}

void need(bool ok, const char* what)
{
    if (!ok)
        throw std::invalid_argument(what);
}

py::tuple outputs_tuple(py::object out0, Array& o1, Array& o2, Array& o3)
{
    return py::make_tuple(out0, o1, o2, o3);
}

std::int32_t count(double v)
{
    return kalvex::with_fp_held([&] { return kalvex::convert_count(v); });
}

py::array_t<std::int32_t> counts(const Array& v)
{
    const py::ssize_t K = v.size();
    py::array_t<std::int32_t> out(K);
    const double* p = v.data();
    std::int32_t* q = out.mutable_data();
    kalvex::with_fp_held([&] {
        for (py::ssize_t k = 0; k < K; ++k)
            q[k] = kalvex::convert_count(p[k]);
    });
    return out;
}

py::tuple moments(double P1, double P2, double P3, double P4, double P5, std::int32_t N, double P7,
                  const Array& A, const Array& B, const Array& C, int max_threads,
                  const std::string& rounding)
{
    if (N > 0)
        need(A.size() >= N && B.size() >= N && C.size() >= N, "A, B and C need N elements");
    Array o1(kalvex::OUT1_LEN), o2(kalvex::OUT2_LEN), o3(kalvex::OUT3_LEN);
    double out0 = 0.0;
    const kalvex::MomentCall call = {P1, P2, P3, P4, P5, N, P7, A.data(), B.data(), C.data()};
    const kalvex::CallOutputs out = {&out0, o1.mutable_data(), o2.mutable_data(), o3.mutable_data()};
    const int mode = rounding_of(rounding);
    const bool ok = run_call(pair_count(N), max_threads, [&](const kalvex::CallControl& control) {
        const RoundingScope r(mode);
        return kalvex::call_kernel(call, out, kalvex::PairEvaluation::fast, control);
    });
    if (!ok)
        throw std::runtime_error("the kernel stopped without a request");
    return outputs_tuple(py::float_(out0), o1, o2, o3);
}

// A call's partials, d0 .. d3 of shapes (5,), (13, 5), (7, 5) and (4, 5),
// or with K in front for K calls (K < 0: one call).
struct Partials {
    Array d0, d1, d2, d3;

    kalvex::JacobianOutputs outputs()
    {
        return {d0.mutable_data(), d1.mutable_data(), d2.mutable_data(), d3.mutable_data()};
    }
};

Array partials_of(py::ssize_t K, py::ssize_t len)
{
    std::vector<py::ssize_t> shape;
    if (K >= 0)
        shape.push_back(K);
    if (len > 1)
        shape.push_back(len);
    shape.push_back(WRT);
    return Array(shape);
}

Partials partials(py::ssize_t K)
{
    return {partials_of(K, kalvex::OUT0_LEN), partials_of(K, kalvex::OUT1_LEN),
            partials_of(K, kalvex::OUT2_LEN), partials_of(K, kalvex::OUT3_LEN)};
}

// One call with partials: the outputs of moments, then d0 (5,), d1 (13, 5),
// d2 (7, 5) and d3 (4, 5).
py::tuple jacobian(double P1, double P2, double P3, double P4, double P5, std::int32_t N, double P7,
                   const Array& A, const Array& B, const Array& C, int max_threads,
                   const std::string& rounding)
{
    if (N > 0)
        need(A.size() >= N && B.size() >= N && C.size() >= N, "A, B and C need N elements");
    Array o1(kalvex::OUT1_LEN), o2(kalvex::OUT2_LEN), o3(kalvex::OUT3_LEN);
    Partials p = partials(-1);
    double out0 = 0.0;
    const kalvex::MomentCall call = {P1, P2, P3, P4, P5, N, P7, A.data(), B.data(), C.data()};
    const kalvex::CallOutputs out = {&out0, o1.mutable_data(), o2.mutable_data(), o3.mutable_data()};
    const kalvex::JacobianOutputs d = p.outputs();
    const int mode = rounding_of(rounding);
    const std::int64_t work = JACOBIAN_PAIR_COST * pair_count(N);
    const bool ok = run_call(work, max_threads, [&](const kalvex::CallControl& control) {
        const RoundingScope r(mode);
        return kalvex::call_jacobian(call, out, d, kalvex::PairEvaluation::fast, control);
    });
    if (!ok)
        throw std::runtime_error("the kernel stopped without a request");
    return py::make_tuple(py::float_(out0), o1, o2, o3, p.d0, p.d1, p.d2, p.d3);
}

// The series one batch row reads: a shared 1-D array or row k of a 2-D one.
struct Series {
    const double* data;
    py::ssize_t row_stride;  // 0 when shared
    py::ssize_t length;
};

Series series_of(const Array& x, py::ssize_t K, const char* name)
{
    if (x.ndim() == 1)
        return {x.data(), 0, x.shape(0)};
    need(x.ndim() == 2 && x.shape(0) == K, name);
    return {x.data(), x.shape(1), x.shape(1)};
}

// A batch's rows as the kernel reads them, with their converted counts and
// their pair work; the counts are converted under the hold a poll's worth
// of rows at a time, with Python's signal handlers run in between.
struct BatchRows {
    std::unique_ptr<std::int32_t[]> counts;
    kalvex::MomentRows rows;
    py::ssize_t K;
    std::int64_t pairs;
};

BatchRows batch_rows(const Array& params, const Array& A, const Array& B, const Array& C)
{
    need(params.ndim() == 2 && params.shape(1) == 7, "params must be K x 7");
    const py::ssize_t K = params.shape(0);
    const Series s[3] = {series_of(A, K, "A must be 1-D or have K rows"),
                         series_of(B, K, "B must be 1-D or have K rows"),
                         series_of(C, K, "C must be 1-D or have K rows")};
    BatchRows b;
    b.counts.reset(new std::int32_t[static_cast<std::size_t>(K)]);
    b.K = K;
    b.pairs = 0;
    std::int32_t* const N = b.counts.get();
    const double* P = params.data();
    kalvex::StopPoll poll(python_signal_raised, nullptr, kalvex::STOP_POLL_ROWS);
    for (py::ssize_t r = 0; r < K; r += kalvex::STOP_POLL_ROWS) {
        const py::ssize_t e = std::min<py::ssize_t>(K, r + kalvex::STOP_POLL_ROWS);
        kalvex::with_fp_held([&] {
            for (py::ssize_t k = r; k < e; ++k)
                N[k] = kalvex::convert_count(P[7 * k + 5]);
        });
        for (py::ssize_t k = r; k < e; ++k) {
            if (N[k] > 0)
                need(s[0].length >= N[k] && s[1].length >= N[k] && s[2].length >= N[k],
                     "a row asks for more elements than its series has");
            b.pairs += pair_count(N[k]);
        }
        if (poll.after(static_cast<double>(e - r)))
            throw py::error_already_set();
    }
    b.rows = {P, P + 1, P + 2, P + 3, P + 4, P + 6, 7, N,
              s[0].data, s[1].data, s[2].data,
              s[0].row_stride, s[1].row_stride, s[2].row_stride};
    return b;
}

py::tuple batch(const Array& params, const Array& A, const Array& B, const Array& C, int max_threads,
                const std::string& rounding)
{
    const BatchRows b = batch_rows(params, A, B, C);
    const py::ssize_t K = b.K;
    Array o0(K);
    Array o1({K, static_cast<py::ssize_t>(kalvex::OUT1_LEN)});
    Array o2({K, static_cast<py::ssize_t>(kalvex::OUT2_LEN)});
    Array o3({K, static_cast<py::ssize_t>(kalvex::OUT3_LEN)});
    const kalvex::CallOutputs out = {o0.mutable_data(), o1.mutable_data(), o2.mutable_data(), o3.mutable_data()};
    const int mode = rounding_of(rounding);
    const bool ok = run_call(b.pairs + ROW_PAIRS * K, max_threads, [&](const kalvex::CallControl& control) {
        const RoundingScope r(mode);
        return kalvex::call_kernel_batch(b.rows, static_cast<std::int64_t>(K), out, control);
    });
    if (!ok)
        throw std::runtime_error("the kernel stopped without a request");
    return py::make_tuple(o0, o1, o2, o3);
}

// The batch with partials: d0 .. d3 of shapes (K, 5), (K, 13, 5), (K, 7, 5)
// and (K, 4, 5), row k's partials in the layout of one call's.
py::tuple jacobian_batch(const Array& params, const Array& A, const Array& B, const Array& C, int max_threads,
                         const std::string& rounding)
{
    const BatchRows b = batch_rows(params, A, B, C);
    const py::ssize_t K = b.K;
    Array o0(K);
    Array o1({K, static_cast<py::ssize_t>(kalvex::OUT1_LEN)});
    Array o2({K, static_cast<py::ssize_t>(kalvex::OUT2_LEN)});
    Array o3({K, static_cast<py::ssize_t>(kalvex::OUT3_LEN)});
    Partials p = partials(K);
    const kalvex::CallOutputs out = {o0.mutable_data(), o1.mutable_data(), o2.mutable_data(), o3.mutable_data()};
    const kalvex::JacobianOutputs d = p.outputs();
    const int mode = rounding_of(rounding);
    const std::int64_t work = JACOBIAN_PAIR_COST * (b.pairs + ROW_PAIRS * K);
    const bool ok = run_call(work, max_threads, [&](const kalvex::CallControl& control) {
        const RoundingScope r(mode);
        return kalvex::call_jacobian_batch(b.rows, static_cast<std::int64_t>(K), out, d, control);
    });
    if (!ok)
        throw std::runtime_error("the kernel stopped without a request");
    return py::make_tuple(o0, o1, o2, o3, p.d0, p.d1, p.d2, p.d3);
}

// The records of observations i0 .. i1-1 of a split call, `fields`
// doubles an observation, each pair counted as `cost` pairs for the GIL's
// bound: range(a, b, records, control) runs the kernel's piece into them.
template <class Record, class Range>
Array range_records(std::int32_t N, const Array& A, const Array& B, std::int32_t i0, std::int32_t i1,
                    const std::string& rounding, py::ssize_t fields, std::int64_t cost, Range range)
{
    need(0 <= i0 && i0 <= i1 && i1 <= N, "need 0 <= i0 <= i1 <= N");
    need(A.size() >= N && B.size() >= N, "A and B need N elements");
    Array out({static_cast<py::ssize_t>(i1 - i0), fields});
    auto* recs = reinterpret_cast<Record*>(out.mutable_data());
    const double *a = A.data(), *b = B.data();
    std::int64_t pairs = 0;
    for (std::int32_t i = i0; i < i1; ++i)
        pairs += N - 1 - i;
    const int mode = rounding_of(rounding);
    const bool ok = run_call(cost * pairs, 1, [&](const kalvex::CallControl& control) {
        const RoundingScope r(mode);
        return kalvex::with_fp_held([&] { return range(a, b, recs, control); }) ==
               kalvex::KernelStatus::complete;
    });
    if (!ok)
        throw std::runtime_error("the kernel stopped without a request");
    return out;
}

// From the tables of the range's own observations on (pair_sums_range_later).
Array pair_sums_range(double P1, double P2, double P3, double P4, std::int32_t N, const Array& A,
                      const Array& B, std::int32_t i0, std::int32_t i1, const std::string& rounding)
{
    return range_records<kalvex::PairSums>(
        N, A, B, i0, i1, rounding, PAIR_FIELDS, 1,
        [&](const double* a, const double* b, kalvex::PairSums* recs, const kalvex::CallControl& control) {
            return kalvex::pair_sums_range_later(P1, P2, P3, P4, N, a, b, i0, i1, recs, control);
        });
}

py::tuple moments_with_pairs(double P1, double P2, double P3, double P4, double P5, std::int32_t N,
                             double P7, const Array& A, const Array& B, const Array& C,
                             const Array& pairs, const std::string& rounding)
{
    if (N > 0) {
        need(A.size() >= N && B.size() >= N && C.size() >= N, "A, B and C need N elements");
        need(pairs.ndim() == 2 && pairs.shape(0) == N && pairs.shape(1) == PAIR_FIELDS,
             "pairs must be N x 17");
    }
    Array o1(kalvex::OUT1_LEN), o2(kalvex::OUT2_LEN), o3(kalvex::OUT3_LEN);
    double out0 = 0.0;
    const kalvex::MomentCall call = {P1, P2, P3, P4, P5, N, P7, A.data(), B.data(), C.data()};
    const auto* recs = reinterpret_cast<const kalvex::PairSums*>(pairs.data());
    const kalvex::CallOutputs out = {&out0, o1.mutable_data(), o2.mutable_data(), o3.mutable_data()};
    // Linear in N, each observation's share counted as a batch row's for
    // the GIL's bound.
    const int mode = rounding_of(rounding);
    const bool ok = run_call(ROW_PAIRS * std::max<std::int32_t>(N, 0), 1, [&](const kalvex::CallControl& control) {
        const RoundingScope r(mode);
        return kalvex::call_kernel_with_pairs(call, recs, out, control);
    });
    if (!ok)
        throw std::runtime_error("the kernel stopped without a request");
    return outputs_tuple(py::float_(out0), o1, o2, o3);
}

// The records of pair_sums_range with their partials, one row of 68 an
// observation (pair_jacobian_range_later).
Array pair_jacobian_range(double P1, double P2, double P3, double P4, std::int32_t N, const Array& A,
                          const Array& B, std::int32_t i0, std::int32_t i1, const std::string& rounding)
{
    return range_records<kalvex::PairJacobian>(
        N, A, B, i0, i1, rounding, PAIR_JACOBIAN_FIELDS, JACOBIAN_PAIR_COST,
        [&](const double* a, const double* b, kalvex::PairJacobian* recs,
            const kalvex::CallControl& control) {
            return kalvex::pair_jacobian_range_later(P1, P2, P3, P4, N, a, b, i0, i1, recs, control);
        });
}

py::tuple jacobian_with_pairs(double P1, double P2, double P3, double P4, double P5, std::int32_t N,
                              double P7, const Array& A, const Array& B, const Array& C, const Array& pairs,
                              const std::string& rounding)
{
    if (N > 0) {
        need(A.size() >= N && B.size() >= N && C.size() >= N, "A, B and C need N elements");
        need(pairs.ndim() == 2 && pairs.shape(0) == N && pairs.shape(1) == PAIR_JACOBIAN_FIELDS,
             "pairs must be N x 68");
    }
    Array o1(kalvex::OUT1_LEN), o2(kalvex::OUT2_LEN), o3(kalvex::OUT3_LEN);
    Partials p = partials(-1);
    double out0 = 0.0;
    const kalvex::MomentCall call = {P1, P2, P3, P4, P5, N, P7, A.data(), B.data(), C.data()};
    const auto* recs = reinterpret_cast<const kalvex::PairJacobian*>(pairs.data());
    const kalvex::CallOutputs out = {&out0, o1.mutable_data(), o2.mutable_data(), o3.mutable_data()};
    const kalvex::JacobianOutputs d = p.outputs();
    const int mode = rounding_of(rounding);
    const std::int64_t work = JACOBIAN_PAIR_COST * ROW_PAIRS * std::max<std::int32_t>(N, 0);
    const bool ok = run_call(work, 1, [&](const kalvex::CallControl& control) {
        const RoundingScope r(mode);
        return kalvex::call_jacobian_with_pairs(call, recs, out, d, control);
    });
    if (!ok)
        throw std::runtime_error("the kernel stopped without a request");
    return py::make_tuple(py::float_(out0), o1, o2, o3, p.d0, p.d1, p.d2, p.d3);
}

// The case file `text` run as kalvex-cli runs it: the output blocks of its
// cases (with their partials when asked, as --jacobian prints them), and
// the message of bad input ("" when there is none) after the blocks of the
// cases before it.
py::tuple run_cases(const py::bytes& text, int max_threads, bool jacobian)
{
    std::istringstream in(static_cast<std::string>(text));
    kalvex::CaseReader reader(in);
    kalvex::Case c;
    std::string out;
    kalvex::CaseOutputs o;
    kalvex::CaseJacobian d;
    while (reader.next(c)) {
        const kalvex::MomentCall call = {c.P1, c.P2, c.P3, c.P4, c.P5, kalvex::convert_count(c.count), c.P7,
                                         c.A.data(), c.B.data(), c.C.data()};
        const kalvex::CallOutputs outs = {o.out0, o.out1, o.out2, o.out3};
        const kalvex::JacobianOutputs douts = {d.d0, d.d1, d.d2, d.d3};
        const std::int64_t work = (jacobian ? JACOBIAN_PAIR_COST : 1) * pair_count(call.N);
        const bool ok = run_call(work, max_threads, [&](const kalvex::CallControl& control) {
            if (jacobian)
                return kalvex::call_jacobian(call, outs, douts, kalvex::PairEvaluation::fast, control);
            return kalvex::call_kernel(call, outs, kalvex::PairEvaluation::fast, control);
        });
        if (!ok)
            throw std::runtime_error("the kernel stopped without a request");
        out += jacobian ? kalvex::format_outputs(o, d) : kalvex::format_outputs(o);
    }
    return py::make_tuple(py::bytes(out), reader.error());
}

// The build facts, with the package's functions (its Python layer names
// them) and the thread limit a call with threads=None would have now.
py::dict build_facts(const std::string& entries)
{
    py::dict d;
    const kalvex::BuildFacts facts =
        kalvex::build_facts("Python (NumPy)", entries.c_str(), kalvex::thread_limit_from_environment());
    const kalvex::FactList list(facts);
    for (const kalvex::Fact& f : list) {
        if (f.numeric)
            d[f.key] = f.number;
        else
            d[f.key] = f.text;
    }
    return d;
}

}  // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The kalvex kernel's entries; use the functions of the kalvex package.";
    m.attr("VERSION") = KALVEX_PYTHON_VERSION;
    m.attr("PAIR_FIELDS") = PAIR_FIELDS;
    m.attr("PAIR_JACOBIAN_FIELDS") = PAIR_JACOBIAN_FIELDS;
    m.attr("JACOBIAN_WRT") = static_cast<int>(WRT);
    m.attr("MAX_CALL_THREADS") = static_cast<int>(kalvex::MAX_CALL_THREADS);
    m.def("count", &count, py::arg("v"));
    m.def("counts", &counts, py::arg("v").noconvert());
    m.def("moments", &moments, py::arg("P1"), py::arg("P2"), py::arg("P3"), py::arg("P4"), py::arg("P5"),
          py::arg("N"), py::arg("P7"), py::arg("A").noconvert(), py::arg("B").noconvert(),
          py::arg("C").noconvert(), py::arg("max_threads"), py::arg("rounding") = "");
    m.def("batch", &batch, py::arg("params").noconvert(), py::arg("A").noconvert(), py::arg("B").noconvert(),
          py::arg("C").noconvert(), py::arg("max_threads"), py::arg("rounding") = "");
    m.def("jacobian", &jacobian, py::arg("P1"), py::arg("P2"), py::arg("P3"), py::arg("P4"), py::arg("P5"),
          py::arg("N"), py::arg("P7"), py::arg("A").noconvert(), py::arg("B").noconvert(),
          py::arg("C").noconvert(), py::arg("max_threads"), py::arg("rounding") = "");
    m.def("jacobian_batch", &jacobian_batch, py::arg("params").noconvert(), py::arg("A").noconvert(),
          py::arg("B").noconvert(), py::arg("C").noconvert(), py::arg("max_threads"),
          py::arg("rounding") = "");
    m.def("pair_sums_range", &pair_sums_range, py::arg("P1"), py::arg("P2"), py::arg("P3"), py::arg("P4"),
          py::arg("N"), py::arg("A").noconvert(), py::arg("B").noconvert(), py::arg("i0"), py::arg("i1"),
          py::arg("rounding") = "");
    m.def("moments_with_pairs", &moments_with_pairs, py::arg("P1"), py::arg("P2"), py::arg("P3"),
          py::arg("P4"), py::arg("P5"), py::arg("N"), py::arg("P7"), py::arg("A").noconvert(),
          py::arg("B").noconvert(), py::arg("C").noconvert(), py::arg("pairs").noconvert(),
          py::arg("rounding") = "");
    m.def("pair_jacobian_range", &pair_jacobian_range, py::arg("P1"), py::arg("P2"), py::arg("P3"),
          py::arg("P4"), py::arg("N"), py::arg("A").noconvert(), py::arg("B").noconvert(), py::arg("i0"),
          py::arg("i1"), py::arg("rounding") = "");
    m.def("jacobian_with_pairs", &jacobian_with_pairs, py::arg("P1"), py::arg("P2"), py::arg("P3"),
          py::arg("P4"), py::arg("P5"), py::arg("N"), py::arg("P7"), py::arg("A").noconvert(),
          py::arg("B").noconvert(), py::arg("C").noconvert(), py::arg("pairs").noconvert(),
          py::arg("rounding") = "");
    m.def("environment_thread_limit", &kalvex::thread_limit_from_environment);
    m.def("available_cpu_count", &kalvex::available_cpu_count);
    m.def("build_facts", &build_facts, py::arg("entries"));
    m.def("rounding_mode", &rounding_mode);
    m.def("run_cases", &run_cases, py::arg("text"), py::arg("max_threads"), py::arg("jacobian") = false);
    m.attr("KEEP_GIL_PAIRS") = KEEP_GIL_PAIRS;
    m.def("keep_gil_bound", &keep_gil_bound, py::arg("pairs"));
    py::module_::import("atexit").attr("register")(py::cpp_function(&on_python_exit));
}
