// mexFunction: the host entry of kalvex_jacobian, kalvex with its partial
// derivatives.
//
//   [out0, out1, out2, out3, d0, d1, d2, d3] = kalvex_jacobian(P1, P2, P3, P4, P5, N, P7, A, B, C)
//
// out0 .. out3 are kalvex's doubles for the same call; dk is a len-by-5
// matrix (1, 13, 7, 4 rows) whose column j holds the partials of outk with
// respect to the j-th of P1, P2, P3, P4, P7, by the rules of
// jacobian/README.md. The call form, its checks and its errors are
// kalvex's, as are KALVEX_THREADS and Ctrl-C (kalvex:interrupted, no
// outputs). Builds against the host's own mex.h or against the stand-in
// host's.
#include "mex.h"

#include <cstddef>
#include <cstdint>

#include "entry_args.h"
#include "entry_call.h"
#include "host_interrupt.h"
#include "jacobian.h"
#include "kalvex.h"
#include "moment_call_args.h"

namespace {

enum { OUT_0 = 0, OUT_1, OUT_2, OUT_3, VALUE_COUNT };
enum { D_COUNT = 4, OUT_COUNT = VALUE_COUNT + D_COUNT };
enum { WRT = kalvex::JACOBIAN_WRT };

const std::size_t output_rows[VALUE_COUNT] = {kalvex::OUT0_LEN, kalvex::OUT1_LEN,
                                              kalvex::OUT2_LEN, kalvex::OUT3_LEN};

const kalvex::EntrySignature signature = {
    kalvex::IN_COUNT, kalvex::moment_input_names, OUT_COUNT, "out0, out1, out2, out3, d0, d1, d2, d3",
    "Usage: [out0, out1, out2, out3, d0, d1, d2, d3] = kalvex_jacobian(P1, P2, P3, P4, P5, N, P7, A, B, "
    "C)."};

using Outputs = kalvex::EntryOutputs<VALUE_COUNT>;

// The four derivative outputs, dk as an OUTk_LEN x 5 matrix, handed to the
// host only as far as its output list reaches (outputs 5 to 8); the others
// are freed when the call ends.
struct Derivatives {
    mxArray* arrays[D_COUNT] = {};
    bool handed[D_COUNT] = {};

    void create(int nlhs, mxArray* plhs[])
    {
        for (int k = 0; k < D_COUNT; ++k) {
            arrays[k] = mxCreateDoubleMatrix(output_rows[k], WRT, mxREAL);
            handed[k] = VALUE_COUNT + k < nlhs;
            if (handed[k])
                plhs[VALUE_COUNT + k] = arrays[k];
        }
    }

    void keep() const
    {
        for (int k = 0; k < D_COUNT; ++k)
            if (!handed[k])
                mxDestroyArray(arrays[k]);
    }

    void discard(mxArray* plhs[])
    {
        for (int k = 0; k < D_COUNT; ++k) {
            mxDestroyArray(arrays[k]);
            if (handed[k])
                plhs[VALUE_COUNT + k] = nullptr;
        }
    }
};

// The kernel writes element e's five partials side by side (e * 5 + w);
// the host keeps a matrix by columns (e + rows * w).
void to_columns(const double* by_element, std::size_t rows, double* by_column)
{
    for (std::size_t e = 0; e < rows; ++e)
        for (std::size_t w = 0; w < WRT; ++w)
            by_column[e + rows * w] = by_element[e * WRT + w];
}

// True when the call completed; false when a Ctrl-C stopped it.
bool run_kernel(const kalvex::MomentCall& in, Outputs& outs, Derivatives& ds)
{
    double d0[kalvex::OUT0_LEN * WRT];
    double d1[kalvex::OUT1_LEN * WRT];
    double d2[kalvex::OUT2_LEN * WRT];
    double d3[kalvex::OUT3_LEN * WRT];
    const kalvex::CallOutputs out = {outs.data[OUT_0], outs.data[OUT_1], outs.data[OUT_2], outs.data[OUT_3]};
    const kalvex::JacobianOutputs d = {d0, d1, d2, d3};
    if (!kalvex::call_jacobian(in, out, d, kalvex::PairEvaluation::fast,
                               kalvex::host_call_control(kalvex::host_stop_check())))
        return false;
    const double* by_element[D_COUNT] = {d0, d1, d2, d3};
    for (int k = 0; k < D_COUNT; ++k)
        to_columns(by_element[k], output_rows[k], mxGetPr(ds.arrays[k]));
    return true;
}

void finish(bool complete, Outputs& outs, Derivatives& ds, mxArray* plhs[])
{
    if (complete) {
        outs.keep();
        ds.keep();
        return;
    }
    outs.discard(plhs);
    ds.discard(plhs);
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
    Derivatives ds;
    ds.create(nlhs, plhs);
    finish(run_kernel(in, outs, ds), outs, ds, plhs);
}
