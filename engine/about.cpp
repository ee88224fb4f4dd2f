// The build facts of about.h.
#include "about.h"

#include <cstdio>

#include "version.h"
#include "walks.h"

// Two steps, because # does not expand its argument: with __GNUC__ as 12, KALVEX_STR gives "12",
// KALVEX_STR2 alone "__GNUC__".
#define KALVEX_STR2(x) #x
#define KALVEX_STR(x) KALVEX_STR2(x)

namespace kalvex {
namespace {

// Clang defines __GNUC__ too, so its test comes first.
const char* compiler_name()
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

// Keeps the pointers without copying, so the strings must outlive the list.
Fact text_fact(const char* key, const char* label, const char* value)
{
    return {key, label, value, value, false, 0};
}

}  // namespace

BuildFacts build_facts(const char* host_api, const char* entries, int max_threads)
{
    BuildFacts f;
    f.version = KALVEX_VERSION;
    f.host_api = host_api;
    f.compiler = compiler_name();
    f.vector_unit = default_lane_unit_name();
    f.power_function = "kx_pow (correctly rounded, portable)";
    f.max_threads = max_threads;
    f.entries = entries;
    return f;
}

// The max_threads entry takes only the addresses of threads_ and at_most_, which the body fills
// afterwards.
FactList::FactList(const BuildFacts& f)
    : facts_{text_fact("version", "version", f.version),
             text_fact("host_api", "host API", f.host_api),
             text_fact("compiler", "compiler", f.compiler),
             text_fact("vector_unit", "vector unit", f.vector_unit),
             text_fact("power_function", "power function", f.power_function),
             {"max_threads", "threads", threads_, at_most_, true, f.max_threads},
             text_fact("entries", "entries", f.entries)}
{
    std::snprintf(threads_, sizeof threads_, "%d", f.max_threads);
    // The longest 32-bit value, -2147483648, needs 8 + 11 characters and the terminator, 20 of the
    // 24 bytes; a limit of 8 reads "at most 8".
    std::snprintf(at_most_, sizeof at_most_, "at most %d", f.max_threads);
}

}  // namespace kalvex
