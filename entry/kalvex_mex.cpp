// mexFunction: the host entry of kalvex.
//
//   [out0, out1, out2, out3] = kalvex(P1, P2, P3, P4, P5, N, P7, A, B, C)
//
// Checks the call, converts the count, creates the outputs and runs the
// kernel once. Values are never errors: NaN, infinities and zero or negative
// counts flow into the outputs. What is rejected is a call that would make
// the entry read or write outside the host's arrays. The kernel may use up
// to KALVEX_THREADS threads (read at every call), with the same outputs; a
// Ctrl-C pending in the host stops a long call, which then raises
// kalvex:interrupted and returns no outputs. Builds against the host's own
// mex.h or against the stand-in host's.
#include "mex.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "count.h"
#include "fp_hold.h"
#include "kalvex.h"
#include "threads.h"

// Where the host keeps a pending Ctrl-C, the kernel polls it and the call
// ends with kalvex:interrupted. Octave's signal handling records a pending
// interrupt in octave_interrupt_state (quit.h), which a module may read; the
// stand-in host offers a function of its own. Elsewhere (the Windows DLL, a
// host without such a state) calls are never stopped.
#if defined(HAVE_OCTAVE)
#include "quit.h"
#define KALVEX_HOST_INTERRUPTS 1
#elif defined(KALVEX_STANDIN_MEX_H) && !defined(_WIN32)
#define KALVEX_HOST_INTERRUPTS 1
#else
#define KALVEX_HOST_INTERRUPTS 0
#endif

namespace {

enum { IN_P1 = 0, IN_P2, IN_P3, IN_P4, IN_P5, IN_N, IN_P7, IN_A, IN_B, IN_C, IN_COUNT };
enum { OUT_0 = 0, OUT_1, OUT_2, OUT_3, OUT_COUNT };

const char* const input_names[IN_COUNT] = {"P1", "P2", "P3", "P4", "P5", "N", "P7", "A", "B", "C"};
const std::size_t output_rows[OUT_COUNT] = {kalvex::OUT0_LEN, kalvex::OUT1_LEN,
                                            kalvex::OUT2_LEN, kalvex::OUT3_LEN};

const char* const usage =
    "Usage: [out0, out1, out2, out3] = kalvex(P1, P2, P3, P4, P5, N, P7, A, B, C).";

// A rejected call: identifier and message, raised only after the caller's
// floating-point environment is back in place.
struct CallError {
    const char* id = nullptr;
    char text[320] = {};
};

#if defined(__GNUC__)
bool fail(CallError& e, const char* id, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
#endif

bool fail(CallError& e, const char* id, const char* fmt, ...)
{
    e.id = id;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(e.text, sizeof e.text, fmt, ap);
    va_end(ap);
    return false;
}

// What a rejected input is, completing "it is ...".
void describe(const mxArray* a, char* buf, std::size_t size)
{
    if (!mxIsDouble(a))
        std::snprintf(buf, size, "of class %s", mxGetClassName(a));
    else if (mxIsSparse(a))
        std::snprintf(buf, size, "a sparse double array");
    else
        std::snprintf(buf, size, "a complex double array");
}

// Checks everything that decides what memory the call touches, before any
// output exists. Reads the count (input 6) but no array data.
bool check_call(int nlhs, int nrhs, const mxArray* prhs[], std::int32_t& N, CallError& e)
{
    if (nrhs != IN_COUNT)
        return fail(e, "kalvex:wrongInputCount", "Expected %d inputs; got %d. %s", IN_COUNT, nrhs, usage);
    if (nlhs > OUT_COUNT)
        return fail(e, "kalvex:tooManyOutputs",
                    "At most %d outputs (out0, out1, out2, out3) can be requested; got %d. %s",
                    OUT_COUNT, nlhs, usage);
    for (int k = 0; k < IN_COUNT; ++k) {
        const mxArray* a = prhs[k];
        if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a)) {
            char what[96];
            describe(a, what, sizeof what);
            return fail(e, "kalvex:notRealDouble",
                        "Input %s (%d) must be a real, full (not sparse) double array; it is %s.",
                        input_names[k], k + 1, what);
        }
    }
    for (int k = IN_P1; k <= IN_P7; ++k) {
        if (mxGetNumberOfElements(prhs[k]) == 0)
            return fail(e, "kalvex:emptyScalar",
                        "Input %s (%d) must be a scalar (its first element is used); it is empty.",
                        input_names[k], k + 1);
    }
    N = kalvex::convert_count(mxGetScalar(prhs[IN_N]));
    if (N > 0) {
        for (int k = IN_A; k <= IN_C; ++k) {
            const std::size_t n = mxGetNumberOfElements(prhs[k]);
            if (n < static_cast<std::size_t>(N))
                return fail(e, "kalvex:arrayTooShort",
                            "Input %s (%d) must be a real double array with at least N = %ld elements; it has %lu.",
                            input_names[k], k + 1, static_cast<long>(N), static_cast<unsigned long>(n));
        }
    }
    return true;
}

#if KALVEX_HOST_INTERRUPTS
// The kernel's stop check; called from the kernel's threads, so it only reads.
bool interrupt_pending(void*)
{
#if defined(HAVE_OCTAVE)
    return *static_cast<volatile sig_atomic_t*>(&octave_interrupt_state) > 0;
#else
    return standin_interrupt_pending() != 0;
#endif
}

// The interrupt becomes this call's error, which the caller can catch; left
// pending, it would also abort whatever the caller does next.
void consume_interrupt()
{
#if defined(HAVE_OCTAVE)
    octave_interrupt_state = 0;
#else
    standin_consume_interrupt();
#endif
}
#endif

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    // The module's own arithmetic (the count conversion and the kernel) is
    // specified for masked exceptions: it runs with them held masked, so that
    // a caller with traps enabled cannot lose its process, and the caller's
    // environment is given back before any host function that may leave by
    // an error (a longjmp or an exception skips anything after it). Flags
    // raised by the module are dropped with the held environment.
    kalvex::FpHeld caller_env;
    kalvex::fp_hold(caller_env);
    std::int32_t N = 0;
    CallError err;
    const bool ok = check_call(nlhs, nrhs, prhs, N, err);
    kalvex::fp_restore(caller_env);
    if (!ok) {
        mexErrMsgIdAndTxt(err.id, "%s", err.text);  // does not return
        return;
    }

    const double P1 = mxGetScalar(prhs[IN_P1]);
    const double P2 = mxGetScalar(prhs[IN_P2]);
    const double P3 = mxGetScalar(prhs[IN_P3]);
    const double P4 = mxGetScalar(prhs[IN_P4]);
    const double P5 = mxGetScalar(prhs[IN_P5]);
    const double P7 = mxGetScalar(prhs[IN_P7]);
    const double* A = mxGetPr(prhs[IN_A]);
    const double* B = mxGetPr(prhs[IN_B]);
    const double* C = mxGetPr(prhs[IN_C]);

    // The host's output list has room for max(nlhs, 1) handles; outputs that
    // were not asked for are still created for the kernel and freed after.
    const int room = nlhs < 1 ? 1 : nlhs;
    mxArray* outs[OUT_COUNT];
    double* out[OUT_COUNT];
    for (int k = 0; k < OUT_COUNT; ++k) {
        outs[k] = mxCreateDoubleMatrix(output_rows[k], 1, mxREAL);
        if (k < room)
            plhs[k] = outs[k];
        out[k] = mxGetPr(outs[k]);
    }

    kalvex::CallControl control;
    control.max_threads = kalvex::thread_limit_from_environment();  // KALVEX_THREADS, read per call
#if KALVEX_HOST_INTERRUPTS
    control.stop = interrupt_pending;
#endif

    kalvex::fp_hold(caller_env);
    const kalvex::KernelStatus status =
        kalvex::run_moment_kernel(P1, P2, P3, P4, P5, N, P7, A, B, C,
                                  out[OUT_0], out[OUT_1], out[OUT_2], out[OUT_3],
                                  kalvex::PairEvaluation::fast, control);
    kalvex::fp_restore(caller_env);

    if (status == kalvex::KernelStatus::stopped) {
        // Half-written outputs are never handed back: all four go before the
        // error leaves the call.
        for (int k = 0; k < OUT_COUNT; ++k) {
            mxDestroyArray(outs[k]);
            if (k < room)
                plhs[k] = nullptr;
        }
#if KALVEX_HOST_INTERRUPTS
        consume_interrupt();
#endif
        mexErrMsgIdAndTxt("kalvex:interrupted",
                          "The call was interrupted (Ctrl-C) before it finished; it returned no outputs.");
        return;
    }

    for (int k = room; k < OUT_COUNT; ++k)
        mxDestroyArray(outs[k]);
}
