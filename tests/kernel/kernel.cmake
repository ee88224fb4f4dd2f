# The kernel's operations and the direct walk, against pinned values and the
# model's exact outputs.
add_executable(kalvex-kernel-tests kernel/kernel_test.cpp kernel/fixture_test.cpp)
target_include_directories(kalvex-kernel-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/model ${CMAKE_CURRENT_SOURCE_DIR}/power)
target_link_libraries(kalvex-kernel-tests PRIVATE kalvex_engine GTest::gtest_main)
gtest_discover_tests(kalvex-kernel-tests DISCOVERY_TIMEOUT 60)
