# cmake -DFILE=setup.exe -DBUDGET=BYTES [-DENFORCE=ON] -P size_budget.cmake
# Reports FILE's size against its budget; with ENFORCE, fails the build when FILE is larger,
# so that the program cannot grow past its budget unnoticed.
file(SIZE ${FILE} size)
if(size GREATER BUDGET)
  if(ENFORCE)
    set(kind FATAL_ERROR)
  else()
    set(kind WARNING)
  endif()
  message(${kind} "${FILE} is ${size} bytes, over its budget of ${BUDGET} bytes "
                  "(see Size of setup.exe in the README)")
endif()
message(STATUS "${FILE}: ${size} bytes, budget ${BUDGET}")
