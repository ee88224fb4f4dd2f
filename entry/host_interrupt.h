// The host's pending Ctrl-C, as the entries see it.
//
// Each host keeps a pending interrupt its own way, so each has a small shim,
// chosen here by the mex.h the entry is built against. Every shim gives:
//
//   kalvex::StopCheck host_stop_check()   the kernel's stop check for this
//                                         host, or null when the host offers
//                                         none (calls then run to the end)
//   void host_consume_interrupt()         makes a pending interrupt this
//                                         call's error: left pending, it
//                                         would also abort whatever the
//                                         caller does next
#ifndef KALVEX_HOST_INTERRUPT_H
#define KALVEX_HOST_INTERRUPT_H

#if defined(HAVE_OCTAVE) || defined(KALVEX_HOST_OCTAVE)
#include "host_interrupt_octave.h"
#elif defined(KALVEX_STANDIN_MEX_H) && !defined(_WIN32)
#include "host_interrupt_standin.h"
#else
#include "host_interrupt_none.h"
#endif

#endif
