# Cross-compiling the Windows console build with mingw-w64 (Debian:
# g++-mingw-w64-x86-64-posix, whose POSIX thread model gives std::thread
# and std::mutex): cmake --preset windows, or -DCMAKE_TOOLCHAIN_FILE=this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(veskaro_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${veskaro_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${veskaro_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${veskaro_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${veskaro_mingw})
# Programs from the build machine, libraries and headers only from the
# target's tree (and from prefixes named on the command line).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Linked statically (the C++ runtime and winpthread inside each program), so
# that a program runs without DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# The test programs run under wine (tests/CMakeLists.txt).
find_program(VESKARO_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(VESKARO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VESKARO_WINE})
endif()
