// What this build of kalvex is: the facts that `kalvex-cli --version` and the
// kalvex_version entry report. The host API is not here: only the entry
// knows which host it was built for.
#ifndef KALVEX_ABOUT_H
#define KALVEX_ABOUT_H

namespace kalvex {

// The version string, e.g. "1.1.0".
const char* version_string();

// The compiler that built the kernel, e.g. "GCC 12.2.0".
const char* compiler_string();

// The pair-pass unit the fast walk runs on this processor, e.g. "avx2".
const char* lane_unit_string();

// The power function of the kernel, in a few words.
const char* power_function_string();

// The largest number of threads a call may use; 1 when the build has none.
int max_thread_count();

}  // namespace kalvex

#endif
