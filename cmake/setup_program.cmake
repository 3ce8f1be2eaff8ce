# setup.exe comes from a build of its own below this tree (setup-program/), configured with
# QUILL_SETUP_ONLY and the win32 thread model's compilers (QUILL_SETUP_TOOLCHAIN, named by
# this tree's toolchain file): no winpthreads, which the posix model's libstdc++ links into
# every program, and no std::thread or std::mutex either, which quillpack and the tests keep
# here. It is copied to this tree's bin/setup.exe; the target `setup` names that file, for
# $<TARGET_FILE:setup> and for what depends on it. The sub-build runs on every build (its own
# Ninja decides what is out of date) and takes its parallel jobs from CMAKE_BUILD_PARALLEL_LEVEL.
include(ExternalProject)

set(quill_setup_build ${CMAKE_BINARY_DIR}/setup-program)
ExternalProject_Add(setup_program
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${quill_setup_build}
  PREFIX ${CMAKE_BINARY_DIR}/setup-program-steps
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_CACHE_ARGS
    -DCMAKE_TOOLCHAIN_FILE:FILEPATH=${QUILL_SETUP_TOOLCHAIN}
    -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
    -DQUILL_SETUP_ONLY:BOOL=ON
    -DQUILL_JPEG_SOURCE_DIR:PATH=${QUILL_JPEG_SOURCE_DIR}
    -DQUILL_DEFLATE_SOURCE_DIR:PATH=${QUILL_DEFLATE_SOURCE_DIR}
    -DQUILL_SERVICE_ACCOUNT_PASSWORD:STRING=${QUILL_SERVICE_ACCOUNT_PASSWORD}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target setup
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/bin/setup.exe
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/bin/setup.exe ${CMAKE_BINARY_DIR}/bin/setup.exe
  TEST_COMMAND "")

add_executable(setup IMPORTED GLOBAL)
set_target_properties(setup PROPERTIES IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/bin/setup.exe)
add_dependencies(setup setup_program)
