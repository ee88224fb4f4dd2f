// The ten inputs of one moment call, as kalvex and kalvex_jacobian take
// them: their order and names, the checks that decide what memory the call
// touches (before any output exists), and the call as the kernel takes it.
#ifndef KALVEX_MOMENT_CALL_ARGS_H
#define KALVEX_MOMENT_CALL_ARGS_H

#include "mex.h"

#include <cstdint>

#include "count.h"
#include "entry_args.h"
#include "entry_call.h"
#include "kalvex.h"

namespace kalvex {

enum MomentInput { IN_P1 = 0, IN_P2, IN_P3, IN_P4, IN_P5, IN_N, IN_P7, IN_A, IN_B, IN_C, IN_COUNT };

// Internal linkage: an inline variable would be a unique symbol, which keeps a
// module from being unloaded.
constexpr const char* moment_input_names[IN_COUNT] = {"P1", "P2", "P3", "P4", "P5",
                                                       "N",  "P7", "A",  "B",  "C"};

// Checks the call of signature sig and converts the count (input 6). Reads
// no array data.
inline bool check_moment_call(const EntrySignature& sig, int nlhs, int nrhs, const mxArray* prhs[],
                              std::int32_t& N, CallError& e)
{
    if (!check_arg_counts(sig, nlhs, nrhs, e))
        return false;
    for (int k = 0; k < IN_COUNT; ++k)
        if (!check_real_double(sig, prhs, k, e))
            return false;
    for (int k = IN_P1; k <= IN_P7; ++k)
        if (!check_has_scalar(sig, prhs, k, e))
            return false;
    N = convert_count(mxGetScalar(prhs[IN_N]));
    for (int k = IN_A; k <= IN_C; ++k)
        if (!check_length(sig, prhs, k, N, e))
            return false;
    return true;
}

// The check converts the count, the module's own arithmetic: it runs with
// the caller's environment held, as the kernel does (entry_call.h), and the
// environment is back before any host function that may leave by an error.
inline bool check_moment_call_held(const EntrySignature& sig, int nlhs, int nrhs,
                                   const mxArray* prhs[], std::int32_t& N, CallError& e)
{
    return with_fp_held([&] { return check_moment_call(sig, nlhs, nrhs, prhs, N, e); });
}

// The call's inputs as the kernel takes them.
inline MomentCall read_moment_call(const mxArray* prhs[], std::int32_t N)
{
    MomentCall in;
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

}  // namespace kalvex

#endif
