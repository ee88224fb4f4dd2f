// Hosts that offer a module no way to see a pending Ctrl-C: MATLAB (its
// public MEX interface has none) and the Windows stand-in host. Calls run to
// the end.
#ifndef KALVEX_HOST_INTERRUPT_NONE_H
#define KALVEX_HOST_INTERRUPT_NONE_H

#include "kalvex.h"

namespace kalvex {

inline StopCheck host_stop_check()
{
    return nullptr;
}

inline void host_consume_interrupt() {}

}  // namespace kalvex

#endif
