# Tests through real Octave: the %! tests of the help files (kalvex.m,
# kalvex_batch.m, kalvex_jacobian.m, kalvex_version.m)
# against the built modules, agreement bit for bit with kalvex-cli, a package round trip into a
# throw-away package prefix, and build_kalvex.m.
find_program(KALVEX_OCTAVE_CLI octave-cli)
if(NOT TARGET kalvex_octave_mex OR NOT KALVEX_OCTAVE_CLI)
  message(STATUS "Octave tests skipped: no octave-cli or no kalvex.mex target")
  return()
endif()

set(kalvex_octave_run ${KALVEX_OCTAVE_CLI} --no-gui --norc --no-history --silent)
set(kalvex_octave_dir ${CMAKE_BINARY_DIR}/octave)

add_test(NAME octave_mex_selftest
  COMMAND ${kalvex_octave_run} --eval
          "bad = 0; for f = {'kalvex', 'kalvex_batch', 'kalvex_jacobian', 'kalvex_version'}, [n, m] = test (f{1}, 'quiet', stdout); printf ('%s: %d of %d tests pass\\n', f{1}, n, m); bad += (m == 0 || n != m); end, exit (bad)"
  WORKING_DIRECTORY ${kalvex_octave_dir})

add_test(NAME octave_cli_agreement
  COMMAND ${kalvex_octave_run} --eval
          "addpath ('${kalvex_octave_dir}', '${CMAKE_CURRENT_SOURCE_DIR}/octave'); cli_agreement ('$<TARGET_FILE:kalvex-cli>', '${CMAKE_CURRENT_SOURCE_DIR}/cases/reference.txt', '${CMAKE_CURRENT_BINARY_DIR}/octave_cli_agreement')")

# The package and build_kalvex build their own modules, so each is held bit
# for bit to kalvex-cli and to the CMake build of the module.
add_test(NAME octave_pkg_roundtrip
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/octave/pkg_roundtrip.sh
          ${KALVEX_OCTAVE_CLI} ${CMAKE_SOURCE_DIR}/scripts/octave-pkg
          $<TARGET_FILE:kalvex-cli> ${CMAKE_CURRENT_SOURCE_DIR}/cases/reference.txt
          ${CMAKE_CURRENT_BINARY_DIR}/octave_pkg_roundtrip ${kalvex_octave_dir}
          ${CMAKE_SOURCE_DIR}/octave)

add_test(NAME octave_build_kalvex
  COMMAND ${kalvex_octave_run} --eval
          "addpath ('${CMAKE_SOURCE_DIR}', '${CMAKE_CURRENT_SOURCE_DIR}/octave'); build_kalvex_check ('${CMAKE_CURRENT_BINARY_DIR}/octave_build_kalvex', '$<TARGET_FILE:kalvex-cli>', '${CMAKE_CURRENT_SOURCE_DIR}/cases/reference.txt', '${kalvex_octave_dir}')"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# Ctrl-C during a long call of kalvex and of kalvex_jacobian, on one thread
# and with threads.
add_test(NAME octave_interrupt
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/octave/interrupt_check.sh
          ${KALVEX_OCTAVE_CLI} ${kalvex_octave_dir} ${CMAKE_CURRENT_BINARY_DIR}/octave_interrupt)
add_test(NAME octave_interrupt_threads
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/octave/interrupt_check.sh
          ${KALVEX_OCTAVE_CLI} ${kalvex_octave_dir} ${CMAKE_CURRENT_BINARY_DIR}/octave_interrupt_threads)
set_tests_properties(octave_interrupt_threads PROPERTIES ENVIRONMENT KALVEX_THREADS=auto)
add_test(NAME octave_jacobian_interrupt
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/octave/interrupt_check.sh
          ${KALVEX_OCTAVE_CLI} ${kalvex_octave_dir} ${CMAKE_CURRENT_BINARY_DIR}/octave_jacobian_interrupt
          kalvex_jacobian)
add_test(NAME octave_jacobian_interrupt_threads
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/octave/interrupt_check.sh
          ${KALVEX_OCTAVE_CLI} ${kalvex_octave_dir} ${CMAKE_CURRENT_BINARY_DIR}/octave_jacobian_interrupt_threads
          kalvex_jacobian)
set_tests_properties(octave_jacobian_interrupt_threads PROPERTIES ENVIRONMENT KALVEX_THREADS=auto)

# Ctrl-C during a batch of millions of tiny rows, on one thread and with
# threads: SIGINT early in the batch from a helper the session starts itself.
add_test(NAME octave_batch_interrupt
  COMMAND ${kalvex_octave_run} --eval
          "addpath ('${CMAKE_CURRENT_SOURCE_DIR}/octave'); batch_interrupt_check ('${kalvex_octave_dir}')")
add_test(NAME octave_batch_interrupt_threads
  COMMAND ${kalvex_octave_run} --eval
          "addpath ('${CMAKE_CURRENT_SOURCE_DIR}/octave'); batch_interrupt_check ('${kalvex_octave_dir}')")
set_tests_properties(octave_batch_interrupt PROPERTIES ENVIRONMENT KALVEX_THREADS=1)
set_tests_properties(octave_batch_interrupt_threads PROPERTIES ENVIRONMENT KALVEX_THREADS=auto)

# kalvex_batch out of memory under an address-space limit on the session
# (prlimit), the large blocks of glibc's malloc each a mapping of its own.
add_test(NAME octave_batch_out_of_memory
  COMMAND ${kalvex_octave_run} --eval
          "addpath ('${CMAKE_CURRENT_SOURCE_DIR}/octave'); batch_memory_check ('${kalvex_octave_dir}')")
set_tests_properties(octave_batch_out_of_memory PROPERTIES
  ENVIRONMENT "MALLOC_MMAP_THRESHOLD_=131072;KALVEX_THREADS=1")

set_tests_properties(octave_mex_selftest octave_cli_agreement octave_pkg_roundtrip octave_build_kalvex
                     octave_interrupt octave_interrupt_threads octave_jacobian_interrupt
                     octave_jacobian_interrupt_threads octave_batch_interrupt
                     octave_batch_interrupt_threads octave_batch_out_of_memory
  PROPERTIES TIMEOUT 600 LABELS octave)
