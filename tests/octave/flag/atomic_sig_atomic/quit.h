// Test stand-in for a distribution's patched quit.h of Octave 8 and later:
// the flag as std::atomic<sig_atomic_t>.
#include <atomic>
#include <csignal>
extern std::atomic<sig_atomic_t> octave_interrupt_state;
