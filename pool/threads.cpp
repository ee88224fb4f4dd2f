// The per-call thread count and the worker pool.
//
// Method: the pool keeps up to MAX_CALL_THREADS - 1 workers, started on the
// first threaded call (starting a thread costs tens of microseconds, more
// than a small call's whole parallel part). After a part a worker spins for
// a sixteenth of the part's length (at most 50 microseconds), then sleeps
// in the kernel until the next. A parallel part is published as one ticket
// word (indices to run, next index, closed); the caller wakes as many
// sleeping workers as the part has indices (none when all spin), each
// worker that sees it claims one index while any remain, runs the task
// under the caller's floating-point control with exceptions masked, and
// counts itself done. The caller closes the ticket when its own task
// returns (no work is left to claim then) and waits (spinning as long,
// then asleep) only until the workers that joined are done, so a worker
// the system wakes late holds nothing up. Everything a worker touches
// lives in the pool, never on a caller's stack. One threaded call holds the
// pool at a time; a call that finds it busy runs on its own thread, with the
// same results.
// Lifetime: the pool is built in static storage on first use and torn down
// by a function-local static's destructor (at exit, or when the module is
// unloaded), which first waits for a call in progress; so no worker outlives
// the code it runs. The gate and the state word are never destroyed: a call
// made after the teardown (an atexit handler registered earlier, a static
// destructor, a thread still running when main returns) sees the pool gone
// and runs on its own thread. In the child of a fork (which has no workers)
// every call runs on its own thread.
// Special cases: a worker that cannot be started leaves its share to the
// others (tasks claim work from shared counters); without threads in the
// build every call runs its task once on the caller's thread.
#include "threads.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "thread_knobs.h"

#if KALVEX_HAVE_THREADS
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "fp_control.h"
#endif

namespace kalvex {

namespace {

// Measured with kalvex-threads-bench --crossover, wall and CPU time: each
// worker of a call costs some tens of microseconds of CPU (waking it for
// the call's parts, bringing the tables into its cache) beyond its share of
// the work. Below N = 1024, two threads are barely faster than one on a busy
// machine and cost well over 1.3 times its CPU time; from there on each
// thread gets at least PAIRS_PER_THREAD pairs, which keeps a threaded call
// within 1.3 times the CPU time of one thread.
constexpr std::int32_t THREADS_MIN_N = 1024;
constexpr std::int64_t PAIRS_PER_THREAD = 250000;

}  // namespace

#if defined(KALVEX_THREAD_KNOBS)
ThreadKnobs& thread_knobs()
{
    static ThreadKnobs knobs;
    return knobs;
}
#endif

int threads_for_call(int limit, std::int32_t N)
{
    limit = std::max(1, std::min(limit, static_cast<int>(MAX_CALL_THREADS)));
    if (!KALVEX_HAVE_THREADS)
        return 1;
    if (thread_knobs().ignore_call_size)
        return limit;
    if (limit == 1 || N < THREADS_MIN_N)
        return 1;
    const std::int64_t pairs = static_cast<std::int64_t>(N) * (N - 1) / 2;
    const std::int64_t useful = std::max<std::int64_t>(2, pairs / PAIRS_PER_THREAD);
    return static_cast<int>(std::min<std::int64_t>(limit, useful));
}

namespace {

// A call buffer: its capacity, then the caller's bytes.
struct alignas(std::max_align_t) BufferHead {
    std::size_t capacity;
};

// The buffer kept for the next call (constant-initialized, never destroyed:
// usable during and after exit), and whether keeping is over.
std::atomic<BufferHead*> kept_buffer{nullptr};
std::atomic<bool> keeping_over{false};

void free_buffer(BufferHead* h)
{
    ::operator delete(static_cast<void*>(h));
}

}  // namespace

void* acquire_call_buffer(std::size_t bytes)
{
    BufferHead* h = kept_buffer.exchange(nullptr, std::memory_order_acquire);
    if (h && h->capacity >= bytes)
        return h + 1;
    if (h)
        free_buffer(h);
    if (bytes > SIZE_MAX - sizeof(BufferHead))
        return nullptr;
    void* p = nullptr;
    try {
        p = ::operator new(sizeof(BufferHead) + bytes, std::nothrow);
    } catch (...) {  // a new-handler may still throw
        p = nullptr;
    }
    if (!p)
        return nullptr;
    h = static_cast<BufferHead*>(p);
    h->capacity = bytes;
    return h + 1;
}

void release_call_buffer(void* buffer)
{
    if (!buffer)
        return;
    BufferHead* h = static_cast<BufferHead*>(buffer) - 1;
    if (h->capacity <= KEPT_CALL_BUFFER && !keeping_over.load(std::memory_order_acquire)) {
        h = kept_buffer.exchange(h, std::memory_order_acq_rel);
        // Teardown may have emptied the slot between the two steps.
        if (keeping_over.load(std::memory_order_acquire)) {
            free_buffer(h);
            h = kept_buffer.exchange(nullptr, std::memory_order_acq_rel);
        }
    }
    if (h)
        free_buffer(h);
}

#if KALVEX_HAVE_THREADS

namespace {

using Task = void (*)(void*, int);

// One step of a spinning wait: tells the processor that this thread waits.
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

using Clock = std::chrono::steady_clock;

// How long a thread of the pool spins, between parts or waiting for the
// end of one, before it sleeps: a share of the last part's length (so that
// the spin costs at most that share of a call's CPU time when no part
// follows), at most SPIN_LONGEST. Calls made one after the other (a loop,
// an optimizer) then find their workers awake: the caller wakes nobody,
// so no woken worker takes the caller's core, and no worker starts late
// behind another process on a busy machine. A thread waiting inside a part
// for the others' work (wait_for_change) spins up to SPIN_LONGEST, about a
// threaded fill of the tables.
constexpr int SPIN_SHARE = 16;  // a sixteenth of the part
constexpr Clock::duration SPIN_LONGEST = std::chrono::microseconds(50);

// Spins while word holds value until `end`; true when it changed.
bool spin_while(const std::atomic<std::uint32_t>& word, std::uint32_t value, Clock::time_point end)
{
    for (;;) {
        for (int k = 0; k < 32; ++k) {
            if (word.load(std::memory_order_acquire) != value)
                return true;
            relax();
        }
        if (Clock::now() >= end)
            return false;
    }
}

// Sleeping on a 32-bit word until it changes, and waking its sleepers: the
// futex on Linux; elsewhere one lock and condition variable for every word.
#if defined(__linux__)
void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "futex word");
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value,
            nullptr, nullptr, 0);
}

void wake(std::atomic<std::uint32_t>& word, int count)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count,
            nullptr, nullptr, 0);
}
#else
std::mutex sleep_lock;
std::condition_variable sleepers;

void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
    std::unique_lock<std::mutex> lk(sleep_lock);
    sleepers.wait(lk, [&] { return word.load() != value; });
}

void wake(std::atomic<std::uint32_t>&, int)
{
    std::lock_guard<std::mutex> g(sleep_lock);
    sleepers.notify_all();
}
#endif

}  // namespace

std::uint32_t wait_for_change(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
    spin_while(word, value, Clock::now() + SPIN_LONGEST);
    for (;;) {
        const std::uint32_t v = word.load(std::memory_order_acquire);
        if (v != value)
            return v;
        sleep_while(word, value);
    }
}

void wake_word(std::atomic<std::uint32_t>& word)
{
    wake(word, INT_MAX);
}

namespace {

// The ticket of the current part: bits 0-7 the next index to hand out,
// 8-15 the indices the part has, bit 16 set once the caller closed it.
constexpr std::uint64_t TICKET_NEXT = 0xff;
constexpr int TICKET_COUNT_SHIFT = 8;
constexpr std::uint64_t TICKET_CLOSED = 1u << 16;
static_assert(MAX_CALL_THREADS < 256, "a ticket counts indices in 8 bits");

// No count of finished workers is awaited yet.
constexpr std::uint32_t NO_TARGET = UINT32_MAX;

// Workers need little stack (the walk's buffers are on the heap): a small
// one leaves the process's address space to the call's memory. Sanitizer
// builds keep the default, their instrumentation needs more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t WORKER_STACK = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr std::size_t WORKER_STACK = 0;
#else
constexpr std::size_t WORKER_STACK = 1u << 20;
#endif
#else
constexpr std::size_t WORKER_STACK = 1u << 20;
#endif

class Pool {
public:
    ~Pool() { stop(); }

    // Called with the gate held.
    int run(int count, Task task, void* context)
    {
        start_workers(count - 1);
        const int n = std::min(count, 1 + started_);
        if (n == 1) {
            task(context, 0);
            return 1;
        }
        const Clock::time_point start = Clock::now();
        // Read by a worker only after it claimed an index of this part, and
        // rewritten only after every such worker is done.
        task_ = task;
        context_ = context;
        control_ = fp_control_now();
        const bool caller_works = !thread_knobs().caller_idle;
        finished_.store(0, std::memory_order_relaxed);
        target_.store(caller_works ? NO_TARGET : static_cast<std::uint32_t>(n),
                      std::memory_order_relaxed);
        ticket_.store((static_cast<std::uint64_t>(n) << TICKET_COUNT_SHIFT) | (caller_works ? 1 : 0),
                      std::memory_order_release);
        wake_seq_.fetch_add(1, std::memory_order_seq_cst);
        if (sleeping_.load(std::memory_order_seq_cst) > 0)
            wake(wake_seq_, caller_works ? n - 1 : n);
        std::uint32_t target = static_cast<std::uint32_t>(n);
        if (caller_works) {
            task(context, 0);
            // No work is left to claim now: close the part to workers that
            // have not joined, and wait only for those inside.
            const std::uint64_t t = ticket_.fetch_or(TICKET_CLOSED, std::memory_order_acq_rel);
            target = static_cast<std::uint32_t>(t & TICKET_NEXT) - 1;
            target_.store(target, std::memory_order_seq_cst);
        }
        const Clock::time_point spin_end = Clock::now() + spin_length();
        for (;;) {
            const std::uint32_t f = finished_.load(std::memory_order_seq_cst);
            if (f == target)
                break;
            if (!spin_while(finished_, f, spin_end))
                sleep_while(finished_, f);
        }
        part_length_.store((Clock::now() - start).count(), std::memory_order_relaxed);
        return caller_works ? static_cast<int>(target) + 1 : n;
    }

    // Called with the gate held (or from the destructor).
    void stop()
    {
        quitting_.store(true, std::memory_order_release);
        wake_seq_.fetch_add(1, std::memory_order_release);
        wake(wake_seq_, INT_MAX);
        for (int k = 0; k < started_; ++k)
            pthread_join(workers_[k], nullptr);
        started_ = 0;
        quitting_.store(false, std::memory_order_relaxed);
    }

    int started() const { return started_; }

private:
    // Starts workers until `want` run or one cannot be started. Workers
    // block every signal: the host's handlers run on its own threads.
    void start_workers(int want)
    {
        want = std::min(want, static_cast<int>(MAX_CALL_THREADS) - 1);
        if (started_ >= want)
            return;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0)
            return;
        if (WORKER_STACK)
            pthread_attr_setstacksize(&attr, WORKER_STACK);
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        while (started_ < want) {
#if defined(KALVEX_THREAD_KNOBS)
            if (thread_knobs().failing_thread_starts > 0) {
                --thread_knobs().failing_thread_starts;
                break;
            }
#endif
            if (pthread_create(&workers_[started_], &attr, &Pool::work_main, this) != 0)
                break;  // no thread (resources, address space): fewer workers
            ++started_;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        pthread_attr_destroy(&attr);
    }

    // How long to spin before sleeping, from the last part's length.
    Clock::duration spin_length() const
    {
        const Clock::duration d(part_length_.load(std::memory_order_relaxed) / SPIN_SHARE);
        return d < SPIN_LONGEST ? d : SPIN_LONGEST;
    }

    static void* work_main(void* self)
    {
        static_cast<Pool*>(self)->work();
        return nullptr;
    }

    // Claims the next index of the open part; false when there is none.
    bool claim(int& index)
    {
        std::uint64_t t = ticket_.load(std::memory_order_acquire);
        for (;;) {
            const std::uint64_t next = t & TICKET_NEXT;
            if ((t & TICKET_CLOSED) || next >= ((t >> TICKET_COUNT_SHIFT) & 0xff))
                return false;
            if (ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
                index = static_cast<int>(next);
                return true;
            }
        }
    }

    // Runs one index under the caller's control, every exception masked,
    // and gives the worker its own control back afterwards.
    void run_index(int index)
    {
        const FpControl own = fp_control_now();
        if (!thread_knobs().skip_control_copy)
            fp_control_set_masked(control_);
        task_(context_, index);
        fp_control_set(own);
    }

    void work()
    {
        // A worker inherits the control of the thread that started it, which
        // need not be the next caller's: it starts from the default.
        fp_control_set(fp_control_default());
        for (;;) {
            const std::uint32_t seen = wake_seq_.load(std::memory_order_acquire);
            if (quitting_.load(std::memory_order_acquire))
                return;
            int index = 0;
            if (claim(index)) {
                run_index(index);
                const std::uint32_t f = finished_.fetch_add(1, std::memory_order_seq_cst) + 1;
                if (f == target_.load(std::memory_order_seq_cst))
                    wake(finished_, 1);
                continue;
            }
            // A next part that comes soon finds this worker awake.
            if (spin_while(wake_seq_, seen, Clock::now() + spin_length()))
                continue;
            sleeping_.fetch_add(1, std::memory_order_seq_cst);
            sleep_while(wake_seq_, seen);
            sleeping_.fetch_sub(1, std::memory_order_seq_cst);
        }
    }

    Task task_ = nullptr;
    void* context_ = nullptr;
    FpControl control_{};
    std::atomic<std::uint64_t> ticket_{TICKET_CLOSED};
    std::atomic<std::uint32_t> wake_seq_{0};  // bumped for each part and to quit
    std::atomic<std::uint32_t> finished_{0};  // worker indices done in this part
    std::atomic<std::uint32_t> target_{NO_TARGET};  // finished_ the caller waits for
    std::atomic<bool> quitting_{false};
    std::atomic<int> sleeping_{0};  // workers asleep on wake_seq_
    std::atomic<Clock::rep> part_length_{0};  // of the last part, in Clock ticks
    int started_ = 0;
    pthread_t workers_[MAX_CALL_THREADS - 1] = {};
};

// The gate admits one threaded call, or the teardown, at a time. It and the
// state word are constant-initialized and never destroyed, so they can be
// asked during and after the process's exit.
pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
enum PoolState : int { POOL_NONE, POOL_LIVE, POOL_GONE };
PoolState pool_state = POOL_NONE;  // under the gate
alignas(Pool) unsigned char pool_storage[sizeof(Pool)];
Pool* live_pool = nullptr;  // under the gate

// Set in the child of a fork: only the forking thread lives on there, and
// the gate may have been held by another thread.
volatile bool forked_child = false;

void mark_forked_child()
{
    forked_child = true;
}

// Tears the pool down when the process exits or the module is unloaded,
// after the call in progress (if any) has finished. In a forked child the
// pool is left as it is: its workers stayed in the parent.
struct PoolOwner {
    PoolOwner() { pthread_atfork(nullptr, nullptr, mark_forked_child); }
    ~PoolOwner()
    {
        keeping_over.store(true, std::memory_order_release);
        if (BufferHead* h = kept_buffer.exchange(nullptr, std::memory_order_acq_rel))
            free_buffer(h);
        if (forked_child)
            return;
        pthread_mutex_lock(&gate);
        pool_state = POOL_GONE;
        if (live_pool) {
            live_pool->~Pool();
            live_pool = nullptr;
        }
        pthread_mutex_unlock(&gate);
    }
};

// The pool, built on first use; null when it is gone. Called with the gate
// held.
Pool* pool_under_gate()
{
    if (pool_state == POOL_NONE) {
        static PoolOwner owner;  // registered for teardown now, after the pool's users so far
        live_pool = new (pool_storage) Pool;
        pool_state = POOL_LIVE;
    }
    return pool_state == POOL_LIVE ? live_pool : nullptr;
}

}  // namespace

int run_on_threads(int count, void (*task)(void*, int), void* context)
{
    if (count <= 1 || forked_child) {
        task(context, 0);
        return 1;
    }
    // Busy with another call, or in teardown: this call runs alone.
    if (pthread_mutex_trylock(&gate) != 0) {
        task(context, 0);
        return 1;
    }
    Pool* p = pool_under_gate();
    int ran = 1;
    if (p)
        ran = p->run(std::min(count, static_cast<int>(MAX_CALL_THREADS)), task, context);
    else
        task(context, 0);
    pthread_mutex_unlock(&gate);
    return ran;
}

#if defined(KALVEX_THREAD_KNOBS)
void stop_worker_threads()
{
    if (BufferHead* h = kept_buffer.exchange(nullptr, std::memory_order_acq_rel))
        free_buffer(h);
    if (forked_child)
        return;
    pthread_mutex_lock(&gate);
    if (pool_state == POOL_LIVE)
        live_pool->stop();
    pthread_mutex_unlock(&gate);
}

int worker_thread_count()
{
    if (forked_child)
        return 0;
    pthread_mutex_lock(&gate);
    const int n = pool_state == POOL_LIVE ? live_pool->started() : 0;
    pthread_mutex_unlock(&gate);
    return n;
}
#endif

#else  // no threads in this build

int run_on_threads(int, void (*task)(void*, int), void* context)
{
    task(context, 0);
    return 1;
}

std::uint32_t wait_for_change(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
    std::uint32_t v = word.load(std::memory_order_acquire);
    while (v == value)
        v = word.load(std::memory_order_acquire);
    return v;
}

void wake_word(std::atomic<std::uint32_t>&) {}

#if defined(KALVEX_THREAD_KNOBS)
void stop_worker_threads() {}

int worker_thread_count()
{
    return 0;
}
#endif

#endif

}  // namespace kalvex
