// The thread limit a caller asks for: the text of KALVEX_THREADS or of the
// driver's --threads, turned into the number the kernel's CallControl takes.
#ifndef KALVEX_THREADS_ENV_H
#define KALVEX_THREADS_ENV_H

namespace kalvex {

// CPUs the process may run on (its affinity mask), at least 1.
int available_cpu_count();

// Reads a thread limit: "n" (1 or more, decimal) or "auto" (the CPUs of the
// affinity mask), cut to the kernel's MAX_CALL_THREADS. Returns 0 for
// anything else, leading or trailing blanks included.
int parse_thread_limit(const char* text);

// The limit KALVEX_THREADS asks for, read now: 1 when it is unset, empty or
// not a valid limit (a call then runs as it would without the variable).
// Always 1 in a build without threads.
int thread_limit_from_environment();

}  // namespace kalvex

#endif
