# The driver, run as a program on the case files kept in cases/;
# kalvex-standin shares its reading and writing, and both run here.
add_executable(kalvex-cli-tests cli/cli_test.cpp)
target_link_libraries(kalvex-cli-tests PRIVATE GTest::gtest_main)
target_include_directories(kalvex-cli-tests PRIVATE ${CMAKE_SOURCE_DIR}/engine)
target_compile_definitions(kalvex-cli-tests PRIVATE
  KALVEX_CLI="$<TARGET_FILE:kalvex-cli>" KALVEX_STANDIN="$<TARGET_FILE:kalvex-standin>"
  KALVEX_CASES="${CMAKE_CURRENT_SOURCE_DIR}/cases")
add_dependencies(kalvex-cli-tests kalvex-cli kalvex-standin)
# Sanitizer builds cannot run under an address-space limit.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  target_compile_definitions(kalvex-cli-tests PRIVATE KALVEX_SANITIZED_BUILD)
endif()
gtest_discover_tests(kalvex-cli-tests DISCOVERY_TIMEOUT 60)
