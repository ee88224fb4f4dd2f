# The derivatives on hand-derived cases: counts 0, 1, 2 and below 0, both
# power paths, the factors at and near their singular points, x^0 at m1 = 0,
# NaN and infinite inputs.
add_executable(kalvex-jacobian-tests jacobian/jacobian_cases_test.cpp)
target_link_libraries(kalvex-jacobian-tests PRIVATE kalvex_engine GTest::gtest_main)
gtest_discover_tests(kalvex-jacobian-tests DISCOVERY_TIMEOUT 60)

# Planted wrong rules (a swapped quotient term, a dropped product-rule
# term, crossed chain terms, a regrouped quotient, x^0 by the power rule),
# each built in a copy of the tree: the model check or the hand-derived
# cases must fail on every one.
add_test(NAME jacobian_plants
  COMMAND ${kalvex_model_python} ${CMAKE_CURRENT_SOURCE_DIR}/support/jacobian_plants.py
          ${CMAKE_SOURCE_DIR} ${kalvex_model_python})
set_tests_properties(jacobian_plants PROPERTIES TIMEOUT 1200 ENVIRONMENT JOBS=4)
