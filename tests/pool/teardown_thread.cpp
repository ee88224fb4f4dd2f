// A thread still making threaded calls when main returns: its calls during
// the pool's teardown and after it must run (on its own thread) with the
// same bits. A handler registered before the first threaded call runs after
// the teardown and lets the process end only once the thread has finished
// some calls there.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sched.h>
#include <unistd.h>

#include "teardown_call.h"

namespace {

std::atomic<bool> torn_down{false};
std::atomic<int> calls_after{0};

void caller()
{
    for (;;) {
        const bool after = torn_down.load();
        kxteardown::check_threaded_call(after ? "thread, after teardown" : "thread");
        if (after)
            calls_after.fetch_add(1);
        // A moment asleep between calls: under valgrind, whose threads take
        // turns by one lock, a thread that never sleeps can keep an exiting
        // worker from finishing, and the pool's teardown waits for it.
        usleep(100);
    }
}

void wait_for_late_calls()
{
    torn_down.store(true);
    while (calls_after.load() < 3)
        sched_yield();
    std::printf("thread: %d exact calls after teardown\n", calls_after.load());
    std::fflush(stdout);
}

}  // namespace

int main()
{
    kxteardown::reference();
    std::atexit(wait_for_late_calls);
    kxteardown::check_threaded_call("main");  // the pool starts here
    std::thread(caller).detach();
    kxteardown::check_threaded_call("main, beside the thread");
    return 0;
}
