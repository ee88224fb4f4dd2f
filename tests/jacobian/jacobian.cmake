# The derivatives on hand-derived cases: counts 0, 1, 2 and below 0, both
# power paths, the factors at and near their singular points, x^0 at m1 = 0,
# NaN and infinite inputs.
add_executable(kalvex-jacobian-tests jacobian/jacobian_cases_test.cpp)
target_link_libraries(kalvex-jacobian-tests PRIVATE kalvex_engine GTest::gtest_main)
gtest_discover_tests(kalvex-jacobian-tests DISCOVERY_TIMEOUT 60)
