// A threaded call from the destructor of a static object constructed before
// the first threaded call: it runs after the pool was torn down.
#include <cstdio>

#include "teardown_call.h"

namespace {

struct CallsWhenDestroyed {
    CallsWhenDestroyed() { kxteardown::reference(); }
    ~CallsWhenDestroyed()
    {
        kxteardown::check_threaded_call("static destructor");
        kxteardown::check_threaded_call("static destructor, again");
        std::printf("static destructor: exact\n");
    }
};

CallsWhenDestroyed calls_when_destroyed;

}  // namespace

int main()
{
    kxteardown::check_threaded_call("main");  // the pool starts here
    return kalvex::worker_thread_count() >= 1 ? 0 : 5;
}
