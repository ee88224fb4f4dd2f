// Argument checks and output handling shared by the host entries.
//
// An entry checks everything that decides what memory a call touches before
// any output exists, and raises a rejected call only after the caller's
// floating-point environment is back in place: the host's error function
// leaves by a longjmp or an exception, which skips anything after it.
// Builds against the host's own mex.h or against the stand-in host's.
#ifndef KALVEX_ENTRY_ARGS_H
#define KALVEX_ENTRY_ARGS_H

#include "mex.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace kalvex {

// What an entry accepts: its input names (in order), how many outputs it
// can give and their names, and its usage line for messages.
struct EntrySignature {
    int inputs;                      // exactly this many
    const char* const* input_names;  // inputs of them
    int outputs;                     // at most this many
    const char* output_list;         // e.g. "out0, out1, out2, out3"
    const char* usage;
};

// A rejected call: identifier and message.
struct CallError {
    const char* id = nullptr;
    char text[320] = {};
};

#if defined(__GNUC__)
inline bool call_fail(CallError& e, const char* id, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
#endif

// Records the error; false, so that a check can return it.
inline bool call_fail(CallError& e, const char* id, const char* fmt, ...)
{
    e.id = id;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(e.text, sizeof e.text, fmt, ap);
    va_end(ap);
    return false;
}

#if defined(__GNUC__)
inline void raise_error(const char* id, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
#endif

// Raises the host's error with identifier id; does not return. An R11 host
// (KALVEX_HOST_R11) has no identifiers, only mexErrMsgTxt: the identifier
// then leads the message, "kalvex:reason: text", so that a script can still
// tell the reasons apart.
inline void raise_error(const char* id, const char* fmt, ...)
{
    char text[sizeof(CallError::text)];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
#if defined(KALVEX_HOST_R11)
    char message[64 + sizeof text];
    std::snprintf(message, sizeof message, "%s: %s", id, text);
    mexErrMsgTxt(message);
#else
    mexErrMsgIdAndTxt(id, "%s", text);
#endif
}

// Raises e as the host's error; does not return.
inline void raise_call_error(const CallError& e)
{
    raise_error(e.id, "%s", e.text);
}

inline bool check_arg_counts(const EntrySignature& sig, int nlhs, int nrhs, CallError& e)
{
    if (nrhs != sig.inputs)
        return call_fail(e, "kalvex:wrongInputCount", "Expected %d inputs; got %d. %s", sig.inputs, nrhs,
                         sig.usage);
    if (nlhs > sig.outputs)
        return call_fail(e, "kalvex:tooManyOutputs", "At most %d outputs (%s) can be requested; got %d. %s",
                         sig.outputs, sig.output_list, nlhs, sig.usage);
    return true;
}

// Input k (from 0) is a real, full double array.
inline bool check_real_double(const EntrySignature& sig, const mxArray* const prhs[], int k, CallError& e)
{
    const mxArray* a = prhs[k];
    if (mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a))
        return true;
    char what[96];
    if (!mxIsDouble(a))
        std::snprintf(what, sizeof what, "of class %s", mxGetClassName(a));
    else if (mxIsSparse(a))
        std::snprintf(what, sizeof what, "a sparse double array");
    else
        std::snprintf(what, sizeof what, "a complex double array");
    return call_fail(e, "kalvex:notRealDouble",
                     "Input %s (%d) must be a real, full (not sparse) double array; it is %s.",
                     sig.input_names[k], k + 1, what);
}

// Input k is a scalar: it has a first element, which is what is used.
inline bool check_has_scalar(const EntrySignature& sig, const mxArray* const prhs[], int k, CallError& e)
{
    if (mxGetNumberOfElements(prhs[k]) != 0)
        return true;
    return call_fail(e, "kalvex:emptyScalar",
                     "Input %s (%d) must be a scalar (its first element is used); it is empty.",
                     sig.input_names[k], k + 1);
}

// Input k has at least `need` elements (need being the count N).
inline bool check_length(const EntrySignature& sig, const mxArray* const prhs[], int k, long need, CallError& e)
{
    const std::size_t n = mxGetNumberOfElements(prhs[k]);
    if (need <= 0 || n >= static_cast<std::size_t>(need))
        return true;
    return call_fail(e, "kalvex:arrayTooShort",
                     "Input %s (%d) must be a real double array with at least N = %ld elements; it has %lu.",
                     sig.input_names[k], k + 1, need, static_cast<unsigned long>(n));
}

// An entry's output arrays. The host's output list has room for
// max(nlhs, 1) handles; outputs that were not asked for are still created
// (the kernel writes all of them) and freed when the call ends.
template <int Count>
struct EntryOutputs {
    mxArray* arrays[Count] = {};
    double* data[Count] = {};
    int room = 1;

    // Creates output k as a rows[k] x cols double matrix (one column per
    // call), handing the first `room` of them to the host.
    void create(int nlhs, mxArray* plhs[], const std::size_t (&rows)[Count], std::size_t cols = 1)
    {
        room = nlhs < 1 ? 1 : nlhs;
        for (int k = 0; k < Count; ++k) {
            arrays[k] = mxCreateDoubleMatrix(rows[k], cols, mxREAL);
            if (k < room)
                plhs[k] = arrays[k];
            data[k] = mxGetPr(arrays[k]);
        }
    }

    // A finished call: frees what the host was not given.
    void keep() const
    {
        for (int k = room; k < Count; ++k)
            mxDestroyArray(arrays[k]);
    }

    // A call that ends in an error: half-written outputs are never handed
    // back, so all of them go, and the host's handles are cleared.
    void discard(mxArray* plhs[])
    {
        for (int k = 0; k < Count; ++k) {
            mxDestroyArray(arrays[k]);
            if (k < room)
                plhs[k] = nullptr;
        }
    }
};

}  // namespace kalvex

#endif
