// Test stand-in for the quit.h of Octave 8 and later: the flag as
// std::atomic<int>.
#include <atomic>
extern std::atomic<int> octave_interrupt_state;
