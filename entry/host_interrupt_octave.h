// Octave's pending interrupt: its signal handling records a Ctrl-C in
// octave_interrupt_state (quit.h; > 0 pending, 0 none, < 0 being handled),
// which a module may read and clear.
//
// Octave 7 declares the flag as a plain sig_atomic_t, Octave 8 and later as
// std::atomic<int>, and some distributions patch that to
// std::atomic<sig_atomic_t>. The overloads below read and clear each form:
// an atomic with a relaxed load and store (the flag orders nothing else),
// the plain form through a volatile access, as a signal handler's flag must
// be read.
#ifndef KALVEX_HOST_INTERRUPT_OCTAVE_H
#define KALVEX_HOST_INTERRUPT_OCTAVE_H

#include <atomic>
#include <csignal>

#include "quit.h"

#include "kalvex.h"

namespace kalvex {
namespace octave_flag {

template <typename T>
inline long read(const std::atomic<T>& flag)
{
    return static_cast<long>(flag.load(std::memory_order_relaxed));
}

template <typename T>
inline long read(const volatile T& flag)
{
    return static_cast<long>(flag);
}

template <typename T>
inline void clear(std::atomic<T>& flag)
{
    flag.store(0, std::memory_order_relaxed);
}

template <typename T>
inline void clear(volatile T& flag)
{
    flag = 0;
}

}  // namespace octave_flag

// Called from the kernel's threads, so it only reads.
inline bool octave_stop_check(void*)
{
    return octave_flag::read(octave_interrupt_state) > 0;
}

inline StopCheck host_stop_check()
{
    return octave_stop_check;
}

inline void host_consume_interrupt()
{
    octave_flag::clear(octave_interrupt_state);
}

}  // namespace kalvex

#endif
