# kx_pow against MPFR (a test dependency only), and `make pow-check`'s
# longer run of the same generators.
find_library(KALVEX_MPFR_LIB mpfr REQUIRED)
find_library(KALVEX_GMP_LIB gmp REQUIRED)
find_package(Threads REQUIRED)
set(KALVEX_POW_CASES_DIR "${CMAKE_SOURCE_DIR}/../shared/pow-cases" CACHE PATH
    "Directory of public pow input lists read by the power test when present")

add_executable(kalvex-pow-tests pow_test.cpp)
target_link_libraries(kalvex-pow-tests PRIVATE kalvex_kernel GTest::gtest_main
  ${KALVEX_MPFR_LIB} ${KALVEX_GMP_LIB} Threads::Threads)
target_compile_definitions(kalvex-pow-tests PRIVATE KALVEX_POW_CASES_DIR="${KALVEX_POW_CASES_DIR}")
gtest_discover_tests(kalvex-pow-tests DISCOVERY_TIMEOUT 60)

add_executable(kalvex-pow-check pow_check.cpp)
target_link_libraries(kalvex-pow-check PRIVATE kalvex_kernel
  ${KALVEX_MPFR_LIB} ${KALVEX_GMP_LIB} Threads::Threads)
