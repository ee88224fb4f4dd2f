# The cheaper power routes of the fast walk's tables against kx_pow.
find_package(Threads REQUIRED)
add_executable(kalvex-pow-routes-tests ${CMAKE_CURRENT_LIST_DIR}/pow_routes_test.cpp)
target_link_libraries(kalvex-pow-routes-tests PRIVATE kalvex_pow_testing GTest::gtest_main Threads::Threads)
gtest_discover_tests(kalvex-pow-routes-tests DISCOVERY_TIMEOUT 60)

# kx_pow under the caller's flush-to-zero controls, and kx_pow's versions
# against one another (no MPFR: cross builds too). The flush tests run on
# the loader's choice and again on the baseline.
add_executable(kalvex-pow-flush-tests ${CMAKE_CURRENT_LIST_DIR}/pow_version_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pow_flush_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pow_versions_test.cpp)
target_link_libraries(kalvex-pow-flush-tests PRIVATE kalvex_pow_testing GTest::gtest)
gtest_discover_tests(kalvex-pow-flush-tests DISCOVERY_TIMEOUT 60)
add_test(NAME pow_flush_baseline_version
  COMMAND kalvex-pow-flush-tests --pow-version=baseline --gtest_filter=PowFlushToZero.*)
set_tests_properties(pow_flush_baseline_version PROPERTIES SKIP_RETURN_CODE 77)

# The fast path's tables are what power/gen_power_tables.py writes (MPFR at
# 400 bits through gmpy2, with the model tests' Python).
if(kalvex_model_python)
  add_test(NAME pow_tables_generated
    COMMAND ${kalvex_model_python} ${CMAKE_SOURCE_DIR}/power/gen_power_tables.py
            --check ${CMAKE_SOURCE_DIR}/power)
endif()

# The power library on its own, in a tree without the kernel (not from
# inside that tree itself, and not in a cross build, which has no MPFR).
if(NOT PROJECT_NAME STREQUAL "kalvex_power_alone" AND NOT CMAKE_CROSSCOMPILING AND KALVEX_POW_CASES_DIR)
  add_test(NAME pow_builds_alone
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/pow_alone.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/pow-alone
            ${KALVEX_POW_CASES_DIR})
  set_tests_properties(pow_builds_alone PROPERTIES TIMEOUT 900 LABELS power)
endif()
