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

# kalvex_pow_test_program(NAME LIBRARY SOURCE...): GoogleTest against MPFR,
# linked to one build of the power library.
set(KALVEX_POW_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(kalvex_pow_test_program name library)
  list(TRANSFORM ARGN PREPEND ${KALVEX_POW_TESTS_DIR}/)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ${library} GTest::gtest_main
    ${KALVEX_MPFR_LIB} ${KALVEX_GMP_LIB} Threads::Threads)
  target_include_directories(${name} PRIVATE ${KALVEX_MPFR_INCLUDE})
  target_compile_definitions(${name} PRIVATE KALVEX_POW_CASES_DIR="${KALVEX_POW_CASES_DIR}")
endfunction()

kalvex_pow_test_program(kalvex-pow-tests kalvex_pow_testing pow_test.cpp pow_families_test.cpp pow_ranges_test.cpp)
gtest_discover_tests(kalvex-pow-tests DISCOVERY_TIMEOUT 60)

add_executable(kalvex-pow-check ${CMAKE_CURRENT_LIST_DIR}/pow_check.cpp)
target_include_directories(kalvex-pow-check PRIVATE ${KALVEX_MPFR_INCLUDE})
target_link_libraries(kalvex-pow-check PRIVATE kalvex_pow
  ${KALVEX_MPFR_LIB} ${KALVEX_GMP_LIB} Threads::Threads)

# The loader takes kx_pow's AVX version here where there is one: the
# baseline build alone (power/CMakeLists.txt) runs the tests of kx_pow's own
# results too, so that both give MPFR's doubles.
if(TARGET kalvex_pow_baseline)
  kalvex_pow_test_program(kalvex-pow-tests-baseline kalvex_pow_baseline pow_test.cpp pow_families_test.cpp)
  add_test(NAME pow_baseline_version
    COMMAND kalvex-pow-tests-baseline --gtest_filter=PowMpfr.*:PowSpecial.*:PowRounding.*:PowMidpoints.*)
endif()
