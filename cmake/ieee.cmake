# Flags that keep IEEE double arithmetic exact and reproducible: no fused
# multiply-add contraction, constants not folded on the assumption of
# round-to-nearest, and on 32-bit x86 doubles in SSE2 registers rather than
# the x87's extended precision. Value-changing optimisations stay off, as
# they are by default.
add_compile_options(-ffp-contract=off -frounding-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(-msse2 -mfpmath=sse)
endif()
