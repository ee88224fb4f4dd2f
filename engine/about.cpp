// The build facts of about.h.
#include "about.h"

#include "threads.h"
#include "version.h"
#include "walks.h"

#define KALVEX_STR2(x) #x
#define KALVEX_STR(x) KALVEX_STR2(x)

namespace kalvex {

const char* version_string()
{
    return KALVEX_VERSION;
}

const char* compiler_string()
{
#if defined(__clang__)
    return "Clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " KALVEX_STR(__GNUC__) "." KALVEX_STR(__GNUC_MINOR__) "." KALVEX_STR(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
    return "MSVC " KALVEX_STR(_MSC_VER);
#else
    return "unknown C++ compiler";
#endif
}

const char* lane_unit_string()
{
    return default_lane_unit_name();
}

const char* power_function_string()
{
    return "kx_pow (correctly rounded, portable)";
}

int max_thread_count()
{
    return KALVEX_HAVE_THREADS ? static_cast<int>(MAX_CALL_THREADS) : 1;
}

}  // namespace kalvex
