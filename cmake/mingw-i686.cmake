# Cross-compiling for 32-bit Windows (PE32) with MinGW-w64. Debian's compilers come in two
# thread models: posix, whose libstdc++ has std::thread and std::mutex on winpthreads, builds
# quillpack and the tests; win32, without a threads library, builds the setup program
# (through mingw-i686-win32.cmake, which sets QUILL_MINGW_THREADS before this file).
if(NOT QUILL_MINGW_THREADS)
  set(QUILL_MINGW_THREADS posix)
endif()
set(QUILL_SETUP_TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/mingw-i686-win32.cmake)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-${QUILL_MINGW_THREADS})
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-${QUILL_MINGW_THREADS})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Windows programs run under Wine; see scripts/wine-run.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
