# cmake -DFILE=setup.exe -DBUDGET=BYTES -P size_budget.cmake
# Fails the build when FILE is larger than BUDGET bytes, so that the program cannot grow past
# its budget unnoticed.
file(SIZE ${FILE} size)
if(size GREATER BUDGET)
  message(FATAL_ERROR "${FILE} is ${size} bytes, over its budget of ${BUDGET} bytes "
                      "(see Size of setup.exe in the README)")
endif()
message(STATUS "${FILE}: ${size} bytes, budget ${BUDGET}")
