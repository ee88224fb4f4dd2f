# A call split into pair-sum ranges and a fold (the Python package's
# distributed path) against the whole call.
add_executable(kalvex-split-tests engine/split_test.cpp)
target_link_libraries(kalvex-split-tests PRIVATE kalvex_engine GTest::gtest_main)
gtest_discover_tests(kalvex-split-tests DISCOVERY_TIMEOUT 60)
