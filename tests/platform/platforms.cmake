# The same doubles on other CPUs and machines as here: the driver with
# glibc on the code paths of a CPU without FMA, and the driver and test
# programs cross-built for aarch64 and run under qemu-user
# (scripts/aarch64). Both compare the driver's outputs on the reference
# vectors and generated cases bit for bit.
if(CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_test(NAME bits_no_fma
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/platform/platform_bits.py nofma --cli $<TARGET_FILE:kalvex-cli>
          --reference ${CMAKE_CURRENT_SOURCE_DIR}/cases/reference.txt)
set_tests_properties(bits_no_fma PROPERTIES LABELS platform)

add_test(NAME aarch64.cross_qemu
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/aarch64 ${CMAKE_BINARY_DIR}/aarch64-cross $<TARGET_FILE:kalvex-cli>)
set_tests_properties(aarch64.cross_qemu PROPERTIES TIMEOUT 900 LABELS aarch64)
