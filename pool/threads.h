// Opt-in threads of a kernel call: the thread count a call uses and the
// worker pool that runs the parallel parts.
//
// A call is single-threaded unless its caller passes a limit above 1 (the
// entries and kalvex-cli read it from KALVEX_THREADS or --threads, see
// args/threads_env.h). Threads change only where work runs: every
// observation's pair pass is evaluated alone and folded in storage order
// afterwards, and each table entry is formed by its own formula, so the
// doubles are those of one thread.
// Builds for Windows have no threads: every call runs on the caller's thread.
#ifndef KALVEX_THREADS_H
#define KALVEX_THREADS_H

#include <atomic>
#include <cstddef>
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

// How many threads a call of N observations uses under the given limit:
// 1 below the size where threads start to pay in wall time without costing
// much more CPU time, then more as N grows (each thread gets at least a
// measured amount of pair work), never above limit.
int threads_for_call(int limit, std::int32_t N);

// Runs task(context, index) for index = 0 .. count-1, index 0 on the calling
// thread and the others on pool workers, and returns when all have finished.
// The pool starts its workers on first use; after a part they spin a short
// while (a sixteenth of the part, at most 50 microseconds) for the next one,
// then sleep. Workers run under the calling thread's floating-point control
// state (rounding, precision, flush-to-zero) with every exception masked.
// Fewer indices run when workers cannot be started, the pool is busy with
// another call, or the pool is gone (a call during or after the process's
// exit); a task therefore claims its work from shared counters instead of
// relying on its index. Returns the number of indices that ran (at least 1).
// Allocate what the task needs before calling: the workers start here.
int run_on_threads(int count, void (*task)(void* context, int index), void* context);

// For the threads of one part that wait for each other's work: returns the
// value of word once it differs from `value`, spinning a short while and
// then asleep; wake_word wakes every thread asleep on word, and is called
// after the change it waits for. Without threads in the build it only
// spins (nothing waits there).
std::uint32_t wait_for_change(std::atomic<std::uint32_t>& word, std::uint32_t value);
void wake_word(std::atomic<std::uint32_t>& word);

// Scratch memory for a threaded call's shared buffers: one released buffer
// of up to KEPT_CALL_BUFFER bytes is kept for the next call, so that calls
// of a few thousand observations do not fault in fresh pages each time.
// Null when there is no memory (the call then runs on one thread). Safe to
// call from any thread; a call after the pool's teardown gets fresh memory.
enum : unsigned { KEPT_CALL_BUFFER = 1u << 20 };
void* acquire_call_buffer(std::size_t bytes);
void release_call_buffer(void* buffer);

#if defined(KALVEX_THREAD_KNOBS)
// For the tests, in the pool's test build only: stops and joins the pool's
// workers (they start again when needed) and frees the kept call buffer;
// and the workers started and alive in the pool now.
void stop_worker_threads();
int worker_thread_count();
#endif

}  // namespace kalvex

#endif
