# Flags that keep IEEE double arithmetic exact and reproducible: no fused
# multiply-add contraction, no value-changing optimisations, and on 32-bit x86
# doubles in SSE2 registers rather than the x87's extended precision.
add_compile_options(-ffp-contract=off -fno-fast-math -frounding-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(-msse2 -mfpmath=sse)
endif()
