# The shipped libraries and modules hold no test knobs (those live in the
# kernel's test build only) and none of the power library's test entry
# points (its test build only), and neither the kernel nor the power library
# reads the environment.
if(CMAKE_NM)
  set(kalvex_shipped $<TARGET_FILE:kalvex-cli>)
  if(TARGET kalvex_octave_mex)
    list(APPEND kalvex_shipped ${CMAKE_BINARY_DIR}/octave/kalvex.mex ${CMAKE_BINARY_DIR}/octave/kalvex_batch.mex)
  endif()
  add_test(NAME shipped_no_test_seams
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DFILES=${kalvex_shipped}"
            "-DNO_GETENV=$<TARGET_FILE:kalvex_kernel>;$<TARGET_FILE:kalvex_engine>;$<TARGET_FILE:kalvex_pool>;$<TARGET_FILE:kalvex_pow>"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/support/no_seams.cmake)
  # The Python module, as python.install (python.cmake, included before
  # this file) builds it into the test's virtual environment.
  if(TEST python.install)
    add_test(NAME shipped_no_test_seams_python
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
              "-DGLOBS=${kalvex_python_venv}/lib/python3*/site-packages/kalvex/_core*.so"
              -P ${CMAKE_CURRENT_SOURCE_DIR}/support/no_seams.cmake)
    set_tests_properties(shipped_no_test_seams_python PROPERTIES FIXTURES_REQUIRED kalvex_python LABELS python)
  endif()
endif()
