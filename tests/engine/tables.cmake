# The fast walk's tables: filling them in ranges gives the whole fill.
add_executable(kalvex-tables-tests engine/tables_test.cpp)
target_link_libraries(kalvex-tables-tests PRIVATE kalvex_engine GTest::gtest_main)
target_include_directories(kalvex-tables-tests PRIVATE ${KALVEX_ENGINE_WALK_DIR})
gtest_discover_tests(kalvex-tables-tests DISCOVERY_TIMEOUT 60)
