// run_moment_kernel_batch: many calls, each evaluated as run_moment_kernel
// evaluates it alone.
#include "kalvex.h"

namespace kalvex {

// Calls run one after another, so control.max_threads spreads work within a call, not across
// calls; K <= 0 writes nothing and returns complete.
KernelStatus run_moment_kernel_batch(const MomentCall* calls, std::int64_t K,
                                     double* out0, double* out1, double* out2, double* out3,
                                     const CallControl& control)
{
    for (std::int64_t k = 0; k < K; ++k) {
        const MomentCall& c = calls[k];
        // For k = 2 the outputs start at out0 + 2, out1 + 26, out2 + 14 and out3 + 8.
        const KernelStatus st = run_moment_kernel(
            c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7, c.A, c.B, c.C,
            out0 + k * OUT0_LEN, out1 + k * OUT1_LEN, out2 + k * OUT2_LEN, out3 + k * OUT3_LEN,
            PairEvaluation::fast, control);
        if (st == KernelStatus::stopped)
            return st;
    }
    return KernelStatus::complete;
}

}  // namespace kalvex
