# The setup program's 64-bit compilers: mingw-x86_64.cmake in the win32 thread model.
set(QUILL_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-x86_64.cmake)
