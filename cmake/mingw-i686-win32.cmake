# The setup program's 32-bit compilers: mingw-i686.cmake in the win32 thread model.
set(QUILL_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
