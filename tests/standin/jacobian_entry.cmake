# kalvex_jacobian's entry through the stand-in host (a program of its own:
# each entry is a mexFunction); with threads, so labelled with them.
add_executable(kalvex-jacobian-entry-tests standin/jacobian_entry_test.cpp)
target_link_libraries(kalvex-jacobian-entry-tests PRIVATE kalvex_jacobian_module_standin GTest::gtest_main)
gtest_discover_tests(kalvex-jacobian-entry-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "standin;threads")
