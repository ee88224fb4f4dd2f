// One call large enough to run threaded, for the programs that call the
// kernel while or after the process exits. Each checks its outputs against
// the same call made on one thread before anything was torn down, and ends
// the process with status 3 (and a message) when they differ.
#ifndef KALVEX_TEST_TEARDOWN_CALL_H
#define KALVEX_TEST_TEARDOWN_CALL_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "kalvex.h"
#include "threads.h"

namespace kxteardown {

constexpr std::int32_t N = 2000;
constexpr int THREADS = 4;

using Outputs = std::array<double, 25>;

struct Data {
    std::vector<double> A, B, C;
    Data() : A(N), B(N), C(N)
    {
        std::uint64_t seed = 99;
        for (std::int32_t i = 0; i < N; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const double u = static_cast<double>(seed >> 11) * 0x1p-53;
            A[i] = 0.05 + 2.0 * u;
            B[i] = 0.1 + u * u;
            C[i] = u - 0.5;
        }
    }
};

// Plain storage, never destroyed: the data outlive every exit-time call.
inline Data& data()
{
    static Data* d = new Data;
    return *d;
}

inline Outputs call(int threads)
{
    const Data& d = data();
    Outputs o;
    o.fill(12345.0);
    kalvex::CallControl c;
    c.max_threads = threads;
    kalvex::run_moment_kernel(0.3, 0.6, 0.05, 0.5, 1.0, N, 0.01, d.A.data(), d.B.data(),
                              d.C.data(), &o[0], &o[1], &o[14], &o[21],
                              kalvex::PairEvaluation::fast, c);
    return o;
}

inline Outputs& reference()
{
    static Outputs* r = new Outputs(call(1));
    return *r;
}

// A threaded call made now must give the reference's bits.
inline void check_threaded_call(const char* where)
{
    const Outputs o = call(THREADS);
    if (std::memcmp(o.data(), reference().data(), sizeof o) != 0) {
        std::fprintf(stderr, "%s: a threaded call gave other bits\n", where);
        std::fflush(stderr);
        _exit(3);
    }
}

}  // namespace kxteardown

#endif
