# Robustness tests: the fuzz targets replayed on their corpora, the
# floating-point environment around a call, concurrent calls, and the Octave
# session under a few thousand bad and good calls.
#
# With -DKALVEX_FUZZ=ON and clang (scripts/fuzz), the fuzz targets are also
# built as libFuzzer programs kalvex-fuzz-<target>.

set(kalvex_fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
set(kalvex_fuzz_links_cases kalvex_cases kalvex_engine kalvex_args)
set(kalvex_fuzz_links_entry kalvex_module_standin)
set(kalvex_fuzz_links_kernel kalvex_engine)
# Threaded calls and batches against one thread, in the kernel's test build.
set(kalvex_fuzz_links_threads kalvex_engine_knobs)
# Besides its own corpus, the reader also replays the driver's case files.
set(kalvex_fuzz_extra_cases ${CMAKE_CURRENT_SOURCE_DIR}/cases)
# Altered copies of each corpus file per replay run (a fixed sequence).
set(KALVEX_REPLAY_MUTATIONS 50 CACHE STRING "Altered inputs per corpus file in the replay tests")

function(kalvex_fuzz_links executable target)
  target_include_directories(${executable} PRIVATE ${kalvex_fuzz_dir})
  target_link_libraries(${executable} PRIVATE ${kalvex_fuzz_links_${target}})
endfunction()

if(KALVEX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KALVEX_FUZZ needs clang++ (libFuzzer); configure with CXX=clang++")
endif()

foreach(target IN ITEMS cases entry kernel threads)
  set(corpus ${kalvex_fuzz_dir}/corpus/${target} ${kalvex_fuzz_extra_${target}})
  if(EXISTS ${kalvex_fuzz_dir}/regressions/${target})
    list(APPEND corpus ${kalvex_fuzz_dir}/regressions/${target})
  endif()

  add_executable(kalvex-replay-${target} fuzz/fuzz_${target}.cpp fuzz/replay_main.cpp)
  kalvex_fuzz_links(kalvex-replay-${target} ${target})
  add_test(NAME fuzz_replay_${target}
           COMMAND kalvex-replay-${target} --mutate ${KALVEX_REPLAY_MUTATIONS} 1 ${corpus})
  set_tests_properties(fuzz_replay_${target} PROPERTIES LABELS robust)

  if(KALVEX_FUZZ)
    add_executable(kalvex-fuzz-${target} fuzz/fuzz_${target}.cpp)
    kalvex_fuzz_links(kalvex-fuzz-${target} ${target})
    target_link_options(kalvex-fuzz-${target} PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()

# Floating-point environment: each test in its own process, so that a trap
# which does fire fails that test alone.
add_executable(kalvex-fpenv-tests entry/fpenv_test.cpp)
target_link_libraries(kalvex-fpenv-tests PRIVATE kalvex_module_standin GTest::gtest_main)
gtest_discover_tests(kalvex-fpenv-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS robust)

find_package(Threads REQUIRED)
add_executable(kalvex-concurrency-tests entry/concurrency_test.cpp)
target_link_libraries(kalvex-concurrency-tests PRIVATE kalvex_module_standin GTest::gtest_main Threads::Threads)
gtest_discover_tests(kalvex-concurrency-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS concurrency)

# The real host: one octave-cli session, thousands of generated calls.
if(TARGET kalvex_octave_mex)
  find_program(KALVEX_OCTAVE_CLI octave-cli)
  if(KALVEX_OCTAVE_CLI)
    add_test(NAME octave_abuse
             COMMAND ${KALVEX_OCTAVE_CLI} --no-gui --norc --no-history --quiet
                     --eval "addpath('${CMAKE_CURRENT_SOURCE_DIR}/octave'); octave_abuse('${CMAKE_BINARY_DIR}/octave', 3000)")
    set_tests_properties(octave_abuse PROPERTIES
                         LABELS "robust;octave"
                         REQUIRED_FILES ${CMAKE_BINARY_DIR}/octave/kalvex.mex)
  endif()
endif()
