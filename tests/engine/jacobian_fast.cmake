# The tabled walk with partials against the direct walk with partials, on
# every lane unit the processor can run, every thread count and the split
# forms (the pool's test build: small calls forced onto threads, small
# blocks).
add_executable(kalvex-jacobian-fast-tests engine/jacobian_fast_test.cpp support/failing_new.cpp)
target_include_directories(kalvex-jacobian-fast-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support ${KALVEX_ENGINE_WALK_DIR})
target_link_libraries(kalvex-jacobian-fast-tests PRIVATE kalvex_engine_knobs GTest::gtest_main)
# The eight-lane portable vectors are passed in registers the baseline lacks;
# they never cross a unit boundary.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(kalvex-jacobian-fast-tests PRIVATE -Wno-psabi)
endif()
gtest_discover_tests(kalvex-jacobian-fast-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)
