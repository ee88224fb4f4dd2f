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

#include <cstddef>
#include <cstdint>

#include "count.h"
#include "entry_args.h"
#include "entry_call.h"
#include "host_interrupt.h"
#include "kalvex.h"

namespace {

enum { IN_P1 = 0, IN_P2, IN_P3, IN_P4, IN_P5, IN_N, IN_P7, IN_A, IN_B, IN_C, IN_COUNT };
enum { OUT_0 = 0, OUT_1, OUT_2, OUT_3, OUT_COUNT };

const char* const input_names[IN_COUNT] = {"P1", "P2", "P3", "P4", "P5", "N", "P7", "A", "B", "C"};
const std::size_t output_rows[OUT_COUNT] = {kalvex::OUT0_LEN, kalvex::OUT1_LEN,
                                            kalvex::OUT2_LEN, kalvex::OUT3_LEN};

const kalvex::EntrySignature signature = {
    IN_COUNT, input_names, OUT_COUNT, "out0, out1, out2, out3",
    "Usage: [out0, out1, out2, out3] = kalvex(P1, P2, P3, P4, P5, N, P7, A, B, C)."};

using Outputs = kalvex::EntryOutputs<OUT_COUNT>;

// Checks everything that decides what memory the call touches, before any
// output exists, and converts the count (input 6). Reads no array data.
bool check_call(int nlhs, int nrhs, const mxArray* prhs[], std::int32_t& N, kalvex::CallError& e)
{
    if (!kalvex::check_arg_counts(signature, nlhs, nrhs, e))
        return false;
    for (int k = 0; k < IN_COUNT; ++k)
        if (!kalvex::check_real_double(signature, prhs, k, e))
            return false;
    for (int k = IN_P1; k <= IN_P7; ++k)
        if (!kalvex::check_has_scalar(signature, prhs, k, e))
            return false;
    N = kalvex::convert_count(mxGetScalar(prhs[IN_N]));
    for (int k = IN_A; k <= IN_C; ++k)
        if (!kalvex::check_length(signature, prhs, k, N, e))
            return false;
    return true;
}

// The check converts the count, the module's own arithmetic: it runs with
// the caller's environment held, as the kernel does (entry_call.h), and the
// environment is back before any host function that may leave by an error.
bool checked_under_hold(int nlhs, int nrhs, const mxArray* prhs[], std::int32_t& N, kalvex::CallError& e)
{
    return kalvex::with_fp_held([&] { return check_call(nlhs, nrhs, prhs, N, e); });
}

// The call's inputs as the kernel takes them.
kalvex::MomentCall read_inputs(const mxArray* prhs[], std::int32_t N)
{
    kalvex::MomentCall in;
    in.P1 = mxGetScalar(prhs[IN_P1]);
    in.P2 = mxGetScalar(prhs[IN_P2]);
    in.P3 = mxGetScalar(prhs[IN_P3]);
    in.P4 = mxGetScalar(prhs[IN_P4]);
    in.P5 = mxGetScalar(prhs[IN_P5]);
    in.P7 = mxGetScalar(prhs[IN_P7]);
    in.N = N;
    in.A = mxGetPr(prhs[IN_A]);
    in.B = mxGetPr(prhs[IN_B]);
    in.C = mxGetPr(prhs[IN_C]);
    return in;
}

// True when the call completed; false when a Ctrl-C stopped it.
bool run_kernel(const kalvex::MomentCall& in, Outputs& outs)
{
    const kalvex::CallOutputs out = {outs.data[OUT_0], outs.data[OUT_1], outs.data[OUT_2], outs.data[OUT_3]};
    return kalvex::call_kernel(in, out, kalvex::PairEvaluation::fast,
                               kalvex::host_call_control(kalvex::host_stop_check()));
}

// Hands the outputs over, or, for an interrupted call, frees them and raises
// kalvex:interrupted.
void finish(bool complete, Outputs& outs, mxArray* plhs[])
{
    if (complete) {
        outs.keep();
        return;
    }
    outs.discard(plhs);
    kalvex::host_consume_interrupt();
    kalvex::raise_error("kalvex:interrupted",
                        "The call was interrupted (Ctrl-C) before it finished; it returned no outputs.");
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    std::int32_t N = 0;
    kalvex::CallError err;
    if (!checked_under_hold(nlhs, nrhs, prhs, N, err)) {
        kalvex::raise_call_error(err);  // does not return
        return;
    }
    const kalvex::MomentCall in = read_inputs(prhs, N);
    Outputs outs;
    outs.create(nlhs, plhs, output_rows);
    finish(run_kernel(in, outs), outs, plhs);
}
