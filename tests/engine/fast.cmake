# The table-driven pair passes against the direct ones, on every lane unit
# the processor can run.
add_executable(kalvex-fast-tests engine/fast_test.cpp support/failing_new.cpp)
target_include_directories(kalvex-fast-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support ${KALVEX_ENGINE_WALK_DIR})
target_link_libraries(kalvex-fast-tests PRIVATE kalvex_engine GTest::gtest_main)
# The eight-lane portable vectors are passed in registers the baseline lacks;
# they never cross a unit boundary.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(kalvex-fast-tests PRIVATE -Wno-psabi)
endif()
gtest_discover_tests(kalvex-fast-tests DISCOVERY_TIMEOUT 60)

# No fused multiply-add anywhere in the kernel's code, vector units
# included, nor in the power function's but for its fused version
# (power/pow_versions.h), which must have them.
if(CMAKE_OBJDUMP)
  foreach(lib kernel engine)
    add_test(NAME ${lib}_no_fused_multiply_add
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIB=$<TARGET_FILE:kalvex_${lib}>
              -P ${CMAKE_CURRENT_SOURCE_DIR}/support/no_fma.cmake)
  endforeach()
  get_property(kalvex_pow_versions GLOBAL PROPERTY KALVEX_POW_VERSIONS)
  if("fused" IN_LIST kalvex_pow_versions)
    set(kalvex_pow_fused_in "-DFUSED_IN=kx_pow_fused\\(")
  else()
    set(kalvex_pow_fused_in "")
  endif()
  add_test(NAME pow_no_fused_multiply_add
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIB=$<TARGET_FILE:kalvex_pow> ${kalvex_pow_fused_in}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/support/no_fma.cmake)
endif()
