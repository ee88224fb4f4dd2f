// A failed property in a fuzz target: print what broke and abort, so the
// fuzzer keeps the input as a crash and the replay run fails.
#ifndef KALVEX_FUZZ_CHECK_H
#define KALVEX_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define KXFUZZ_CHECK(cond, ...)                                              \
    do {                                                                     \
        if (!(cond)) {                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__,    \
                         __LINE__, #cond);                                   \
            std::fprintf(stderr, __VA_ARGS__);                               \
            std::fputc('\n', stderr);                                        \
            std::abort();                                                    \
        }                                                                    \
    } while (0)

#endif
