# libjpeg from Debian's libjpeg-turbo source package, which scripts/bootstrap unpacks under
# third_party/. It is built as a project of its own (its CMake build also makes tools and
# tests we do not want in our tree), from a copy in the build folder whose jmorecfg.h
# leaves out what the side picture does not need (cmake/libjpeg-config.cmake) and whose
# colour conversion is the one the picture uses (cmake/libjpeg-colour.c). Only the
# static library is built: no SIMD code, no TurboJPEG API, no arithmetic coding; with
# --gc-sections the program keeps only the decompressor functions it calls.
include(ExternalProject)

set(QUILL_JPEG_SOURCE_DIR ${PROJECT_SOURCE_DIR}/third_party/libjpeg-turbo
    CACHE PATH "Unpacked libjpeg-turbo source tree")
if(NOT EXISTS ${QUILL_JPEG_SOURCE_DIR}/jpeglib.h)
  message(FATAL_ERROR "No libjpeg-turbo source in ${QUILL_JPEG_SOURCE_DIR}: "
                      "run scripts/bootstrap (it unpacks Debian's source package there)")
endif()

set(quill_jpeg_source ${CMAKE_BINARY_DIR}/libjpeg-turbo/source)
set(quill_jpeg_build ${CMAKE_BINARY_DIR}/libjpeg-turbo/build)
set(quill_jpeg_library ${quill_jpeg_build}/libjpeg.a)
set(quill_jpeg_config ${PROJECT_SOURCE_DIR}/cmake/libjpeg-config.cmake)
set(quill_jpeg_colour ${PROJECT_SOURCE_DIR}/cmake/libjpeg-colour.c)
# No unwind tables (nothing unwinds through libjpeg: its errors come back by longjmp) and no
# JPEGMEM variable (reading it links sscanf). Where the program is optimised at link time,
# the decoder is too: its archive then holds GCC's intermediate code, written by GCC's ar.
set(quill_jpeg_c_flags "-ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -DNO_GETENV")
set(quill_jpeg_archiver)
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION)
  string(APPEND quill_jpeg_c_flags " -flto")
  set(quill_jpeg_archiver -DCMAKE_AR=${CMAKE_C_COMPILER_AR} -DCMAKE_RANLIB=${CMAKE_C_COMPILER_RANLIB})
endif()
ExternalProject_Add(libjpeg_turbo
  PREFIX ${CMAKE_BINARY_DIR}/libjpeg-turbo
  SOURCE_DIR ${quill_jpeg_source}
  BINARY_DIR ${quill_jpeg_build}
  DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E rm -rf <SOURCE_DIR>
           COMMAND ${CMAKE_COMMAND} -E copy_directory ${QUILL_JPEG_SOURCE_DIR} <SOURCE_DIR>
  PATCH_COMMAND ${CMAKE_COMMAND} -DHEADER=<SOURCE_DIR>/jmorecfg.h -P ${quill_jpeg_config}
        COMMAND ${CMAKE_COMMAND} -E copy ${quill_jpeg_colour} <SOURCE_DIR>/jdcolor.c
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    "-DCMAKE_C_FLAGS=${quill_jpeg_c_flags}" ${quill_jpeg_archiver}
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
    -DWITH_ARITH_DEC=OFF -DWITH_ARITH_ENC=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static
  BUILD_BYPRODUCTS ${quill_jpeg_library}
  INSTALL_COMMAND ""
  TEST_COMMAND "")
# A changed configuration copies the source afresh.
ExternalProject_Add_StepDependencies(libjpeg_turbo download ${quill_jpeg_config} ${quill_jpeg_colour})

# jpeglib.h and jmorecfg.h come from the configured copy, jconfig.h from the build folder.
file(MAKE_DIRECTORY ${quill_jpeg_source} ${quill_jpeg_build})
add_library(quill_jpeg STATIC IMPORTED GLOBAL)
set_target_properties(quill_jpeg PROPERTIES
  IMPORTED_LOCATION ${quill_jpeg_library}
  INTERFACE_INCLUDE_DIRECTORIES "${quill_jpeg_source};${quill_jpeg_build}")
add_dependencies(quill_jpeg libjpeg_turbo)
