// The Octave interrupt shim against each form in which Octave's quit.h has
// declared octave_interrupt_state (a stand-in quit.h per form, on this
// program's include path): the stop check sees a pending interrupt and
// nothing else, a kernel call polled by it stops, and consuming the
// interrupt clears it.
#include <cstdint>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "host_interrupt.h"
#include "kalvex.h"

// The flag itself, of the type the stand-in declares.
using Flag = std::remove_reference_t<decltype(octave_interrupt_state)>;
Flag octave_interrupt_state(0);

#if defined(KALVEX_FLAG_plain)
static_assert(std::is_same_v<Flag, sig_atomic_t>, "the plain form");
#elif defined(KALVEX_FLAG_atomic_int)
static_assert(std::is_same_v<Flag, std::atomic<int>>, "the std::atomic<int> form");
#elif defined(KALVEX_FLAG_atomic_sig_atomic)
static_assert(std::is_same_v<Flag, std::atomic<sig_atomic_t>>, "the std::atomic<sig_atomic_t> form");
#else
#error "which form of the flag is this program for?"
#endif

namespace {

void set_flag(int v) { octave_interrupt_state = v; }
long flag() { return static_cast<long>(octave_interrupt_state); }

TEST(OctaveInterruptFlag, ReadsAPendingInterruptAndClearsIt)
{
    const kalvex::StopCheck stop = kalvex::host_stop_check();
    ASSERT_NE(stop, nullptr);
    struct State {
        int flag;
        bool stops;
    };
    // > 0 pending, 0 none, < 0 being handled by Octave itself.
    for (const State s : {State{0, false}, State{1, true}, State{3, true}, State{-1, false}}) {
        set_flag(s.flag);
        EXPECT_EQ(stop(nullptr), s.stops) << "flag " << s.flag;
    }
    set_flag(1);
    kalvex::host_consume_interrupt();
    EXPECT_EQ(flag(), 0);
    EXPECT_FALSE(stop(nullptr));
}

TEST(OctaveInterruptFlag, APendingInterruptStopsAKernelCall)
{
    const std::int32_t N = 3000;
    const std::vector<double> A(N, 0.9), B(N, 1.1), C(N, 0.2);
    double o0[1], o1[13], o2[7], o3[4];
    kalvex::CallControl control;
    control.stop = kalvex::host_stop_check();
    set_flag(1);
    EXPECT_EQ(kalvex::run_moment_kernel(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A.data(), B.data(), C.data(), o0, o1, o2,
                                        o3, kalvex::PairEvaluation::fast, control),
              kalvex::KernelStatus::stopped);
    kalvex::host_consume_interrupt();
    EXPECT_EQ(kalvex::run_moment_kernel(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A.data(), B.data(), C.data(), o0, o1, o2,
                                        o3, kalvex::PairEvaluation::fast, control),
              kalvex::KernelStatus::complete);
}

}  // namespace
