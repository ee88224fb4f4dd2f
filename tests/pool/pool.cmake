# The pool at the process's exit and under an address-space limit; each
# program is run by a script, which cannot go through an emulator.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

find_program(KALVEX_VALGRIND valgrind)
# Threaded calls while and after the process exits, one program for each
# way in: an earlier atexit handler, a static destructor, a thread still
# running when main returns.
foreach(way IN ITEMS atexit static thread)
  add_executable(kalvex-teardown-${way} pool/teardown_${way}.cpp)
  target_link_libraries(kalvex-teardown-${way} PRIVATE kalvex_engine_knobs)
  # Status 0 and the late call's report: it ran, and matched.
  add_test(NAME teardown_${way}
    COMMAND ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:kalvex-teardown-${way}> -DSTDOUT_MATCH=exact
            -P ${CMAKE_CURRENT_SOURCE_DIR}/support/run_compare.cmake)
  set_tests_properties(teardown_${way} PROPERTIES LABELS threads)
  # Under valgrind as well, where it is installed: a freed pool touched by a
  # late call shows as invalid accesses even when the bits come out right.
  # Not in the clang build: Debian's valgrind cannot read clang's DWARF 5.
  if(KALVEX_VALGRIND AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_test(NAME teardown_${way}_valgrind
      COMMAND ${CMAKE_COMMAND} "-DPROG=${KALVEX_VALGRIND}"
              "-DARGS=-q;--error-exitcode=9;$<TARGET_FILE:kalvex-teardown-${way}>" -DSTDOUT_MATCH=exact
              -P ${CMAKE_CURRENT_SOURCE_DIR}/support/run_compare.cmake)
    set_tests_properties(teardown_${way}_valgrind PROPERTIES LABELS "threads;valgrind")
  endif()
endforeach()

# A threaded call under a tight address-space limit.
add_executable(kalvex-address-limit pool/address_limit.cpp)
target_link_libraries(kalvex-address-limit PRIVATE kalvex_engine_knobs)
add_test(NAME threads_address_limit
  COMMAND ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:kalvex-address-limit> "-DSTDOUT_MATCH=exact|skipped"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/support/run_compare.cmake)
set_tests_properties(threads_address_limit PROPERTIES LABELS threads)
