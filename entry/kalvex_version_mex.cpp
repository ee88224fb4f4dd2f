// mexFunction of kalvex_version: which kalvex this is and how it was built.
//
//   v = kalvex_version()             the version string, e.g. "1.1.0"
//   kalvex_version('verbose')        prints the build facts, one a line
//   s = kalvex_version('verbose')    returns them as a struct instead
//
// The facts come from the kernel (about.h). The host API is the one thing
// the kernel cannot know; it is decided here, at compile time, from the host
// whose mex.h this entry is built against.
#include "mex.h"

#include <cstddef>
#include <cstring>

#include "about.h"
#include "entry_args.h"

#if defined(KALVEX_STANDIN_MEX_H)
#if defined(_WIN32)
#define KALVEX_HOST_NAME "Windows stand-in"
#else
#define KALVEX_HOST_NAME "stand-in host"
#endif
#elif defined(KALVEX_HOST_OCTAVE) || defined(octave_mex_h)
#define KALVEX_HOST_NAME "Octave MEX"
#elif defined(MATLAB_MEX_FILE)
#define KALVEX_HOST_NAME "MATLAB MEX"
#else
#error "unknown host: build with the host's mex command (define KALVEX_HOST_OCTAVE when building for Octave)"
#endif

namespace {

// The host functions this build's modules offer.
const char* const entries = "kalvex, kalvex_batch, kalvex_version";

const char* const usage = "Usage: v = kalvex_version() or s = kalvex_version('verbose').";

// A 1-by-1 double, made as every host since R11 can.
mxArray* double_scalar(double value)
{
    mxArray* a = mxCreateDoubleMatrix(1, 1, mxREAL);
    *mxGetPr(a) = value;
    return a;
}

// True when the one input is the row of text 'verbose'.
bool is_verbose(const mxArray* a)
{
    char text[16];
    return mxIsChar(a) && mxGetM(a) == 1 && mxGetN(a) == 7 && mxGetString(a, text, sizeof text) == 0
           && std::strcmp(text, "verbose") == 0;
}

mxArray* facts_struct()
{
    const char* fields[] = {"version", "host_api", "compiler", "vector_unit", "power_function",
                            "max_threads", "entries"};
    mxArray* s = mxCreateStructMatrix(1, 1, static_cast<int>(sizeof fields / sizeof fields[0]), fields);
    mxSetField(s, 0, "version", mxCreateString(kalvex::version_string()));
    mxSetField(s, 0, "host_api", mxCreateString(KALVEX_HOST_NAME));
    mxSetField(s, 0, "compiler", mxCreateString(kalvex::compiler_string()));
    mxSetField(s, 0, "vector_unit", mxCreateString(kalvex::lane_unit_string()));
    mxSetField(s, 0, "power_function", mxCreateString(kalvex::power_function_string()));
    mxSetField(s, 0, "max_threads", double_scalar(kalvex::max_thread_count()));
    mxSetField(s, 0, "entries", mxCreateString(entries));
    return s;
}

void print_facts()
{
    mexPrintf("kalvex %s\n", kalvex::version_string());
    mexPrintf("  host API:        %s\n", KALVEX_HOST_NAME);
    mexPrintf("  compiler:        %s\n", kalvex::compiler_string());
    mexPrintf("  vector unit:     %s\n", kalvex::lane_unit_string());
    mexPrintf("  power function:  %s\n", kalvex::power_function_string());
    mexPrintf("  threads:         at most %d\n", kalvex::max_thread_count());
    mexPrintf("  entries:         %s\n", entries);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs > 1)
        kalvex::raise_error("kalvex:wrongInputCount", "Expected no input or 'verbose'; got %d inputs. %s",
                            nrhs, usage);
    if (nlhs > 1)
        kalvex::raise_error("kalvex:tooManyOutputs", "At most one output can be requested; got %d. %s", nlhs,
                            usage);
    if (nrhs == 0) {
        plhs[0] = mxCreateString(kalvex::version_string());
        return;
    }
    if (!is_verbose(prhs[0]))
        kalvex::raise_error("kalvex:unknownOption", "The only option is 'verbose'. %s", usage);
    if (nlhs == 1)
        plhs[0] = facts_struct();
    else
        print_facts();
}
