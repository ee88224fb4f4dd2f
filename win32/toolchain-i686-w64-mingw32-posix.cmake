# Cross build of the stand-in host kalvex-host.exe: the settings of
# toolchain-i686-w64-mingw32.cmake with the posix threading variant of the
# compilers, whose libstdc++ has the std::mutex that the host needs.
set(KALVEX_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-i686-w64-mingw32.cmake)
