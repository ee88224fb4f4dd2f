# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; the
# programs run on this machine under qemu-user (qemu-aarch64), pointed at
# the cross sysroot that Debian's cross packages install.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#
# scripts/aarch64 does this, with GoogleTest built from Debian's sources.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KALVEX_CROSS_TRIPLE aarch64-linux-gnu)
set(KALVEX_CROSS_SYSROOT /usr/${KALVEX_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${KALVEX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KALVEX_CROSS_TRIPLE}-g++)

# CTest, and GoogleTest's test discovery at build time, run every program
# of this build through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${KALVEX_CROSS_SYSROOT})

# Headers, libraries and CMake packages from the cross tree only, never from
# the build machine (whose GoogleTest, Highway, ... are x86-64 builds).
set(CMAKE_FIND_ROOT_PATH ${KALVEX_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
