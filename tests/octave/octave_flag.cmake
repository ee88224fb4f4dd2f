# The Octave interrupt shim compiled against the three forms of Octave's
# pending-interrupt flag (7: plain sig_atomic_t; 8 and later:
# std::atomic<int>, or std::atomic<sig_atomic_t> where a distribution
# patches it), one program each with its own stand-in quit.h. Needs no
# Octave.
foreach(form plain atomic_int atomic_sig_atomic)
  add_executable(kalvex-octave-flag-${form} octave/octave_flag_test.cpp)
  target_include_directories(kalvex-octave-flag-${form} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/octave/flag/${form})
  target_compile_definitions(kalvex-octave-flag-${form} PRIVATE KALVEX_HOST_OCTAVE KALVEX_FLAG_${form})
  target_link_libraries(kalvex-octave-flag-${form} PRIVATE kalvex_entry GTest::gtest_main)
  gtest_discover_tests(kalvex-octave-flag-${form} TEST_PREFIX "octave_flag_${form}." DISCOVERY_TIMEOUT 60)
endforeach()
