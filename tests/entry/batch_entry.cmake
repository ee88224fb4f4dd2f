# kalvex_batch's entry through the stand-in host (a program of its own: each
# entry is a mexFunction); with threads, so built with ThreadSanitizer by
# scripts/test-sanitize as well.
add_executable(kalvex-batch-entry-tests entry/batch_entry_test.cpp support/failing_new.cpp)
target_link_libraries(kalvex-batch-entry-tests PRIVATE kalvex_batch_module_standin GTest::gtest_main)
gtest_discover_tests(kalvex-batch-entry-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)
