# Flags that keep IEEE double arithmetic exact and reproducible, from
# platform/fp_flags.txt (every build path reads that list): no fused
# multiply-add contraction, constants not folded on the assumption of
# round-to-nearest, and on 32-bit x86 doubles in SSE2 registers rather than
# the x87's extended precision. Value-changing optimisations stay off, as
# they are by default.
set(KALVEX_FP_FLAGS_FILE ${CMAKE_SOURCE_DIR}/platform/fp_flags.txt)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KALVEX_FP_FLAGS_FILE})
file(STRINGS ${KALVEX_FP_FLAGS_FILE} kalvex_fp_lines)
foreach(line IN LISTS kalvex_fp_lines)
  if(line MATCHES "^all:(.*)$")
    separate_arguments(KALVEX_FP_FLAGS UNIX_COMMAND "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^x86-32:(.*)$")
    separate_arguments(KALVEX_FP_FLAGS_X86_32 UNIX_COMMAND "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT KALVEX_FP_FLAGS OR NOT KALVEX_FP_FLAGS_X86_32)
  message(FATAL_ERROR "${KALVEX_FP_FLAGS_FILE} lacks its 'all:' or its 'x86-32:' line")
endif()

add_compile_options(${KALVEX_FP_FLAGS})
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(${KALVEX_FP_FLAGS_X86_32})
endif()
