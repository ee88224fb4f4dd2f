// mexFunction: the host entry of kalvex_batch, K calls of kalvex in one.
//
//   [out0, out1, out2, out3] = kalvex_batch(P, A, B, C)
//   [out0, out1, out2, out3, d0, d1, d2, d3] = kalvex_batch(P, A, B, C)
//
// P is K-by-7: row k holds P1, P2, P3, P4, P5, N, P7 of call k. A, B and C
// are each a matrix with K columns (column k for row k) or one vector that
// every row shares (see series_layout below). The outputs are 1-by-K, 13-by-K, 7-by-K
// and 4-by-K; column k holds the outputs of call k, the same doubles as
// kalvex on that row alone. With five to eight outputs the batch also gives
// the partials: dk is OUTk_LEN-by-5-by-K, dk(:, :, k) the dk of
// kalvex_jacobian on row k (the derivatives need the kernel's partials, so
// fewer outputs take none). Every check, every row's included, runs before
// any output exists. Threads opt in through KALVEX_THREADS as for kalvex; a
// Ctrl-C pending in the host stops the batch, in the checks of its rows as
// in reading, ordering and running them, which then raises
// kalvex:interrupted and returns no outputs. An R11 host (KALVEX_HOST_R11)
// gets the four outputs alone: its host functions make no array of three
// dimensions.
#include "mex.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include "count.h"
#include "entry_args.h"
#include "entry_call.h"
#include "host_interrupt.h"
#include "jacobian.h"
#include "kalvex.h"
#include "stop_poll.h"

namespace {

enum { IN_P = 0, IN_A, IN_B, IN_C, IN_COUNT };
enum { OUT_0 = 0, OUT_1, OUT_2, OUT_3, OUT_COUNT };
enum { D_COUNT = 4, WRT = kalvex::JACOBIAN_WRT };
enum { COL_P1 = 0, COL_P2, COL_P3, COL_P4, COL_P5, COL_N, COL_P7, P_COLS };
enum { SERIES = 3 };

const char* const input_names[IN_COUNT] = {"P", "A", "B", "C"};
const std::size_t output_rows[OUT_COUNT] = {kalvex::OUT0_LEN, kalvex::OUT1_LEN,
                                            kalvex::OUT2_LEN, kalvex::OUT3_LEN};

#if defined(KALVEX_HOST_R11)
const kalvex::EntrySignature signature = {
    IN_COUNT, input_names, OUT_COUNT, "out0, out1, out2, out3",
    "Usage: [out0, out1, out2, out3] = kalvex_batch(P, A, B, C), P with one row "
    "[P1 P2 P3 P4 P5 N P7] per call."};
#else
const kalvex::EntrySignature signature = {
    IN_COUNT, input_names, OUT_COUNT + D_COUNT, "out0, out1, out2, out3, d0, d1, d2, d3",
    "Usage: [out0, out1, out2, out3, d0, d1, d2, d3] = kalvex_batch(P, A, B, C), P with one row "
    "[P1 P2 P3 P4 P5 N P7] per call."};
#endif

using Outputs = kalvex::EntryOutputs<OUT_COUNT>;

// How the rows of a batch read one of A, B, C. A matrix with K columns gives
// column k to row k (its rows are the column's length, whatever their
// number); otherwise a vector (one row or one column) or an empty array is
// one series that every row shares. A 1-by-K row therefore pairs its
// elements with the rows of P; with K = 1 both readings give the same series.
struct SeriesLayout {
    bool shared;         // every row reads the same series from element 0
    std::size_t length;  // elements each row may read
};

// The layout of an array of rows x cols for K rows; false when it is neither
// a K-column matrix nor a vector.
bool series_layout(std::size_t rows, std::size_t cols, std::size_t K, SeriesLayout& out)
{
    if (cols == K) {
        out = {false, rows};
        return true;
    }
    if (rows == 1 || cols == 1 || rows == 0 || cols == 0) {
        out = {true, rows * cols};
        return true;
    }
    return false;
}

const char* const interrupted_text =
    "The batch was interrupted (Ctrl-C) before it finished; it returned no outputs.";

// An array's size as "5x3x2"; true when it has more than two dimensions,
// which mxGetN would read as a matrix of the product of the later ones.
// R11's host functions of our list tell no more than rows and columns (and
// an R11 host's mxGetN is that product too), so the R11 build sees only
// two.
struct ArraySize {
    char text[64];
};

bool more_than_two_dimensions(const mxArray* a, ArraySize& size)
{
#if defined(KALVEX_HOST_R11)
    std::snprintf(size.text, sizeof size.text, "%lux%lu", static_cast<unsigned long>(mxGetM(a)),
                  static_cast<unsigned long>(mxGetN(a)));
    return false;
#else
    const mwSize n = mxGetNumberOfDimensions(a);
    const mwSize* d = mxGetDimensions(a);
    std::size_t used = 0;
    for (mwSize k = 0; k < n; ++k) {
        const int w = std::snprintf(size.text + used, sizeof size.text - used, k == 0 ? "%lu" : "x%lu",
                                    static_cast<unsigned long>(d[k]));
        if (w < 0 || used + static_cast<std::size_t>(w) >= sizeof size.text) {
            std::snprintf(size.text + sizeof size.text - 4, 4, "...");
            break;
        }
        used += static_cast<std::size_t>(w);
    }
    return n > 2;
#endif
}

// The checked shape of a call.
struct Batch {
    std::size_t K = 0;                 // rows of P
    SeriesLayout series[SERIES] = {};  // A, B, C
};

bool check_shapes(const mxArray* prhs[], Batch& b, kalvex::CallError& e)
{
    const mxArray* P = prhs[IN_P];
    ArraySize size;
    if (more_than_two_dimensions(P, size) || mxGetN(P) != P_COLS)
        return kalvex::call_fail(e, "kalvex:wrongShape",
                                 "Input P (1) must be a matrix with %d columns, P1 P2 P3 P4 P5 N P7, one row "
                                 "per call; it is %s.",
                                 static_cast<int>(P_COLS), size.text);
    b.K = mxGetM(P);
    for (int s = 0; s < SERIES; ++s) {
        const mxArray* a = prhs[IN_A + s];
        if (more_than_two_dimensions(a, size) || !series_layout(mxGetM(a), mxGetN(a), b.K, b.series[s]))
            return kalvex::call_fail(e, "kalvex:wrongShape",
                                     "Input %s (%d) must be one vector that every row of P shares or a matrix "
                                     "with K = %lu columns, one per row; it is %s.",
                                     input_names[IN_A + s], IN_A + s + 1, static_cast<unsigned long>(b.K),
                                     size.text);
    }
    return true;
}

// Every row's count against the series it reads. A Ctrl-C in the host
// ends the checks as it ends the batch.
bool check_lengths(const mxArray* prhs[], const Batch& b, kalvex::CallError& e)
{
    const double* counts = mxGetPr(prhs[IN_P]) + COL_N * b.K;
    kalvex::StopPoll poll(kalvex::host_stop_check(), nullptr, kalvex::STOP_POLL_ROWS);
    for (std::size_t k = 0; k < b.K; ++k) {
        if (poll.after(1)) {
            kalvex::host_consume_interrupt();
            return kalvex::call_fail(e, "kalvex:interrupted", "%s", interrupted_text);
        }
        const std::int32_t N = kalvex::convert_count(counts[k]);
        if (N <= 0)
            continue;
        for (int s = 0; s < SERIES; ++s) {
            const SeriesLayout& l = b.series[s];
            if (l.length >= static_cast<std::size_t>(N))
                continue;
            const int in = IN_A + s;
            if (l.shared)
                return kalvex::call_fail(e, "kalvex:arrayTooShort",
                                         "Row %lu of P asks for N = %ld, but input %s (%d), which every row "
                                         "shares, has %lu elements.",
                                         static_cast<unsigned long>(k + 1), static_cast<long>(N),
                                         input_names[in], in + 1, static_cast<unsigned long>(l.length));
            return kalvex::call_fail(e, "kalvex:arrayTooShort",
                                     "Row %lu of P asks for N = %ld, but column %lu of input %s (%d) has %lu "
                                     "elements.",
                                     static_cast<unsigned long>(k + 1), static_cast<long>(N),
                                     static_cast<unsigned long>(k + 1), input_names[in], in + 1,
                                     static_cast<unsigned long>(l.length));
        }
    }
    return true;
}

// Checks everything that decides what memory the call touches, before any
// output exists: the call form, the kinds and shapes of the inputs, and for
// every row its count against the series it reads. Reads column N of P but
// no other data.
bool check_call(int nlhs, int nrhs, const mxArray* prhs[], Batch& b, kalvex::CallError& e)
{
    if (!kalvex::check_arg_counts(signature, nlhs, nrhs, e))
        return false;
    for (int k = 0; k < IN_COUNT; ++k)
        if (!kalvex::check_real_double(signature, prhs, k, e))
            return false;
    return check_shapes(prhs, b, e) && check_lengths(prhs, b, e);
}

// As in kalvex: the module's own arithmetic (here the count conversion) runs
// with exceptions held masked, and the caller's environment is back before
// any host function that may leave by an error.
bool checked_under_hold(int nlhs, int nrhs, const mxArray* prhs[], Batch& b, kalvex::CallError& e)
{
    return kalvex::with_fp_held([&] { return check_call(nlhs, nrhs, prhs, b, e); });
}

// Every row's count; false when a Ctrl-C in the host stopped it.
bool read_counts(const mxArray* prhs[], const Batch& b, std::int32_t* counts)
{
    kalvex::StopPoll poll(kalvex::host_stop_check(), nullptr, kalvex::STOP_POLL_ROWS);
    const double* N = mxGetPr(prhs[IN_P]) + COL_N * b.K;
    for (std::size_t k = 0; k < b.K; ++k) {
        if (poll.after(1))
            return false;
        counts[k] = kalvex::convert_count(N[k]);
    }
    return true;
}

// The kernel's view of the rows: P's columns and the series where the host
// keeps them, with the rows' counts.
kalvex::MomentRows rows_of(const mxArray* prhs[], const Batch& b, const std::int32_t* counts)
{
    const double* P = mxGetPr(prhs[IN_P]);
    const double* data[SERIES];
    std::int64_t step[SERIES];
    for (int s = 0; s < SERIES; ++s) {
        data[s] = mxGetPr(prhs[IN_A + s]);
        step[s] = b.series[s].shared ? 0 : static_cast<std::int64_t>(b.series[s].length);
    }
    const std::size_t K = b.K;
    return kalvex::MomentRows{P + COL_P1 * K, P + COL_P2 * K, P + COL_P3 * K, P + COL_P4 * K,
                              P + COL_P5 * K, P + COL_P7 * K, 1, counts,
                              data[0], data[1], data[2], step[0], step[1], step[2]};
}

// The partial outputs of a batch asked for five to eight outputs: dk as
// OUTk_LEN x 5 x K, handed to the host as far as its output list reaches
// (outputs 5 to 8); the others are freed when the call ends. An R11 build
// never has them.
struct Derivatives {
    bool wanted = false;
    mxArray* arrays[D_COUNT] = {};
    bool handed[D_COUNT] = {};

    void create(int nlhs, mxArray* plhs[], std::size_t K)
    {
#if defined(KALVEX_HOST_R11)
        (void)nlhs;
        (void)plhs;
        (void)K;
#else
        wanted = nlhs > OUT_COUNT;
        if (!wanted)
            return;
        for (int k = 0; k < D_COUNT; ++k) {
            const mwSize dims[3] = {static_cast<mwSize>(output_rows[k]), WRT, static_cast<mwSize>(K)};
            arrays[k] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
            handed[k] = OUT_COUNT + k < nlhs;
            if (handed[k])
                plhs[OUT_COUNT + k] = arrays[k];
        }
#endif
    }

    void keep() const
    {
        for (int k = 0; k < D_COUNT; ++k)
            if (arrays[k] && !handed[k])
                mxDestroyArray(arrays[k]);
    }

    void discard(mxArray* plhs[])
    {
        for (int k = 0; k < D_COUNT; ++k) {
            if (arrays[k])
                mxDestroyArray(arrays[k]);
            if (handed[k])
                plhs[OUT_COUNT + k] = nullptr;
        }
    }
};

#if !defined(KALVEX_HOST_R11)
// The kernel writes each row's block with element e's five partials side by
// side (e * 5 + w); the host keeps the block by columns (e + rows * w).
// Turned in place, a row at a time.
void rows_to_columns(double* d, std::size_t rows, std::size_t K)
{
    double block[kalvex::OUT1_LEN * WRT];
    const std::size_t size = rows * WRT;
    for (std::size_t k = 0; k < K; ++k) {
        double* row = d + k * size;
        for (std::size_t j = 0; j < size; ++j)
            block[j] = row[j];
        for (std::size_t e = 0; e < rows; ++e)
            for (std::size_t w = 0; w < WRT; ++w)
                row[e + rows * w] = block[e * WRT + w];
    }
}

// The rows with their partials, written where the host keeps the outputs.
bool run_rows_with_partials(const kalvex::MomentRows& rows, std::size_t K, const kalvex::CallOutputs& out,
                            const Derivatives& ds, const kalvex::CallControl& control)
{
    double* d[D_COUNT];
    for (int k = 0; k < D_COUNT; ++k)
        d[k] = mxGetPr(ds.arrays[k]);
    const kalvex::JacobianOutputs jd = {d[0], d[1], d[2], d[3]};
    if (!kalvex::call_jacobian_batch(rows, static_cast<std::int64_t>(K), out, jd, control))
        return false;
    for (int k = 0; k < D_COUNT; ++k)
        rows_to_columns(d[k], output_rows[k], K);
    return true;
}
#endif

// The rows into the outputs, with their partials when the call asked for
// them.
bool run_rows(const kalvex::MomentRows& rows, std::size_t K, const kalvex::CallOutputs& out,
              const Derivatives& ds)
{
    const kalvex::CallControl control = kalvex::host_call_control(kalvex::host_stop_check());
#if !defined(KALVEX_HOST_R11)
    if (ds.wanted)
        return run_rows_with_partials(rows, K, out, ds, control);
#else
    (void)ds;
#endif
    return kalvex::call_kernel_batch(rows, static_cast<std::int64_t>(K), out, control);
}

enum class BatchResult { complete, stopped, no_memory };

// Runs the rows into the outputs. The module owns memory only here, where no
// host function can leave the call before it is freed: the rows' counts, 4
// bytes a row (the kernel reads the rest where the host keeps it).
BatchResult run_batch(const mxArray* prhs[], const Batch& b, Outputs& outs, const Derivatives& ds)
{
    std::int32_t* counts = new (std::nothrow) std::int32_t[b.K > 0 ? b.K : 1];
    if (counts == nullptr)
        return BatchResult::no_memory;
    const kalvex::CallOutputs out = {outs.data[OUT_0], outs.data[OUT_1], outs.data[OUT_2], outs.data[OUT_3]};
    const bool complete = kalvex::with_fp_held([&] { return read_counts(prhs, b, counts); }) &&
                          run_rows(rows_of(prhs, b, counts), b.K, out, ds);
    delete[] counts;
    return complete ? BatchResult::complete : BatchResult::stopped;
}

// Hands the outputs over, or frees them all and raises the error.
void finish(BatchResult result, const Batch& b, Outputs& outs, Derivatives& ds, mxArray* plhs[])
{
    if (result == BatchResult::complete) {
        outs.keep();
        ds.keep();
        return;
    }
    outs.discard(plhs);
    ds.discard(plhs);
    if (result == BatchResult::no_memory)
        kalvex::raise_error("kalvex:outOfMemory", "The %lu calls of the batch need more memory than is available.",
                            static_cast<unsigned long>(b.K));
    kalvex::host_consume_interrupt();
    kalvex::raise_error("kalvex:interrupted", "%s", interrupted_text);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    Batch b;
    kalvex::CallError err;
    if (!checked_under_hold(nlhs, nrhs, prhs, b, err)) {
        kalvex::raise_call_error(err);  // does not return
        return;
    }
    Outputs outs;
    outs.create(nlhs, plhs, output_rows, b.K);
    Derivatives ds;
    ds.create(nlhs, plhs, b.K);
    finish(run_batch(prhs, b, outs, ds), b, outs, ds, plhs);
}
