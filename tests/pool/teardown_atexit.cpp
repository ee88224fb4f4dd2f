// A threaded call from an atexit handler registered before the first
// threaded call: the handler runs after the pool was torn down.
#include <cstdio>
#include <cstdlib>

#include "teardown_call.h"

namespace {

void late_call()
{
    kxteardown::check_threaded_call("atexit handler");
    if (kalvex::worker_thread_count() != 0) {
        std::fprintf(stderr, "atexit handler: workers after teardown\n");
        _exit(4);
    }
    std::printf("atexit handler: exact\n");
}

}  // namespace

int main()
{
    kxteardown::reference();
    std::atexit(late_call);
    kxteardown::check_threaded_call("main");  // the pool starts here
    if (kalvex::worker_thread_count() < 1) {
        std::fprintf(stderr, "main: no worker started\n");
        return 5;
    }
    return 0;
}
