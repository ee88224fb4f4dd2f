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

add_executable(kalvex-pow-tests ${CMAKE_CURRENT_LIST_DIR}/pow_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pow_families_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pow_ranges_test.cpp)
target_link_libraries(kalvex-pow-tests PRIVATE kalvex_pow GTest::gtest_main
  ${KALVEX_MPFR_LIB} ${KALVEX_GMP_LIB} Threads::Threads)
target_include_directories(kalvex-pow-tests PRIVATE ${KALVEX_MPFR_INCLUDE})
target_compile_definitions(kalvex-pow-tests PRIVATE KALVEX_POW_CASES_DIR="${KALVEX_POW_CASES_DIR}")
gtest_discover_tests(kalvex-pow-tests DISCOVERY_TIMEOUT 60)

add_executable(kalvex-pow-check ${CMAKE_CURRENT_LIST_DIR}/pow_check.cpp)
target_include_directories(kalvex-pow-check PRIVATE ${KALVEX_MPFR_INCLUDE})
target_link_libraries(kalvex-pow-check PRIVATE kalvex_pow
  ${KALVEX_MPFR_LIB} ${KALVEX_GMP_LIB} Threads::Threads)

# On x86-64 Linux kx_pow has an AVX version beside the baseline one and the
# loader takes the AVX one here: the baseline build alone runs the tests of
# kx_pow's own results too, so that both give MPFR's doubles.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  kalvex_listed_sources(power kalvex_pow_baseline_sources)
  add_library(kalvex_pow_baseline STATIC ${kalvex_pow_baseline_sources})
  target_compile_definitions(kalvex_pow_baseline PRIVATE KALVEX_POW_BASELINE_ONLY)
  target_include_directories(kalvex_pow_baseline PUBLIC ${CMAKE_SOURCE_DIR}/power)
  target_link_libraries(kalvex_pow_baseline PUBLIC kalvex_platform)
  add_executable(kalvex-pow-tests-baseline ${CMAKE_CURRENT_LIST_DIR}/pow_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pow_families_test.cpp)
  target_link_libraries(kalvex-pow-tests-baseline PRIVATE kalvex_pow_baseline GTest::gtest_main
    ${KALVEX_MPFR_LIB} ${KALVEX_GMP_LIB} Threads::Threads)
  target_include_directories(kalvex-pow-tests-baseline PRIVATE ${KALVEX_MPFR_INCLUDE})
  target_compile_definitions(kalvex-pow-tests-baseline PRIVATE KALVEX_POW_CASES_DIR="${KALVEX_POW_CASES_DIR}")
  add_test(NAME pow_baseline_version
    COMMAND kalvex-pow-tests-baseline --gtest_filter=PowMpfr.*:PowSpecial.*:PowRounding.*:PowMidpoints.*)
endif()
