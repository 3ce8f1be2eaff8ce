# CRC-32 from libdeflate: target quill_crc32_library.
#
# The Windows trees build libdeflate's CRC-32 from Debian's libdeflate source package, which
# scripts/bootstrap unpacks under third_party/: only crc32.c and the x86 processor feature
# check it dispatches on, none of the compressor or decompressor. The native and the fuzz
# tree link the system's libdeflate (libdeflate-dev).
if(TARGET quill_crc32_library)
  return()
endif()

if(NOT WIN32)
  find_library(LIBDEFLATE_LIBRARY deflate REQUIRED)
  find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
  add_library(quill_crc32_library UNKNOWN IMPORTED GLOBAL)
  set_target_properties(quill_crc32_library PROPERTIES
    IMPORTED_LOCATION ${LIBDEFLATE_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LIBDEFLATE_INCLUDE_DIR})
  return()
endif()

set(QUILL_DEFLATE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/third_party/libdeflate
    CACHE PATH "Unpacked libdeflate source tree")
if(NOT EXISTS ${QUILL_DEFLATE_SOURCE_DIR}/lib/crc32.c)
  message(FATAL_ERROR "No libdeflate source in ${QUILL_DEFLATE_SOURCE_DIR}: "
                      "run scripts/bootstrap (it unpacks Debian's source package there)")
endif()

# Copies lib/FILE of the source into the build folder with the text OLD made NEW, and stops
# when OLD is not there (another libdeflate than the one this was written for).
set(quill_deflate_copy ${CMAKE_BINARY_DIR}/libdeflate)
function(quill_deflate_edit file old new)
  file(READ ${QUILL_DEFLATE_SOURCE_DIR}/lib/${file} text)
  string(FIND "${text}" "${old}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "lib/${file} of ${QUILL_DEFLATE_SOURCE_DIR} has no \"${old}\": "
                        "check cmake/libdeflate.cmake against this libdeflate")
  endif()
  string(REPLACE "${old}" "${new}" text "${text}")
  file(CONFIGURE OUTPUT ${quill_deflate_copy}/${file} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUILL_DEFLATE_SOURCE_DIR}/lib/${file})
endfunction()

# Two settings of its own, for size: where the processor has carry-less multiply, the
# variant without AVX only (1.5 KB less; several GB/s either way, far beyond the speed of an
# installation); where it has none (processors made before about 2010), the byte-at-a-time
# table of 1 KB instead of slice-by-8 (8 KB less; about 400 MB/s instead of 1.7 GB/s).
quill_deflate_edit(crc32.c "#  define DEFAULT_IMPL crc32_slice8" "#  define DEFAULT_IMPL crc32_slice1")
quill_deflate_edit(x86/crc32_impl.h "#if HAVE_PCLMUL_INTRIN && HAVE_AVX_INTRIN && "
                   "#if 0 && HAVE_PCLMUL_INTRIN && HAVE_AVX_INTRIN && ")

# The edited copies come first: crc32.c finds "x86/crc32_impl.h" beside itself, and the
# rest of the source through the include folders.
add_library(quill_crc32_library STATIC
  ${quill_deflate_copy}/crc32.c
  ${QUILL_DEFLATE_SOURCE_DIR}/lib/x86/cpu_features.c)
target_include_directories(quill_crc32_library SYSTEM PUBLIC ${QUILL_DEFLATE_SOURCE_DIR})
target_include_directories(quill_crc32_library PRIVATE ${QUILL_DEFLATE_SOURCE_DIR}/lib
                           ${QUILL_DEFLATE_SOURCE_DIR}/lib/x86)
# Its own code's settings, not ours: optimised even where the program is built for size,
# no unwind tables (nothing unwinds through it), and no warnings of our levels.
target_compile_options(quill_crc32_library PRIVATE -O2 -w -fno-asynchronous-unwind-tables)
