// How every entry calls the kernel: the caller's floating-point environment
// held around the module's own arithmetic, the call's control (its thread
// limit and a stop check), and the kernel's runs with what their status
// means to an entry. Used by the host modules and the Python module alike,
// so it knows no host: the stop check comes in as a parameter, and whatever
// may leave by the host's error function stays in the entry, after the
// caller's environment is back.
#ifndef KALVEX_ENTRY_CALL_H
#define KALVEX_ENTRY_CALL_H

#include <cstdint>

#include "fp_hold.h"
#include "jacobian.h"
#include "kalvex.h"
#include "split.h"
#include "threads_env.h"

namespace kalvex {

// Returns f() run with the caller's environment held (fp_hold.h): every
// exception masked, so that a caller with traps enabled cannot lose its
// process, and flush-to-zero off. The environment is given back exactly as
// it was when f returns or throws; flags raised in f are dropped. f must not
// leave by a longjmp (a host's error function), which would skip that.
template <class F>
auto with_fp_held(F&& f) -> decltype(f())
{
    struct Hold {
        FpHeld caller_env;
        Hold() { fp_hold(caller_env); }
        ~Hold() { fp_restore(caller_env); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    } hold;
    return f();
}

// A call that may use max_threads threads and is stopped when stop (given
// stop_context) says so; a null stop never stops it.
inline CallControl call_control(int max_threads, StopCheck stop, void* stop_context = nullptr)
{
    CallControl control;
    control.max_threads = max_threads;
    control.stop = stop;
    control.stop_context = stop_context;
    return control;
}

// A host module's call: the thread limit KALVEX_THREADS asks for, read
// again at every call, and the host's stop check.
inline CallControl host_call_control(StopCheck stop)
{
    return call_control(thread_limit_from_environment(), stop);
}

// Where a call's outputs go: one call's, or K of each for a batch (call k at
// out0[k], out1[13k], out2[7k] and out3[4k]).
struct CallOutputs {
    double* out0;
    double* out1;
    double* out2;
    double* out3;
};

// The kernel's runs, each under the hold. True when the call completed;
// false when its stop check stopped it, the outputs then unspecified.
inline bool call_kernel(const MomentCall& c, const CallOutputs& out, PairEvaluation how,
                        const CallControl& control)
{
    return with_fp_held([&] {
               return run_moment_kernel(c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7, c.A, c.B, c.C, out.out0,
                                        out.out1, out.out2, out.out3, how, control);
           }) == KernelStatus::complete;
}

inline bool call_kernel_batch(const MomentCall* calls, std::int64_t K, const CallOutputs& out,
                              const CallControl& control)
{
    return with_fp_held([&] {
               return run_moment_kernel_batch(calls, K, out.out0, out.out1, out.out2, out.out3, control);
           }) == KernelStatus::complete;
}

inline bool call_kernel_batch(const MomentRows& rows, std::int64_t K, const CallOutputs& out,
                              const CallControl& control)
{
    return with_fp_held([&] {
               return run_moment_kernel_batch(rows, K, out.out0, out.out1, out.out2, out.out3, control);
           }) == KernelStatus::complete;
}

// The pieces of a split call (split.h).
inline bool call_pair_sums_range(double P1, double P2, double P3, double P4, std::int32_t N, const double* A,
                                 const double* B, std::int32_t i0, std::int32_t i1, PairSums* out,
                                 const CallControl& control)
{
    return with_fp_held([&] {
               return pair_sums_range(P1, P2, P3, P4, N, A, B, i0, i1, out, control);
           }) == KernelStatus::complete;
}

inline bool call_kernel_with_pairs(const MomentCall& c, const PairSums* pairs, const CallOutputs& out,
                                   const CallControl& control)
{
    return with_fp_held([&] {
               return run_moment_kernel_with_pairs(c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7, c.A, c.B, c.C,
                                                   pairs, out.out0, out.out1, out.out2, out.out3, control);
           }) == KernelStatus::complete;
}

// The same runs with partials (jacobian.h): d holds a call's partials, or
// K calls' for a batch.
inline bool call_jacobian(const MomentCall& c, const CallOutputs& out, const JacobianOutputs& d,
                          PairEvaluation how, const CallControl& control)
{
    return with_fp_held([&] {
               return run_moment_jacobian(c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7, c.A, c.B, c.C,
                                          out.out0, out.out1, out.out2, out.out3, d, how, control);
           }) == KernelStatus::complete;
}

inline bool call_jacobian_batch(const MomentCall* calls, std::int64_t K, const CallOutputs& out,
                                const JacobianOutputs& d, const CallControl& control)
{
    return with_fp_held([&] {
               return run_moment_jacobian_batch(calls, K, out.out0, out.out1, out.out2, out.out3, d,
                                                control);
           }) == KernelStatus::complete;
}

inline bool call_jacobian_batch(const MomentRows& rows, std::int64_t K, const CallOutputs& out,
                                const JacobianOutputs& d, const CallControl& control)
{
    return with_fp_held([&] {
               return run_moment_jacobian_batch(rows, K, out.out0, out.out1, out.out2, out.out3, d,
                                                control);
           }) == KernelStatus::complete;
}

inline bool call_jacobian_with_pairs(const MomentCall& c, const PairJacobian* pairs,
                                     const CallOutputs& out, const JacobianOutputs& d,
                                     const CallControl& control)
{
    return with_fp_held([&] {
               return run_moment_jacobian_with_pairs(c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7, c.A,
                                                     c.B, c.C, pairs, out.out0, out.out1, out.out2,
                                                     out.out3, d, control);
           }) == KernelStatus::complete;
}

}  // namespace kalvex

#endif
