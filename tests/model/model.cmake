# The driver against the Python transcription of the kernel, bit for bit.
# The transcription computes its powers with gmpy2 (MPFR), so it needs a
# Python 3 that has gmpy2: Debian's /usr/bin/python3 with python3-gmpy2
# (scripts/install-deps). A Python on PATH (pyenv, a virtual environment)
# often lacks it, so each candidate is asked in turn. Without one,
# configuring stops: this is the one test that catches a regrouped formula
# in the code both walks share.
set(KALVEX_MODEL_PYTHON "" CACHE FILEPATH "Python 3 with gmpy2 for the model tests (searched for when empty)")

set(kalvex_model_candidates ${KALVEX_MODEL_PYTHON})
if(NOT KALVEX_MODEL_PYTHON)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  list(APPEND kalvex_model_candidates /usr/bin/python3 ${Python3_EXECUTABLE})
  list(REMOVE_DUPLICATES kalvex_model_candidates)
endif()
set(kalvex_model_python "")
foreach(python IN LISTS kalvex_model_candidates)
  execute_process(COMMAND ${python} -c "import sys, gmpy2, mpmath; sys.exit(sys.version_info[0] != 3)"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(kalvex_model_python ${python})
    break()
  endif()
endforeach()
if(NOT kalvex_model_python)
  string(REPLACE ";" ", " tried "${kalvex_model_candidates}")
  message(FATAL_ERROR
    "The model tests need Python 3 with the gmpy2 and mpmath modules, and none was found (tried: ${tried}). "
    "On Debian, scripts/install-deps installs python3-gmpy2 and python3-mpmath for /usr/bin/python3; "
    "elsewhere pass -DKALVEX_MODEL_PYTHON=<a python3 that has gmpy2 and mpmath>.")
endif()
message(STATUS "Python with gmpy2 and mpmath for the model tests: ${kalvex_model_python}")

add_test(NAME model_differential
  COMMAND ${kalvex_model_python} ${CMAKE_CURRENT_SOURCE_DIR}/model/check_cli.py $<TARGET_FILE:kalvex-cli> 3000)

# The exact values kernel/kernel_test.cpp pins, as the model gives them.
add_test(NAME model_pinned_values
  COMMAND ${kalvex_model_python} ${CMAKE_CURRENT_SOURCE_DIR}/model/pinned.py
          --check ${CMAKE_CURRENT_SOURCE_DIR}/kernel/kernel_test.cpp)

# The outputs kernel/fixture_test.cpp reads (tests/model_fixture.h), as the model
# gives them.
add_test(NAME model_fixture
  COMMAND ${kalvex_model_python} ${CMAKE_CURRENT_SOURCE_DIR}/model/fixture.py
          --check ${CMAKE_CURRENT_SOURCE_DIR}/model/model_fixture.h)

# The model's power function itself: special values and agreement with the
# correctly rounded sqrt, square and reciprocal.
add_test(NAME model_power COMMAND ${kalvex_model_python} ${CMAKE_CURRENT_SOURCE_DIR}/model/check_power.py)

# The derivatives: kalvex-cli --jacobian against the rules run on the model
# (bit for bit) and against the 60-digit derivative (mpmath) within the
# running error bound; then the rules alone on the generated cases with
# every special value.
add_test(NAME model_jacobian
  COMMAND ${kalvex_model_python} ${CMAKE_CURRENT_SOURCE_DIR}/model/check_jacobian.py $<TARGET_FILE:kalvex-cli> 120)
add_test(NAME model_jacobian_rules
  COMMAND ${kalvex_model_python} ${CMAKE_CURRENT_SOURCE_DIR}/model/check_jacobian.py $<TARGET_FILE:kalvex-cli> --rules 250)
