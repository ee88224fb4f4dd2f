// main of the power tests: --pow-version=NAME runs every test on that
// version of kx_pow (power/pow_versions.h: baseline, avx, fused) through
// the power library's test knob; without it kx_pow is the loader's choice.
// A version this build has but this processor cannot run is skipped (exit
// 77); one the build lacks fails.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "pow_versions.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    using kalvex::powdetail::PowVersion;
    const char* const prefix = "--pow-version=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) != 0) {
            std::fprintf(stderr, "unknown argument %s (tests take --pow-version=baseline|avx|fused)\n", argv[i]);
            return 2;
        }
        const char* name = argv[i] + std::strlen(prefix);
        PowVersion v = PowVersion::automatic;
        for (PowVersion c : {PowVersion::baseline, PowVersion::avx, PowVersion::fused})
            if (std::strcmp(name, kalvex::powdetail::pow_version_name(c)) == 0)
                v = c;
        if (v == PowVersion::automatic) {
            std::fprintf(stderr, "no version of kx_pow is called %s\n", name);
            return 2;
        }
        if (!kalvex::powdetail::pow_version_built(v)) {
            std::fprintf(stderr, "this build has no %s version of kx_pow\n", name);
            return 1;
        }
        if (!kalvex::powdetail::pow_version_function(v)) {
            std::printf("this processor cannot run kx_pow's %s version: skipped\n", name);
            return 77;
        }
        kalvex::powdetail::pow_knobs().version = v;
        std::printf("kx_pow's %s version\n", name);
    }
    return RUN_ALL_TESTS();
}
