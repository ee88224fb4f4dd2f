// Differential fuzz target: the fast and the direct evaluation of the kernel
// on fuzzer-chosen parameters and data must give the same 25 doubles, bit for
// bit (any NaN equals any NaN). The arrays are heap blocks of exactly N
// elements, so a read past observation N-1 is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "kalvex.h"

namespace {

// Largest count tried; the direct evaluation is quadratic in it.
constexpr int max_count = 300;

// P2, P3, P4 that make the factors degenerate: m1 = 1, m2 = 1, m1 = m2,
// m1 = 0, and the two ordinary parameter sets of the reference cases.
struct Params { double P2, P3, P4; };
const Params degenerate[] = {
    {0.5, 0.25, 1.0}, {-0.125, 0.5, 0.5}, {-0.0625, 0.25, 0.5}, {-0.5, 0.25, 1.0},
    {0.6, 0.05, 0.5}, {0.1, 0.5, 0.5}, {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0},
};
constexpr unsigned degenerate_count = sizeof degenerate / sizeof degenerate[0];

struct Outputs {
    double v[25];
};

Outputs run(double P1, const Params& p, double P5, std::int32_t N, double P7,
            const double* A, const double* B, const double* C, kalvex::PairEvaluation how)
{
    Outputs o;
    for (double& x : o.v)
        x = 12345.0;
    kalvex::run_moment_kernel(P1, p.P2, p.P3, p.P4, P5, N, P7, A, B, C,
                              &o.v[0], &o.v[1], &o.v[14], &o.v[21], how);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kxfuzz::Input in(data, size);

    Params p;
    const std::uint8_t choice = in.u8();
    if (choice < 2 * degenerate_count) {
        p = degenerate[choice % degenerate_count];
    } else {
        p.P2 = in.number();
        p.P3 = in.number();
        p.P4 = in.number();
    }
    const double P1 = in.number();
    const double P5 = in.number();
    const double P7 = in.number();

    // Mostly 0 .. max_count; sometimes a negative count or the most negative.
    std::int32_t N;
    const std::uint16_t raw = in.u16();
    if (raw == 0xffff)
        N = INT32_MIN;
    else if (raw >= 0xff00)
        N = -static_cast<std::int32_t>(raw & 0xff);
    else
        N = raw % (max_count + 1);

    const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : 0;
    std::unique_ptr<double[]> A(n ? new double[n] : nullptr);
    std::unique_ptr<double[]> B(n ? new double[n] : nullptr);
    std::unique_ptr<double[]> C(n ? new double[n] : nullptr);
    kxfuzz::observations(in, A.get(), n);
    kxfuzz::observations(in, B.get(), n);
    kxfuzz::observations(in, C.get(), n);

    const Outputs fast = run(P1, p, P5, N, P7, A.get(), B.get(), C.get(), kalvex::PairEvaluation::fast);
    const Outputs direct = run(P1, p, P5, N, P7, A.get(), B.get(), C.get(), kalvex::PairEvaluation::direct);
    for (int k = 0; k < 25; ++k)
        KXFUZZ_CHECK(kxfuzz::same(fast.v[k], direct.v[k]),
                     "output %d (of 25) differs with N = %d: fast %a, direct %a", k, static_cast<int>(N),
                     fast.v[k], direct.v[k]);
    return 0;
}
