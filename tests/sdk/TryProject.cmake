# cmake -DSOURCE=dir -DWORK=dir -DCHECKOUT=dir -DTEMPLATE=dir [-DINSTALL_FROM=build]
#       [-DTOOLCHAIN=file] [-DEXPECT_ERROR=regex] [-DDEFINES=a=1;b=2] [-DNO_TESTS_OK=ON]
#       -P TryProject.cmake
#
# Builds a project of a module author's out of this tree and runs its
# tests: the SDK installed from INSTALL_FROM into WORK/prefix (when given),
# SOURCE copied to WORK/src, configured (with TOOLCHAIN for win32, the
# toolchain file as the package installs it), built, and tested by its own
# ctest. With EXPECT_ERROR the configure step must fail with that message.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(step_output "${out}${err}" PARENT_SCOPE)
  set(step_status "${status}" PARENT_SCOPE)
  if(NOT status EQUAL 0 AND NOT what STREQUAL "configure-may-fail")
    message("${out}${err}")
    message(FATAL_ERROR "${what} failed (${status})")
  endif()
endfunction()

set(prefix "${WORK}/prefix")
if(INSTALL_FROM)
  step(install ${CMAKE_COMMAND} --install "${INSTALL_FROM}" --prefix "${prefix}" --component sdk)
endif()
file(COPY "${SOURCE}/" DESTINATION "${WORK}/src")
set(configure ${CMAKE_COMMAND} -S "${WORK}/src" -B "${WORK}/build" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DQN_CHECKOUT=${CHECKOUT}" "-DQN_TEMPLATE=${TEMPLATE}")
if(TOOLCHAIN)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
if(DEFINED ENV{WINEPREFIX})
  # The wineserver the calling test run started.
  list(APPEND configure "-DQN_WINEPREFIX=$ENV{WINEPREFIX}")
endif()
foreach(define IN LISTS DEFINES)
  list(APPEND configure "-D${define}")
endforeach()

if(EXPECT_ERROR)
  step(configure-may-fail ${configure})
  message("${step_output}")
  if(step_status EQUAL 0)
    message(FATAL_ERROR "the configure step passed; expected it to stop with: ${EXPECT_ERROR}")
  endif()
  if(NOT step_output MATCHES "${EXPECT_ERROR}")
    message(FATAL_ERROR "the configure step stopped without: ${EXPECT_ERROR}")
  endif()
  return()
endif()
step(configure ${configure})
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
step(build ${CMAKE_COMMAND} --build "${WORK}/build" -j ${cores})
# A project without tests (the native build of a module) is only built.
set(no_tests error)
if(NO_TESTS_OK)
  set(no_tests ignore)
endif()
step(test ${CMAKE_CTEST_COMMAND} --test-dir "${WORK}/build" --output-on-failure -j ${cores} --no-tests=${no_tests})
message("${step_output}")
