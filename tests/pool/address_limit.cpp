// A threaded call under a tight address-space limit: its buffers are taken
// before any worker starts, and workers need little stack, so most of the
// workers it asks for fit beside its memory, and the bits are those of one
// thread. (Workers with the usual 8 MB stacks would leave room for two or
// three.) Sanitizer runtimes reserve terabytes of address space, so there
// the check is skipped.
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>

#include "kalvex.h"
#include "threads.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KALVEX_TEST_NO_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KALVEX_TEST_NO_LIMIT 1
#endif
#endif

namespace {

constexpr int N = 20000;
constexpr int THREADS = 8;

// The process's address space now, in bytes (VmSize).
long address_space()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmSize: %ld kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb * 1024;
}

void call(const std::vector<double>& A, int threads, double* o)
{
    kalvex::CallControl c;
    c.max_threads = threads;
    kalvex::run_moment_kernel(0.3, 0.6, 0.05, 0.5, 1.0, N, 0.01, A.data(), A.data(), A.data(), &o[0],
                              &o[1], &o[14], &o[21], kalvex::PairEvaluation::fast, c);
}

}  // namespace

int main()
{
#if defined(KALVEX_TEST_NO_LIMIT)
    std::printf("skipped under a sanitizer\n");
    return 0;
#else
    std::vector<double> A(N);
    for (int i = 0; i < N; ++i)
        A[i] = 0.05 + 1e-4 * i;
    double one[25], threaded[25];
    call(A, 1, one);  // the tables' memory is back with the allocator now
    const long now = address_space();
    if (now <= 0) {
        std::printf("skipped: no /proc/self/status\n");
        return 0;
    }
    // Room for the call's buffers (some 6 MB) and a few megabytes more.
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(now + (24L << 20));
    if (setrlimit(RLIMIT_AS, &lim) != 0) {
        std::printf("skipped: setrlimit failed\n");
        return 0;
    }
    call(A, THREADS, threaded);
    if (std::memcmp(one, threaded, sizeof one) != 0) {
        std::fprintf(stderr, "a threaded call under the limit gave other bits\n");
        return 3;
    }
    const int workers = kalvex::worker_thread_count();
    if (workers < THREADS - 2) {
        std::fprintf(stderr, "only %d of %d workers started under the limit\n", workers, THREADS - 1);
        return 4;
    }
    std::printf("exact, %d workers\n", workers);
    return 0;
#endif
}
