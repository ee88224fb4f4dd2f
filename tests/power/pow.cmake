# kx_pow against MPFR (a test dependency only), and `make pow-check`'s
# longer run of the same generators.
# Debian has no aarch64 cross package of MPFR: a cross build without the
# target's MPFR leaves these tests out (scripts/aarch64 holds the kernel's
# powers to x86-64's through the driver's outputs instead).
find_path(KALVEX_MPFR_INCLUDE mpfr.h)
find_library(KALVEX_MPFR_LIB mpfr)
find_library(KALVEX_GMP_LIB gmp)
if(NOT KALVEX_MPFR_INCLUDE OR NOT KALVEX_MPFR_LIB OR NOT KALVEX_GMP_LIB)
  if(CMAKE_CROSSCOMPILING)
    message(STATUS "kx_pow's MPFR tests left out: no MPFR and GMP for ${CMAKE_SYSTEM_PROCESSOR}")
    return()
  endif()
  message(FATAL_ERROR "The power tests need MPFR and GMP (Debian: libmpfr-dev libgmp-dev; scripts/install-deps)")
endif()
find_package(Threads REQUIRED)
set(KALVEX_POW_CASES_DIR "${CMAKE_SOURCE_DIR}/../shared/pow-cases" CACHE PATH
    "Directory of public pow input lists read by the power test when present")

# GoogleTest against MPFR on the power library's test build, whose main
# (pow_version_main.cpp) takes --pow-version.
add_executable(kalvex-pow-tests ${CMAKE_CURRENT_LIST_DIR}/pow_version_main.cpp ${CMAKE_CURRENT_LIST_DIR}/pow_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pow_families_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pow_ranges_test.cpp)
target_link_libraries(kalvex-pow-tests PRIVATE kalvex_pow_testing GTest::gtest
  ${KALVEX_MPFR_LIB} ${KALVEX_GMP_LIB} Threads::Threads)
target_include_directories(kalvex-pow-tests PRIVATE ${KALVEX_MPFR_INCLUDE})
target_compile_definitions(kalvex-pow-tests PRIVATE KALVEX_POW_CASES_DIR="${KALVEX_POW_CASES_DIR}")
gtest_discover_tests(kalvex-pow-tests DISCOVERY_TIMEOUT 60)

# The tests above run the loader's choice of kx_pow's versions (the fused
# one on a processor with FMA); every test again on the baseline, whose
# quick stage is the other one (its range tests included), and the tests of
# kx_pow's results on the AVX build of the same operations. A version this
# processor cannot run is skipped.
get_property(kalvex_pow_versions GLOBAL PROPERTY KALVEX_POW_VERSIONS)
add_test(NAME pow_baseline_version COMMAND kalvex-pow-tests --pow-version=baseline)
set_tests_properties(pow_baseline_version PROPERTIES SKIP_RETURN_CODE 77)
if("avx" IN_LIST kalvex_pow_versions)
  add_test(NAME pow_avx_version
    COMMAND kalvex-pow-tests --pow-version=avx --gtest_filter=PowMpfr.*:PowSpecial.*:PowRounding.*:PowMidpoints.*)
  set_tests_properties(pow_avx_version PROPERTIES SKIP_RETURN_CODE 77)
endif()

# make pow-check: kx_pow against MPFR on many arguments, on the version
# given (the loader's choice by default).
add_executable(kalvex-pow-check ${CMAKE_CURRENT_LIST_DIR}/pow_check.cpp)
target_include_directories(kalvex-pow-check PRIVATE ${KALVEX_MPFR_INCLUDE})
target_link_libraries(kalvex-pow-check PRIVATE kalvex_pow_testing
  ${KALVEX_MPFR_LIB} ${KALVEX_GMP_LIB} Threads::Threads)
