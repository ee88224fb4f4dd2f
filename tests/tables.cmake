# The fast walk's tables: filling them in ranges gives the whole fill.
add_executable(kalvex-tables-tests tables_test.cpp)
target_link_libraries(kalvex-tables-tests PRIVATE kalvex_kernel GTest::gtest_main)
gtest_discover_tests(kalvex-tables-tests DISCOVERY_TIMEOUT 60)
