# The batch against single calls, bit for bit, and its stop; built with
# ThreadSanitizer by scripts/test-sanitize as well.
add_executable(kalvex-batch-tests engine/batch_test.cpp support/failing_new.cpp)
target_include_directories(kalvex-batch-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(kalvex-batch-tests PRIVATE kalvex_engine_knobs GTest::gtest_main)
gtest_discover_tests(kalvex-batch-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)
if(CMAKE_CROSSCOMPILING)  # run under an emulator: smaller batches
  target_compile_definitions(kalvex-batch-tests PRIVATE KALVEX_TEST_SMALL)
endif()
