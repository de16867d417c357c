# A test that runs a command and holds its exit status and output to what
# it must say:
#
#   qn_expect_test(NAME name STATUS status RUN command [args...]
#                  [EXPECT regex...]     every one must match the output
#                  [REJECT regex...]     none may match it
#                  [REPEAT n]            the command runs n times, each run held so
#                  [STDOUT_JSON]         standard output alone is one JSON document
#                  [CALL_LINES FUNCTION=TEXT...] [SOURCE_MAP PREFIX=DIR]
#                  [WORKING_DIRECTORY dir])
#
# Each regex is one CMake regular expression, `|` an alternative in it as
# anywhere. CALL_LINES: each line the output names for FUNCTION ("FUNCTION
# in ENTRY from ... at PREFIX/FILE:LINE") holds TEXT (or one of TEXT/TEXT...)
# in DIR/FILE: the call's own line, not a neighbour's. The command may hold
# generator expressions; an argument holding `|` is several (as a command
# kept in one variable, an emulator and its program, is written).
#
# What the test is to check is written, each piece as it was given, into
# a file of the build folder that cmake/ExpectOutput.cmake reads: nothing
# is split or joined on its way (a pattern may hold `;` or `[`).
function(qn_expect_test)
  set(keywords NAME STATUS RUN EXPECT REJECT REPEAT STDOUT_JSON CALL_LINES SOURCE_MAP WORKING_DIRECTORY)
  set(mode "")
  set(name "")
  set(content "")
  set(where "")
  foreach(list IN ITEMS RUN EXPECT REJECT CALL_LINES)
    set(count_${list} 0)
  endforeach()
  math(EXPR last "${ARGC} - 1")
  # (Argument by argument through ARGV<n>: a list of them would join
  # patterns that hold an unmatched bracket.)
  foreach(i RANGE 0 ${last})
    set(arg "${ARGV${i}}")
    if(arg IN_LIST keywords)
      set(mode "${arg}")
      if(mode STREQUAL "STDOUT_JSON")
        string(APPEND content "set(STDOUT_JSON 1)\n")
      endif()
      continue()
    endif()
    if(mode STREQUAL "NAME")
      set(name "${arg}")
    elseif(mode STREQUAL "STATUS")
      string(APPEND content "set(EXPECT_STATUS [==[${arg}]==])\n")
    elseif(mode STREQUAL "REPEAT")
      string(APPEND content "set(REPEAT [==[${arg}]==])\n")
    elseif(mode STREQUAL "WORKING_DIRECTORY")
      set(where WORKING_DIRECTORY "${arg}")
    elseif(mode STREQUAL "SOURCE_MAP")
      string(APPEND content "set(SOURCE_MAP [==[${arg}]==])\n")
    elseif(mode STREQUAL "RUN")
      string(REPLACE "|" ";" pieces "${arg}")
      foreach(piece IN LISTS pieces)
        math(EXPR count_RUN "${count_RUN} + 1")
        string(APPEND content "set(RUN_${count_RUN} [==[${piece}]==])\n")
      endforeach()
    elseif(mode MATCHES "^(EXPECT|REJECT|CALL_LINES)$")
      math(EXPR count_${mode} "${count_${mode}} + 1")
      string(APPEND content "set(${mode}_${count_${mode}} [==[${arg}]==])\n")
    else()
      message(FATAL_ERROR "qn_expect_test: '${arg}' is not after a keyword")
    endif()
  endforeach()
  if(name STREQUAL "" OR count_RUN EQUAL 0 OR NOT content MATCHES "EXPECT_STATUS")
    message(FATAL_ERROR "qn_expect_test ${name}: NAME, STATUS and RUN are needed")
  endif()
  foreach(list IN ITEMS RUN EXPECT REJECT CALL_LINES)
    string(APPEND content "set(${list}_COUNT ${count_${list}})\n")
  endforeach()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/expect/${name}.cmake")
  file(GENERATE OUTPUT "${file}" CONTENT "${content}")
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} "-DEXPECTATIONS=${file}" -P ${PROJECT_SOURCE_DIR}/cmake/ExpectOutput.cmake
           ${where})
endfunction()

