// kx_pow's versions: the baseline, the same operations in AVX's forms, and
// the fused version, whose quick stage forms its exact products with fused
// multiply-adds. Each gives the correctly rounded double, so all give the
// same doubles; power.cpp picks one for the processor (the loader does on
// x86-64). The power library's test build has a knob that forces one, so
// that the tests run every version the processor has.
#ifndef KALVEX_POW_VERSIONS_H
#define KALVEX_POW_VERSIONS_H

// x86-64 with GCC and GNU indirect functions: all three, chosen by the
// loader. Not under ThreadSanitizer or AddressSanitizer, whose instrumented
// chooser the loader would run before the sanitizer's runtime is set up. Not with Clang, whose -frounding-math code for the
// fused version runs at 1.7 times the baseline's time (a conversion of e
// that waits for the previous call's registers). KALVEX_POW_BASELINE_ONLY
// builds the baseline alone.
#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__) && !defined(KALVEX_POW_BASELINE_ONLY)
#define KALVEX_POW_X86_VERSIONS 1
#endif

// The fused version, and the target its functions are built for: on
// x86-64 processors with FMA; on aarch64 every processor has it (GCC, the
// compiler it is tested with there).
#if defined(KALVEX_POW_X86_VERSIONS)
#define KALVEX_POW_FUSED 1
#define KALVEX_POW_FUSED_TARGET __attribute__((target("fma")))
#elif defined(__aarch64__) && defined(__GNUC__) && !defined(__clang__) && !defined(KALVEX_POW_BASELINE_ONLY)
#define KALVEX_POW_FUSED 1
#define KALVEX_POW_FUSED_TARGET
#endif

namespace kalvex {
namespace powdetail {

enum class PowVersion { automatic, baseline, avx, fused };

inline const char* pow_version_name(PowVersion v)
{
    switch (v) {
    case PowVersion::automatic:
        return "automatic";
    case PowVersion::baseline:
        return "baseline";
    case PowVersion::avx:
        return "avx";
    case PowVersion::fused:
        return "fused";
    }
    return "?";
}

typedef double (*PowFunction)(double, double);

// Knobs that tests turn, only in the test build (KALVEX_POW_TEST_ENTRIES);
// in every shipped build pow_knobs() is a constant and kx_pow the loader's
// choice.
struct PowKnobs {
    PowVersion version = PowVersion::automatic;  // the version kx_pow runs
};

#if defined(KALVEX_POW_TEST_ENTRIES)
// Set from the test's thread between calls.
PowKnobs& pow_knobs();

// Whether this build has the version.
bool pow_version_built(PowVersion v);

// The version's function, or nullptr where it is not built or this
// processor cannot run it; automatic gives the loader's choice.
PowFunction pow_version_function(PowVersion v);
#else
constexpr PowKnobs pow_knobs()
{
    return PowKnobs();
}
#endif

}  // namespace powdetail
}  // namespace kalvex

#endif
