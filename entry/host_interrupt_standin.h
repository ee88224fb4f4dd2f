// The stand-in host's pending interrupt (a test's stand-in for Ctrl-C),
// offered by functions of its own that any thread may call.
#ifndef KALVEX_HOST_INTERRUPT_STANDIN_H
#define KALVEX_HOST_INTERRUPT_STANDIN_H

#include "mex.h"

#include "kalvex.h"

namespace kalvex {

inline bool standin_stop_check(void*)
{
    return standin_interrupt_pending() != 0;
}

inline StopCheck host_stop_check()
{
    return standin_stop_check;
}

inline void host_consume_interrupt()
{
    standin_consume_interrupt();
}

}  // namespace kalvex

#endif
