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

#include "entry_args.h"
#include "entry_call.h"
#include "host_interrupt.h"
#include "kalvex.h"
#include "moment_call_args.h"

namespace {

enum { OUT_0 = 0, OUT_1, OUT_2, OUT_3, OUT_COUNT };

const std::size_t output_rows[OUT_COUNT] = {kalvex::OUT0_LEN, kalvex::OUT1_LEN,
                                            kalvex::OUT2_LEN, kalvex::OUT3_LEN};

const kalvex::EntrySignature signature = {
    kalvex::IN_COUNT, kalvex::moment_input_names, OUT_COUNT, "out0, out1, out2, out3",
    "Usage: [out0, out1, out2, out3] = kalvex(P1, P2, P3, P4, P5, N, P7, A, B, C)."};

using Outputs = kalvex::EntryOutputs<OUT_COUNT>;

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
    if (!kalvex::check_moment_call_held(signature, nlhs, nrhs, prhs, N, err)) {
        kalvex::raise_call_error(err);  // does not return
        return;
    }
    const kalvex::MomentCall in = kalvex::read_moment_call(prhs, N);
    Outputs outs;
    outs.create(nlhs, plhs, output_rows);
    finish(run_kernel(in, outs), outs, plhs);
}
