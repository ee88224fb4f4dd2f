// Knobs that tests turn on threaded calls. They exist only in the test build
// of the pool (compiled with KALVEX_THREAD_KNOBS, see pool/CMakeLists.txt);
// in every shipped build thread_knobs() is a constant with each knob off, and
// the code it guards folds away.
#ifndef KALVEX_THREAD_KNOBS_H
#define KALVEX_THREAD_KNOBS_H

namespace kalvex {

struct ThreadKnobs {
    bool skip_control_copy = false;  // workers keep their own floating-point control
    int failing_thread_starts = 0;   // so many worker starts fail from now on
    bool ignore_call_size = false;   // threads_for_call gives the limit whatever N
    bool caller_idle = false;        // with workers, the caller's thread does no work
    int pair_block = 0;              // if > 0: observations a threaded walk folds at once
};

#if defined(KALVEX_THREAD_KNOBS)
// Set from the test's thread between calls.
ThreadKnobs& thread_knobs();
#else
constexpr ThreadKnobs thread_knobs()
{
    return ThreadKnobs();
}
#endif

}  // namespace kalvex

#endif
