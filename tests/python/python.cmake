# The Python package: installed into a virtual environment under the build
# tree, offline, from Debian's Python and packages (scripts/install-deps),
# then its pytest suites, one test per file. Without those packages the
# tests are reported as skipped, saying what is missing.
#
# setuptools builds the package with the system's compiler and its own
# flags, whatever this build folder's compiler, so one build folder is
# enough: the native GCC build without sanitizers. Cross builds cannot run it.
if(CMAKE_CROSSCOMPILING OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  message(STATUS "Python package tests: only in the native GCC build")
  return()
endif()
set(kalvex_python /usr/bin/python3)
set(kalvex_python_modules numpy pybind11 setuptools pytest hypothesis dask.array distributed matplotlib)
set(kalvex_python_missing "")
if(EXISTS ${kalvex_python})
  foreach(m IN LISTS kalvex_python_modules)
    execute_process(COMMAND ${kalvex_python} -c "import ${m}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      list(APPEND kalvex_python_missing ${m})
    endif()
  endforeach()
  execute_process(COMMAND ${kalvex_python} -c "import ensurepip" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    list(APPEND kalvex_python_missing venv)
  endif()
else()
  set(kalvex_python_missing "${kalvex_python} itself")
endif()

if(kalvex_python_missing)
  string(REPLACE ";" ", " missing "${kalvex_python_missing}")
  add_test(NAME python.skipped
    COMMAND sh -c "echo 'Python package tests skipped: ${kalvex_python} lacks ${missing} (scripts/install-deps installs them)'; exit 77")
  set_tests_properties(python.skipped PROPERTIES SKIP_RETURN_CODE 77 LABELS python)
  return()
endif()

set(kalvex_python_venv ${CMAKE_BINARY_DIR}/python-venv)
add_test(NAME python.install
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/python_install.sh ${kalvex_python} ${kalvex_python_venv}
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/python-package)
set_tests_properties(python.install PROPERTIES FIXTURES_SETUP kalvex_python TIMEOUT 900 LABELS python)

foreach(area bits batch errors call broadcast jacobian dask cluster docs packaging)
  # Through cmake -E env: the venv's python exists only once python.install ran.
  add_test(NAME python.${area}
    COMMAND ${CMAKE_COMMAND} -E env ${kalvex_python_venv}/bin/python -m pytest -q -p no:cacheprovider
            ${CMAKE_SOURCE_DIR}/python/tests/test_${area}.py)
  set_tests_properties(python.${area} PROPERTIES
    FIXTURES_REQUIRED kalvex_python TIMEOUT 900 LABELS python
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    ENVIRONMENT "KALVEX_CLI=$<TARGET_FILE:kalvex-cli>;KALVEX_SOURCE_ROOT=${CMAKE_SOURCE_DIR};MPLBACKEND=Agg;PYTHONDONTWRITEBYTECODE=1")
endforeach()
set_tests_properties(python.dask python.cluster PROPERTIES PROCESSORS 3)
# Two builds of the package (a wheel and an sdist), four compile jobs each.
set_tests_properties(python.packaging PROPERTIES PROCESSORS 4)
