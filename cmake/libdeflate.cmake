# CRC-32 from libdeflate: target quill_crc32_library.
#
# The Windows trees build libdeflate's CRC-32 from Debian's libdeflate source package, which
# scripts/bootstrap unpacks under third_party/: only crc32.c and the x86 processor feature
# check it dispatches on (carry-less multiply, with and without AVX, chosen at run time;
# slice-by-8 tables otherwise), none of the compressor or decompressor. The native and the
# fuzz tree link the system's libdeflate (libdeflate-dev).
if(TARGET quill_crc32_library)
  return()
endif()

if(WIN32)
  set(QUILL_DEFLATE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/third_party/libdeflate
      CACHE PATH "Unpacked libdeflate source tree")
  if(NOT EXISTS ${QUILL_DEFLATE_SOURCE_DIR}/lib/crc32.c)
    message(FATAL_ERROR "No libdeflate source in ${QUILL_DEFLATE_SOURCE_DIR}: "
                        "run scripts/bootstrap (it unpacks Debian's source package there)")
  endif()
  add_library(quill_crc32_library STATIC
    ${QUILL_DEFLATE_SOURCE_DIR}/lib/crc32.c
    ${QUILL_DEFLATE_SOURCE_DIR}/lib/x86/cpu_features.c)
  target_include_directories(quill_crc32_library SYSTEM PUBLIC ${QUILL_DEFLATE_SOURCE_DIR})
  # Its own code's settings, not ours: optimised even where the program is built for size,
  # no unwind tables (nothing unwinds through it), and no warnings of our levels.
  target_compile_options(quill_crc32_library PRIVATE -O2 -w -fno-asynchronous-unwind-tables)
else()
  find_library(LIBDEFLATE_LIBRARY deflate REQUIRED)
  find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
  add_library(quill_crc32_library UNKNOWN IMPORTED GLOBAL)
  set_target_properties(quill_crc32_library PROPERTIES
    IMPORTED_LOCATION ${LIBDEFLATE_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LIBDEFLATE_INCLUDE_DIR})
endif()
