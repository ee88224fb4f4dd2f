# kalvex-standin, the stand-in host as a program: case files give the
# driver's blocks through mexFunction; call files give each call's result.
if(TARGET kalvex-standin)
  foreach(name reference formats)
    add_test(NAME standin_host_cases_${name}
      COMMAND ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:kalvex-standin> -DARGS=${CMAKE_CURRENT_SOURCE_DIR}/cases/${name}.txt
              -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/cases/${name}.expected -P ${CMAKE_CURRENT_SOURCE_DIR}/support/run_compare.cmake)
  endforeach()
  add_test(NAME standin_host_calls
    COMMAND ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:kalvex-standin> "-DARGS=--calls;${CMAKE_CURRENT_SOURCE_DIR}/cases/calls.txt"
            -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/cases/calls.expected -P ${CMAKE_CURRENT_SOURCE_DIR}/support/run_compare.cmake)
  add_test(NAME standin_host_bad_call_file
    COMMAND ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:kalvex-standin> "-DARGS=--calls;${CMAKE_CURRENT_SOURCE_DIR}/cases/bad_calls.txt"
            -DRC=2 "-DSTDERR_MATCH=line 2: unknown class 'float'" -P ${CMAKE_CURRENT_SOURCE_DIR}/support/run_compare.cmake)
  set_tests_properties(standin_host_cases_reference standin_host_cases_formats standin_host_calls
    standin_host_bad_call_file PROPERTIES LABELS standin)
endif()
