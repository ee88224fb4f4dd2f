// Calls of the host entry through the stand-in host, as the floating-point
// environment and concurrency tests make them: ten real double inputs, the
// count given as the raw double a host user passes.
#ifndef KALVEX_ROBUST_CALLS_H
#define KALVEX_ROBUST_CALLS_H

#include <cfenv>
#include <cstddef>
#include <string>
#include <vector>

#include "count.h"
#include "kalvex.h"
#include "standin.h"
#include "test_util.h"

namespace kxrobust {

struct Call {
    double P1, P2, P3, P4, P5;
    double count;  // input 6 as the host passes it
    double P7;
    std::vector<double> A, B, C;
};

struct Result {
    bool ok = false;
    std::string id, message;
    kxtest::Outputs out{};  // all 25 outputs when ok
    int traps_after = 0;    // fegetexcept() right after the call
};

// One call of mexFunction asking for all four outputs. traps are enabled
// only for the call itself, so the caller's own checks never trap.
inline Result call_entry(const Call& c, int traps = 0)
{
    const double scalars[] = {c.P1, c.P2, c.P3, c.P4, c.P5, c.count, c.P7};
    std::vector<mxArray*> inputs;
    for (double v : scalars)
        inputs.push_back(standin::scalar(v));
    inputs.push_back(standin::column(c.A));
    inputs.push_back(standin::column(c.B));
    inputs.push_back(standin::column(c.C));
    const std::vector<const mxArray*> args(inputs.begin(), inputs.end());

    if (traps)
        feenableexcept(traps);
    standin::CallResult r = standin::call(4, args);
    const int traps_after = fegetexcept();
    if (traps)
        fedisableexcept(FE_ALL_EXCEPT);

    Result res;
    res.ok = r.ok;
    res.id = r.id;
    res.message = r.message;
    res.traps_after = traps_after;
    if (r.ok) {
        const int offset[] = {0, 1, 14, 21};
        const std::size_t len[] = {kalvex::OUT0_LEN, kalvex::OUT1_LEN, kalvex::OUT2_LEN, kalvex::OUT3_LEN};
        for (int k = 0; k < 4; ++k) {
            const double* p = mxGetPr(r.outputs[k]);
            for (std::size_t e = 0; e < len[k]; ++e)
                res.out[offset[k] + e] = p[e];
        }
    }
    standin::release(r);
    for (mxArray* a : inputs)
        mxDestroyArray(a);
    return res;
}

// The kernel run directly on the same values, with the count converted.
inline kxtest::Outputs run_kernel(const Call& c, std::int32_t N)
{
    const kxtest::Inputs in{c.P1, c.P2, c.P3, c.P4, c.P5, N, c.P7, c.A, c.B, c.C};
    return kxtest::run(in, kalvex::PairEvaluation::direct);
}

inline kxtest::Outputs run_kernel(const Call& c) { return run_kernel(c, kalvex::convert_count(c.count)); }

// Index of the first output that differs (NaN equals NaN), or -1.
inline int first_difference(const kxtest::Outputs& a, const kxtest::Outputs& b)
{
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!kxtest::same(a[k], b[k]))
            return static_cast<int>(k);
    return -1;
}

}  // namespace kxrobust

#endif
