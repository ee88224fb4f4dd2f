# Threaded calls (same bits for every thread count, rounding mode and kind of
# data; the knobs and fallbacks) and the cooperative stop, in the kernel
# (its test build, with the knobs) and through the entry and the stand-in
# host (the shipped kernel). Built with ThreadSanitizer by
# scripts/test-sanitize as well.
add_executable(kalvex-threads-tests engine/threads_test.cpp support/failing_new.cpp)
target_include_directories(kalvex-threads-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(kalvex-threads-tests PRIVATE kalvex_engine_knobs GTest::gtest_main)
add_executable(kalvex-threads-entry-tests entry/threads_entry_test.cpp)
target_link_libraries(kalvex-threads-entry-tests PRIVATE kalvex_module_standin GTest::gtest_main)
# The eight-lane portable vectors are passed in registers the baseline lacks;
# they never cross a unit boundary.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(kalvex-threads-tests PRIVATE -Wno-psabi)
endif()
gtest_discover_tests(kalvex-threads-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)
gtest_discover_tests(kalvex-threads-entry-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)

if(CMAKE_CROSSCOMPILING)  # run under an emulator
  target_compile_definitions(kalvex-threads-tests PRIVATE KALVEX_TEST_SAMPLED)
  return()                # and kalvex-cli, built for the target, cannot run here
endif()

# kalvex-cli --threads: the reference outputs for any limit; a bad limit is
# a usage error.
foreach(limit IN ITEMS 1 3 auto)
  add_test(NAME cli_threads_${limit}
    COMMAND ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:kalvex-cli>
            "-DARGS=--threads;${limit};${CMAKE_CURRENT_SOURCE_DIR}/cases/reference.txt"
            -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/cases/reference.expected
            -P ${CMAKE_CURRENT_SOURCE_DIR}/support/run_compare.cmake)
endforeach()
foreach(limit IN ITEMS 0 -2 many)
  add_test(NAME cli_threads_bad_${limit}
    COMMAND ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:kalvex-cli>
            "-DARGS=--threads;${limit};${CMAKE_CURRENT_SOURCE_DIR}/cases/reference.txt" -DRC=2
            "-DSTDERR_MATCH=--threads takes a count of 1 or more or 'auto'"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/support/run_compare.cmake)
endforeach()
set_tests_properties(cli_threads_1 cli_threads_3 cli_threads_auto
                     cli_threads_bad_0 cli_threads_bad_-2 cli_threads_bad_many
  PROPERTIES LABELS threads)
