// Test stand-in for Octave 7's quit.h: the pending-interrupt flag as a
// plain sig_atomic_t.
#include <csignal>
extern sig_atomic_t octave_interrupt_state;
