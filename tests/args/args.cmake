# The count conversion and the thread limit.
add_executable(kalvex-args-tests args/count_test.cpp args/threads_env_test.cpp)
target_link_libraries(kalvex-args-tests PRIVATE kalvex_args kalvex_engine GTest::gtest_main)
gtest_discover_tests(kalvex-args-tests DISCOVERY_TIMEOUT 60)
