# Cross build of the 32-bit Windows modules with Debian's MinGW-w64
# (i686-w64-mingw32):
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=win32/toolchain-i686-w64-mingw32.cmake
#
# The win32 threading variant of the compilers: its runtime is plain Win32
# (TLS slots, critical sections, semaphores) and starts no threads, where the
# posix variant links winpthreads, which imports functions of Windows XP and
# Vista. Its libstdc++ has no std::mutex or std::thread, so nothing in the
# modules may need them. The stand-in host does; it is built with
# toolchain-i686-w64-mingw32-posix.cmake in a tree of its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KALVEX_MINGW_TRIPLE i686-w64-mingw32)
if(NOT KALVEX_MINGW_THREADS)
  set(KALVEX_MINGW_THREADS win32)
endif()
set(CMAKE_C_COMPILER ${KALVEX_MINGW_TRIPLE}-gcc-${KALVEX_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${KALVEX_MINGW_TRIPLE}-g++-${KALVEX_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${KALVEX_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${KALVEX_MINGW_TRIPLE}-dlltool)

# Headers, libraries and CMake packages come from the MinGW tree only, never
# from the build machine (whose Highway, GoogleTest, ... are Linux builds).
set(CMAKE_FIND_ROOT_PATH /usr/${KALVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# MinGW's own C99 stdio instead of msvcrt's: %.17g and two-digit exponents
# ("1e+30", not msvcrt's "1e+030") then print as on Linux, and strtod reads
# nan, inf and hex floats; the case files rely on both. The Windows headers
# declare nothing newer than Windows 2000, the oldest system the modules
# load on.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -D_WIN32_WINNT=0x0500 -DWINVER=0x0500")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -D_WIN32_WINNT=0x0500 -DWINVER=0x0500")

# Every program and library of this build carries its C++ and compiler
# runtimes inside, so none needs a MinGW runtime DLL at load time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
