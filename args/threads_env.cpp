// Thread limits from text. Only the number reaches the kernel.
#include "threads_env.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "threads.h"  // MAX_CALL_THREADS, KALVEX_HAVE_THREADS (constants only)

#if KALVEX_HAVE_THREADS
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace kalvex {

int available_cpu_count()
{
#if KALVEX_HAVE_THREADS && defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // On failure, for example when the system's CPU mask is wider than cpu_set_t, control falls
    // through to the hardware count below.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
#endif
#if KALVEX_HAVE_THREADS
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return n > 0 ? static_cast<int>(n) : 1;
#else
    return 1;
#endif
}

int parse_thread_limit(const char* text)
{
    if (!text || !*text)
        return 0;
    if (std::strcmp(text, "auto") == 0)
        return std::min(available_cpu_count(), static_cast<int>(MAX_CALL_THREADS));
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        // Cutting inside the loop keeps value at or below the maximum, so a long digit string
        // cannot overflow. The scan still goes to the end: a long number followed by a letter
        // gives 0, not the maximum.
        value = std::min<long>(value * 10 + (*p - '0'), MAX_CALL_THREADS);
    }
    return static_cast<int>(value);  // 0 for "0", "00", ...
}

int thread_limit_from_environment()
{
#if KALVEX_HAVE_THREADS
    const int n = parse_thread_limit(std::getenv("KALVEX_THREADS"));
    return n > 0 ? n : 1;
#else
    return 1;
#endif
}

}  // namespace kalvex
