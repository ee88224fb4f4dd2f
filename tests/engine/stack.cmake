# Calls from threads with the smallest stack the kernel's header documents.
find_package(Threads REQUIRED)
add_executable(kalvex-stack-tests engine/stack_test.cpp)
target_link_libraries(kalvex-stack-tests PRIVATE kalvex_module_standin GTest::gtest_main Threads::Threads)
gtest_discover_tests(kalvex-stack-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS robust)
