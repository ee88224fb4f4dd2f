// mexFunction of kalvex_version: which kalvex this is and how it was built.
//
//   v = kalvex_version()             the version string, e.g. "1.1.0"
//   kalvex_version('verbose')        prints the build facts, one a line
//   s = kalvex_version('verbose')    returns them as a struct instead
//
// The facts are the record of about.h, listed as every host lists them.
// Two are this entry's: the host API, decided here at compile time from the
// host whose mex.h it is built against, and the entries, which the build
// names (KALVEX_ENTRIES, the modules of sources.list's [entry] section). The
// thread limit is the one a call of kalvex would have now.
#include "mex.h"

#include <cstdio>
#include <cstring>

#include "about.h"
#include "entry_args.h"
#include "threads_env.h"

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

// The build gives the names as one list of identifiers, with no blank or
// quote that a build command would have to carry through.
#if !defined(KALVEX_ENTRIES)
#error "KALVEX_ENTRIES: the build names its modules, e.g. -DKALVEX_ENTRIES=kalvex,kalvex_batch,kalvex_version"
#endif
#define KALVEX_TEXT2(...) #__VA_ARGS__
#define KALVEX_TEXT(...) KALVEX_TEXT2(__VA_ARGS__)

namespace {

// The host functions this build's modules offer, "a, b, c".
struct EntryNames {
    char text[2 * sizeof KALVEX_TEXT(KALVEX_ENTRIES)];
    EntryNames()
    {
        char* q = text;
        for (const char* p = KALVEX_TEXT(KALVEX_ENTRIES); *p; ++p) {
            *q++ = *p;
            if (*p == ',')
                *q++ = ' ';
        }
        *q = '\0';
    }
};

// The facts now: the thread limit is the one a call of kalvex would have.
kalvex::BuildFacts facts(const EntryNames& entries)
{
    return kalvex::build_facts(KALVEX_HOST_NAME, entries.text, kalvex::thread_limit_from_environment());
}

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
    const EntryNames entries;
    const kalvex::FactList list(facts(entries));
    const char* fields[kalvex::FactList::count];
    for (int k = 0; k < kalvex::FactList::count; ++k)
        fields[k] = list[k].key;
    mxArray* s = mxCreateStructMatrix(1, 1, kalvex::FactList::count, fields);
    for (const kalvex::Fact& f : list)
        mxSetField(s, 0, f.key, f.numeric ? double_scalar(f.number) : mxCreateString(f.text));
    return s;
}

// "kalvex 1.1.0", then the other facts one a line, "label:" in a column.
void print_facts()
{
    const EntryNames entries;
    const kalvex::FactList list(facts(entries));
    mexPrintf("kalvex %s\n", list[0].text);
    for (int k = 1; k < kalvex::FactList::count; ++k) {
        char label[32];
        std::snprintf(label, sizeof label, "%s:", list[k].label);
        mexPrintf("  %-17s%s\n", label, list[k].shown);
    }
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
        plhs[0] = mxCreateString(facts(EntryNames()).version);
        return;
    }
    if (!is_verbose(prhs[0]))
        kalvex::raise_error("kalvex:unknownOption", "The only option is 'verbose'. %s", usage);
    if (nlhs == 1)
        plhs[0] = facts_struct();
    else
        print_facts();
}
