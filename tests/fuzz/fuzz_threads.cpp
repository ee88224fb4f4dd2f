// Differential fuzz target for threads: on fuzzer-chosen parameters, data,
// thread counts, rounding modes and blocks of folded pair sums, a threaded
// call (the size threshold lifted, a test build of the kernel) and a batch
// of fuzzer-chosen rows (shared or own arrays, mixed N) must give the bits of
// one-thread single calls. The arrays are heap blocks of exactly N elements,
// so a read past observation N-1 is caught by AddressSanitizer.
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "kalvex.h"
#include "thread_knobs.h"

namespace {

constexpr int max_rows = 12;
constexpr int max_count = 400;
constexpr int max_threads = 9;
constexpr int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

struct Row {
    kalvex::MomentCall call;
    std::unique_ptr<double[]> A, B, C;
};

std::int32_t count(kxfuzz::Input& in)
{
    const std::uint16_t raw = in.u16();
    if (raw >= 0xff00)
        return -static_cast<std::int32_t>(raw & 0xff);
    return raw % (max_count + 1);
}

std::unique_ptr<double[]> series(kxfuzz::Input& in, std::size_t n)
{
    std::unique_ptr<double[]> v(n ? new double[n] : nullptr);
    kxfuzz::observations(in, v.get(), n);
    return v;
}

void single(const kalvex::MomentCall& c, int threads, double* o)
{
    kalvex::CallControl control;
    control.max_threads = threads;
    kalvex::run_moment_kernel(c.P1, c.P2, c.P3, c.P4, c.P5, c.N, c.P7, c.A, c.B, c.C, &o[0], &o[1],
                              &o[14], &o[21], kalvex::PairEvaluation::fast, control);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kxfuzz::Input in(data, size);
    const int K = 1 + in.u8() % max_rows;
    const int threads = 2 + in.u8() % (max_threads - 1);
    const int mode = modes[in.u8() % 4];
    const std::uint8_t layout = in.u8();
    kalvex::thread_knobs().pair_block = in.u8() % 64;  // 0: the walk's own block
    kalvex::thread_knobs().caller_idle = (layout & 0x80) != 0;

    // One shared data set; rows with bit k of the layout set have their own.
    const std::int32_t shared_n = count(in);
    const std::size_t sn = shared_n > 0 ? static_cast<std::size_t>(shared_n) : 0;
    std::unique_ptr<double[]> SA = series(in, sn), SB = series(in, sn), SC = series(in, sn);
    std::vector<Row> rows(static_cast<std::size_t>(K));
    for (int k = 0; k < K; ++k) {
        Row& r = rows[static_cast<std::size_t>(k)];
        kalvex::MomentCall& c = r.call;
        c.P1 = in.number();
        c.P2 = in.number();
        c.P3 = in.number();
        c.P4 = in.number();
        c.P5 = 1.0;
        c.P7 = in.number();
        if ((layout >> (k % 7)) & 1) {
            c.N = count(in);
            const std::size_t n = c.N > 0 ? static_cast<std::size_t>(c.N) : 0;
            r.A = series(in, n);
            r.B = series(in, n);
            r.C = series(in, n);
            c.A = r.A.get();
            c.B = r.B.get();
            c.C = r.C.get();
        } else {
            c.N = shared_n > 0 ? static_cast<std::int32_t>(in.u16() % (shared_n + 1)) : shared_n;
            c.A = SA.get();
            c.B = SB.get();
            c.C = SC.get();
        }
    }

    std::fesetround(mode);
    std::vector<double> want(25 * static_cast<std::size_t>(K));
    for (int k = 0; k < K; ++k)
        single(rows[static_cast<std::size_t>(k)].call, 1, &want[25 * static_cast<std::size_t>(k)]);

    // Each row threaded on its own, every allowed thread at work.
    kalvex::thread_knobs().ignore_call_size = true;
    for (int k = 0; k < K; ++k) {
        double o[25];
        single(rows[static_cast<std::size_t>(k)].call, threads, o);
        KXFUZZ_CHECK(std::memcmp(o, &want[25 * static_cast<std::size_t>(k)], sizeof o) == 0,
                     "row %d (N = %d) on %d threads, rounding %d: other bits than one thread", k,
                     static_cast<int>(rows[static_cast<std::size_t>(k)].call.N), threads, mode);
    }

    // The batch, with threads inside rows (threshold lifted) and without.
    std::vector<kalvex::MomentCall> calls;
    for (const Row& r : rows)
        calls.push_back(r.call);
    for (const bool lifted : {true, false}) {
        kalvex::thread_knobs().ignore_call_size = lifted;
        std::vector<double> o0(K), o1(13 * K), o2(7 * K), o3(4 * K);
        kalvex::CallControl control;
        control.max_threads = threads;
        const kalvex::KernelStatus st = kalvex::run_moment_kernel_batch(
            calls.data(), K, o0.data(), o1.data(), o2.data(), o3.data(), control);
        KXFUZZ_CHECK(st == kalvex::KernelStatus::complete, "batch of %d rows stopped", K);
        for (int k = 0; k < K; ++k) {
            double o[25];
            o[0] = o0[k];
            std::memcpy(&o[1], &o1[13 * k], 13 * sizeof(double));
            std::memcpy(&o[14], &o2[7 * k], 7 * sizeof(double));
            std::memcpy(&o[21], &o3[4 * k], 4 * sizeof(double));
            KXFUZZ_CHECK(std::memcmp(o, &want[25 * static_cast<std::size_t>(k)], sizeof o) == 0,
                         "batch row %d of %d on %d threads%s, rounding %d: other bits than alone", k, K,
                         threads, lifted ? " (threshold lifted)" : "", mode);
        }
    }
    kalvex::thread_knobs() = kalvex::ThreadKnobs();
    std::fesetround(FE_TONEAREST);
    return 0;
}
