// Opt-in threads of a kernel call: the thread limit a caller asks for, the
// count a call uses, and the worker pool that runs the parallel parts.
//
// A call is single-threaded unless its caller passes a limit above 1 (the
// entry and kalvex-cli take it from KALVEX_THREADS or --threads). Threads
// change only where work runs: every observation's pair pass is evaluated
// alone and folded in storage order afterwards, and each table entry is
// formed by its own formula, so the doubles are those of one thread.
// Builds for Windows have no threads: every call runs on the caller's thread.
#ifndef KALVEX_THREADS_H
#define KALVEX_THREADS_H

#include <cstdint>

#if !defined(KALVEX_NO_THREADS) && !defined(_WIN32)
#define KALVEX_HAVE_THREADS 1
#else
#define KALVEX_HAVE_THREADS 0
#endif

namespace kalvex {

// The most threads a call uses, the caller's included; larger limits are
// cut to it.
enum : int { MAX_CALL_THREADS = 64 };

// CPUs the process may run on (its affinity mask), at least 1.
int available_cpu_count();

// Reads a thread limit: "n" (1 or more, decimal) or "auto" (the CPUs of the
// affinity mask), cut to MAX_CALL_THREADS. Returns 0 for anything else,
// leading or trailing blanks included.
int parse_thread_limit(const char* text);

// The limit KALVEX_THREADS asks for, read now: 1 when it is unset, empty or
// not a valid limit (a call then runs as it would without the variable).
// Always 1 in a build without threads.
int thread_limit_from_environment();

// How many threads a call of N observations uses under the given limit:
// 1 below the size where threads start to pay, then more as N grows (each
// thread gets at least a measured amount of pair work), never above limit.
int threads_for_call(int limit, std::int32_t N);

// Runs task(context, index) for index = 0 .. count-1, index 0 on the calling
// thread and the others on pool workers, and returns when all have finished.
// The pool starts its workers on first use and keeps them for later calls.
// Workers run in the calling thread's floating-point environment with every
// exception masked. Fewer indices run when workers cannot be started or the
// pool is busy with another call; a task therefore claims its work from
// shared counters instead of relying on its index. Returns the number of
// indices that ran (at least 1).
int run_on_threads(int count, void (*task)(void* context, int index), void* context);

// Stops and joins the pool's workers (they start again when needed).
void stop_worker_threads();

// Test hooks, set from the test's thread between calls.
struct ThreadTestHooks {
    bool skip_environment_copy = false;  // workers run in the default environment
    int failing_thread_starts = 0;       // so many worker starts fail from now on
    bool ignore_call_size = false;       // threads_for_call gives the limit whatever N
    bool caller_idle = false;            // with workers, the caller's thread does no work
    int pair_block = 0;                  // if > 0: observations a threaded walk folds at once
};
ThreadTestHooks& thread_test_hooks();

// Workers started and alive in the pool now.
int worker_thread_count();

}  // namespace kalvex

#endif
