# cmake -DCXX=<compiler> -DSOURCE=<file> -DINCLUDE=<dir> [-DDEFINES=A=1;B=2]
#       [-DEXPECT_ERROR=<text>] -P CompileCheck.cmake
# Compiles SOURCE against the SDK headers. Without EXPECT_ERROR it must
# compile; with it, it must fail with a message containing that text.
cmake_minimum_required(VERSION 3.25)
set(args -std=c++17 -fsyntax-only -Werror -I${INCLUDE} -DQN_MEMBER_POINTER_FORM=2 -DQN_ASSERTIONS=1)
foreach(d IN LISTS DEFINES)
  list(APPEND args -D${d})
endforeach()
execute_process(COMMAND ${CXX} ${args} ${SOURCE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(DEFINED EXPECT_ERROR)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${SOURCE} (${DEFINES}) compiled; it must not")
  endif()
  string(FIND "${out}" "${EXPECT_ERROR}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${SOURCE} (${DEFINES}) failed without '${EXPECT_ERROR}':\n${out}")
  endif()
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} (${DEFINES}) does not compile:\n${out}")
endif()
