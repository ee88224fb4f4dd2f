# Cross build for 32-bit Windows with Debian's MinGW-w64 (i686-w64-mingw32).
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=win32/toolchain-i686-w64-mingw32.cmake
#
# The posix threading variant of the compilers is used: the win32 variant's
# libstdc++ lacks std::mutex, which the stand-in host needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KALVEX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KALVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALVEX_MINGW_TRIPLE}-g++-posix)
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
# nan, inf and hex floats; the case files rely on both.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")

# Every program and library of this build carries its C++, compiler and
# thread runtimes inside, so none needs a MinGW runtime DLL at load time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
