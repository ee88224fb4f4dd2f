// The thread limit, the per-call thread count and the worker pool.
//
// Method: the pool keeps up to MAX_CALL_THREADS - 1 workers, started on the
// first threaded call (starting a thread costs tens of microseconds, more
// than a small call's whole parallel part) and kept asleep between calls.
// A parallel part is published as a region under the pool's lock; each
// worker that wakes while it is open claims one index while indices remain,
// runs the task in the caller's floating-point environment with exceptions
// masked, and reports back. The caller closes the region when its own task
// returns (no work is left to claim then) and waits only for the workers
// that joined, so a worker the system wakes late holds nothing up. One
// threaded call holds the pool at a time; a call that finds it busy runs on
// its own thread, with the same results.
// Special cases: a worker that cannot be started leaves its share to the
// others (tasks claim work from shared counters); without threads in the
// build every call runs its task once on the caller's thread.
// The pool belongs to a function-local static, which joins the workers when
// the process exits or the module is unloaded, so no worker outlives the
// code it runs. In the child of a fork (which has no workers) every call
// runs on its own thread.
#include "threads.h"

#include <algorithm>
#include <cfenv>
#include <cstdlib>
#include <cstring>

#if KALVEX_HAVE_THREADS
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>
#include <sched.h>
#endif

namespace kalvex {

namespace {

// Threads start to pay between N = 300 and 350 (below, a threaded call is
// up to 15 % slower than one thread; from 350 on, faster): the threshold
// keeps a margin above that. Each thread then gets at least PAIRS_PER_THREAD
// pairs. Measured with kalvex-threads-bench --crossover.
constexpr std::int32_t THREADS_MIN_N = 384;
constexpr std::int64_t PAIRS_PER_THREAD = 20000;

}  // namespace

ThreadTestHooks& thread_test_hooks()
{
    static ThreadTestHooks hooks;
    return hooks;
}

int available_cpu_count()
{
#if KALVEX_HAVE_THREADS && defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
#endif
#if KALVEX_HAVE_THREADS
    const unsigned n = std::thread::hardware_concurrency();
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

int threads_for_call(int limit, std::int32_t N)
{
    limit = std::max(1, std::min(limit, static_cast<int>(MAX_CALL_THREADS)));
    if (!KALVEX_HAVE_THREADS)
        return 1;
    if (thread_test_hooks().ignore_call_size)
        return limit;
    if (limit == 1 || N < THREADS_MIN_N)
        return 1;
    const std::int64_t pairs = static_cast<std::int64_t>(N) * (N - 1) / 2;
    const std::int64_t useful = std::max<std::int64_t>(2, pairs / PAIRS_PER_THREAD);
    return static_cast<int>(std::min<std::int64_t>(limit, useful));
}

#if KALVEX_HAVE_THREADS

namespace {

using Task = void (*)(void*, int);

// One parallel part of a call. Lives on the caller's stack; workers reach it
// only under the pool's lock or while they hold an index of it.
struct Region {
    Task task;
    void* context;
    std::fenv_t env;  // the caller's floating-point environment
    int count;        // indices to run; 0 is the caller's
    int claimed;      // indices handed out so far, the caller's included
    int finished;     // worker indices done
};

// Runs one index of r in the caller's environment with exceptions masked,
// and gives the worker its own environment back afterwards. (A worker
// inherits the environment of the thread that started it, which need not
// be the caller's.)
void run_index(Region* r, int index)
{
    std::fenv_t own;
    std::fegetenv(&own);
    std::fesetenv(thread_test_hooks().skip_environment_copy ? FE_DFL_ENV : &r->env);
    std::fenv_t held;
    std::feholdexcept(&held);
    r->task(r->context, index);
    std::fesetenv(&own);
}

// How long a worker that finished a part watches for the next one before
// it sleeps: the parts of one call follow each other within microseconds.
constexpr int SPIN_ROUNDS = 200;

class Pool {
public:
    ~Pool() { stop(); }

    int run(int count, Task task, void* context)
    {
        if (forked_child) {  // the workers stayed in the parent
            task(context, 0);
            return 1;
        }
        std::unique_lock<std::mutex> call(call_lock_, std::try_to_lock);
        if (!call.owns_lock()) {  // another call is threaded right now
            task(context, 0);
            return 1;
        }
        start_workers(count - 1);
        const int n = std::min(count, 1 + started_);
        if (n == 1) {
            task(context, 0);
            return 1;
        }
        Region r{task, context, {}, n, 1, 0};
        std::fegetenv(&r.env);
        {
            std::lock_guard<std::mutex> g(lock_);
            region_ = &r;
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        std::unique_lock<std::mutex> lk(lock_, std::defer_lock);
        if (thread_test_hooks().caller_idle) {  // every index on a worker
            lk.lock();
            done_.wait(lk, [&r] { return r.finished == r.count - 1; });
        } else {
            task(context, 0);
            lk.lock();
        }
        // The caller's task returns when no work is left to claim, so a
        // worker that has not woken yet would find nothing: close the region
        // to it and wait only for the workers inside.
        region_ = nullptr;
        done_.wait(lk, [&r] { return r.finished == r.claimed - 1; });
        return r.claimed;
    }

    void stop()
    {
        std::lock_guard<std::mutex> call(call_lock_);
        {
            std::lock_guard<std::mutex> g(lock_);
            quitting_ = true;
        }
        wake_.notify_all();
        for (int k = 0; k < started_; ++k) {
            workers_[k]->join();
            delete workers_[k];
            workers_[k] = nullptr;
        }
        started_ = 0;
        std::lock_guard<std::mutex> g(lock_);
        quitting_ = false;
    }

    int started()
    {
        if (forked_child)
            return 0;
        std::lock_guard<std::mutex> call(call_lock_);
        return started_;
    }

    // Set in the child of a fork: only the forking thread lives on there, and
    // the pool's locks may have been held by the others.
    static volatile bool forked_child;

private:
    // Starts workers until `want` run or one cannot be started. Called with
    // call_lock_ held and no region published.
    void start_workers(int want)
    {
        want = std::min(want, static_cast<int>(MAX_CALL_THREADS) - 1);
        ThreadTestHooks& hooks = thread_test_hooks();
        while (started_ < want) {
            if (hooks.failing_thread_starts > 0) {
                --hooks.failing_thread_starts;
                return;
            }
            const std::uint64_t now = generation_.load(std::memory_order_relaxed);
            try {
                workers_[started_] = new std::thread(&Pool::work, this, now);
            } catch (...) {  // no thread (resources) or no memory for it
                return;
            }
            ++started_;
        }
    }

    void work(std::uint64_t seen)
    {
        for (;;) {
            for (int k = 0; k < SPIN_ROUNDS; ++k) {
                if (generation_.load(std::memory_order_acquire) != seen)
                    break;
                std::this_thread::yield();
            }
            Region* r = nullptr;
            int index = 0;
            {
                std::unique_lock<std::mutex> lk(lock_);
                wake_.wait(lk, [this, seen] {
                    return quitting_ || generation_.load(std::memory_order_relaxed) != seen;
                });
                if (quitting_)
                    return;
                seen = generation_.load(std::memory_order_relaxed);
                r = region_;
                if (!r || r->claimed == r->count)
                    continue;
                index = r->claimed++;
            }
            run_index(r, index);
            std::lock_guard<std::mutex> g(lock_);
            if (++r->finished == r->claimed - 1)
                done_.notify_one();
        }
    }

    std::mutex call_lock_;  // one threaded call at a time; guards started_, workers_
    std::mutex lock_;       // guards region_, quitting_ and the region's counters
    std::condition_variable wake_, done_;
    std::atomic<std::uint64_t> generation_{0};
    Region* region_ = nullptr;
    bool quitting_ = false;
    int started_ = 0;
    std::thread* workers_[MAX_CALL_THREADS - 1] = {};
};

volatile bool Pool::forked_child = false;

void mark_forked_child()
{
    Pool::forked_child = true;
}

// Owns the pool. In a forked child the pool is left as it is: its locks and
// condition variables still count the parent's workers as waiters.
struct PoolOwner {
    Pool* pool = new (std::nothrow) Pool;
    PoolOwner() { pthread_atfork(nullptr, nullptr, mark_forked_child); }
    ~PoolOwner()
    {
        if (!Pool::forked_child)
            delete pool;
    }
};

// Null when there was no memory for the pool.
Pool* pool()
{
    static PoolOwner owner;
    return owner.pool;
}

}  // namespace

int run_on_threads(int count, void (*task)(void*, int), void* context)
{
    if (count <= 1) {
        task(context, 0);
        return 1;
    }
    Pool* p = pool();
    if (!p) {
        task(context, 0);
        return 1;
    }
    return p->run(std::min(count, static_cast<int>(MAX_CALL_THREADS)), task, context);
}

void stop_worker_threads()
{
    if (Pool* p = pool())
        if (!Pool::forked_child)
            p->stop();
}

int worker_thread_count()
{
    Pool* p = pool();
    return p ? p->started() : 0;
}

#else  // no threads in this build

int run_on_threads(int, void (*task)(void*, int), void* context)
{
    task(context, 0);
    return 1;
}

void stop_worker_threads() {}

int worker_thread_count()
{
    return 0;
}

#endif

}  // namespace kalvex
