# kalvex_jacobian's entry through the stand-in host (a program of its own:
# each entry is a mexFunction); with threads, so labelled with them.
add_executable(kalvex-jacobian-entry-tests standin/jacobian_entry_test.cpp)
target_link_libraries(kalvex-jacobian-entry-tests PRIVATE kalvex_jacobian_module_standin GTest::gtest_main)
gtest_discover_tests(kalvex-jacobian-entry-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "standin;threads")

# kalvex_batch's partials (five to eight outputs) through the stand-in host.
add_executable(kalvex-batch-jacobian-tests standin/batch_jacobian_test.cpp)
target_link_libraries(kalvex-batch-jacobian-tests PRIVATE kalvex_batch_module_standin GTest::gtest_main)
gtest_discover_tests(kalvex-batch-jacobian-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "standin;threads")
