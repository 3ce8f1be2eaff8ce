# GoogleTest from Debian's source tree, built with the same compiler as the code under test.
include(GoogleTest)
enable_testing()

if(NOT QUILL_FUZZ)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ${WIN32} CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# quill_add_test(NAME SOURCES ... LIBS ... [FIXTURES ...] [PROPERTIES ...]): one GoogleTest
# program, each case its own CTest test, needing the named CTest fixtures and carrying the
# further CTest properties given. Under the Windows build the cases are listed and run
# through the Wine runner.
function(quill_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;FIXTURES;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  set(properties TIMEOUT 300)
  if(ARG_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  list(APPEND properties ${ARG_PROPERTIES})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "${name}."
                       PROPERTIES ${properties})
endfunction()

# quill_add_win98_run(NAME FILTER): runs the cases of test program NAME that match the
# GoogleTest FILTER once more, with Wine reporting Windows 98 to the program.
function(quill_add_win98_run name filter)
  if(WIN32)
    add_test(NAME ${name}.as_windows_98
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run --prefix ${CMAKE_BINARY_DIR}/wine --win98
                     $<TARGET_FILE:${name}> --gtest_filter=${filter})
    set_tests_properties(${name}.as_windows_98 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
