# The floating-point header refuses a 32-bit x86 build whose doubles
# would use the x87, whatever build path compiles it; with SSE2 doubles it
# compiles. Checked with this build's compiler in 32-bit mode (the header
# alone, no C library needed), and with the MinGW-w64 cross compiler of the
# Windows module when it is installed. The SSE2 flags are those of
# platform/fp_flags.txt, which every build path adds on 32-bit x86.
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
  return()
endif()
set(fp_probe ${CMAKE_CURRENT_SOURCE_DIR}/support/fp_strict_probe.cpp)
set(fp_refusal "32-bit x86 without SSE2 double arithmetic")

set(fp_compilers "native|${CMAKE_CXX_COMPILER}|-m32")
find_program(KALVEX_MINGW_CXX i686-w64-mingw32-g++-win32)
if(KALVEX_MINGW_CXX)
  list(APPEND fp_compilers "mingw|${KALVEX_MINGW_CXX}|-DKALVEX_PROBE_SYSTEM_HEADER")
endif()
foreach(entry IN LISTS fp_compilers)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 cxx)
  list(GET entry 2 extra)
  add_test(NAME fp_strict.${name}_x87_refused
    COMMAND ${cxx} ${extra} -mno-sse2 -fsyntax-only -I${CMAKE_SOURCE_DIR}/platform ${fp_probe})
  set_tests_properties(fp_strict.${name}_x87_refused PROPERTIES
    PASS_REGULAR_EXPRESSION "${fp_refusal}")
  add_test(NAME fp_strict.${name}_sse2_accepted
    COMMAND ${cxx} ${extra} ${KALVEX_FP_FLAGS_X86_32} -fsyntax-only -I${CMAKE_SOURCE_DIR}/platform ${fp_probe})
endforeach()
