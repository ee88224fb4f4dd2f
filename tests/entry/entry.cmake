# The host entry through the stand-in host.
add_executable(kalvex-entry-tests entry/entry_test.cpp)
target_link_libraries(kalvex-entry-tests PRIVATE kalvex_module_standin GTest::gtest_main)
gtest_discover_tests(kalvex-entry-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS entry)
