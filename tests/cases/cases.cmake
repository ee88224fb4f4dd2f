# The case and call file readers in process: numbers as strtod and %.17g,
# line numbers, byte-order mark, message echoes, read failures, the block
# layout both share.
if(TARGET kalvex_calls)
  add_executable(kalvex-cases-tests cases/cases_test.cpp)
  target_link_libraries(kalvex-cases-tests PRIVATE kalvex_calls kalvex_module_standin GTest::gtest_main)
  gtest_discover_tests(kalvex-cases-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS cases)
endif()
