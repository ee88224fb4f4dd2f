# Fails when the disassembly of LIB holds any fused multiply-add (FMA3, FMA4
# or AVX-512 forms), and checks that the disassembly is not empty.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIB}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${LIB} failed (${rc})")
endif()
string(REGEX MATCHALL "[\n\t ]v?f(n)?m(add|sub|addsub|subadd)[0-9]*[ps][sd][^\n]*" fused "${listing}")
if(fused)
  list(LENGTH fused count)
  list(GET fused 0 first)
  message(FATAL_ERROR "${LIB}: ${count} fused multiply-add instructions, the first:${first}")
endif()
string(REGEX MATCHALL "mulsd|mulpd" products "${listing}")
list(LENGTH products count)
if(count LESS 100)
  message(FATAL_ERROR "${LIB}: only ${count} multiplications found; is this the kernel?")
endif()
message(STATUS "${LIB}: ${count} multiplications, no fused multiply-add")
