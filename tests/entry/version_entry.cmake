# kalvex_version's entry through the stand-in host (a program of its own:
# each entry is a mexFunction).
add_executable(kalvex-version-tests entry/version_entry_test.cpp ${CMAKE_SOURCE_DIR}/entry/kalvex_version_mex.cpp)
target_link_libraries(kalvex-version-tests PRIVATE kalvex_standin kalvex_entry GTest::gtest_main)
gtest_discover_tests(kalvex-version-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS entry)
