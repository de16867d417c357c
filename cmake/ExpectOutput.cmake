# cmake -DCOMMAND="cmd|args" -DEXPECT_STATUS=N -DEXPECT="regex|regex" -P ExpectOutput.cmake
# Runs a command and passes when it exits with EXPECT_STATUS and its output
# matches every one of the EXPECT regular expressions; with -DSTDOUT_JSON=1
# its standard output alone must also be one JSON document. With -DREPEAT=N
# the command runs N times and each run must pass (for what fails only in
# some runs).
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" COMMAND "${COMMAND}")
string(REPLACE "|" ";" EXPECT "${EXPECT}")
if(NOT DEFINED REPEAT)
  set(REPEAT 1)
endif()
foreach(run RANGE 1 ${REPEAT})
  execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  string(REPLACE "\r" "" all "${all}")
  message("${all}")
  if(NOT "${status}" STREQUAL "${EXPECT_STATUS}")
    message(FATAL_ERROR "run ${run} of ${REPEAT}: exit status ${status}, expected ${EXPECT_STATUS}")
  endif()
  if(STDOUT_JSON)
    string(JSON kind ERROR_VARIABLE problem TYPE "${out}")
    if(problem)
      message(FATAL_ERROR "standard output is not JSON: ${problem}")
    endif()
  endif()
  foreach(pattern IN LISTS EXPECT)
    if(NOT all MATCHES "${pattern}")
      message(FATAL_ERROR "run ${run} of ${REPEAT}: output does not match: ${pattern}")
    endif()
  endforeach()
endforeach()
