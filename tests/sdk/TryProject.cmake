# cmake -DSOURCE=dir -DWORK=dir -DCHECKOUT=dir -DTEMPLATE=dir [-DINSTALL_FROM=build | -DPREFIX=dir]
#       [-DTOOLCHAIN=file] [-DEXPECT_ERROR=regex] [-DDEFINES=a=1;b=2] [-DNO_TESTS_OK=ON]
#       [-DGUIDE=file] [-DSHIPS=module] [-DEXPECT_BUILD=regex|...] [-DREJECT_BUILD=regex]
#       -P TryProject.cmake
#
# Builds a project of a module author's out of this tree and runs its
# tests: the SDK installed from INSTALL_FROM into WORK/prefix (when given),
# SOURCE copied to WORK/src, configured (with TOOLCHAIN for win32, the
# toolchain file as the package installs it), built, and tested by its own
# ctest. With EXPECT_ERROR the configure step must fail with that message.
#
# With INSTALL_FROM, SOURCE and TOOLCHAIN may start with <prefix>/ (the
# installed package), and the project is configured as the authoring guide says,
# without a build type; so with PREFIX, a package installed already. With GUIDE (a page of the guide) the project's CMakeLists.txt is the
# listing that follows "its `CMakeLists.txt` is:" there, which must be
# SOURCE's own. With SHIPS the module ships as an author's does: WORK/build/
# ship/<module>.qnm, optimised (its .debug file says -O2 or more). The
# build's output must match every EXPECT_BUILD and no REJECT_BUILD.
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
if(PREFIX)
  # A package already in place (the release archives unpacked), used as it is.
  set(prefix "${PREFIX}")
endif()
if(INSTALL_FROM)
  step(install ${CMAKE_COMMAND} --install "${INSTALL_FROM}" --prefix "${prefix}" --component sdk)
endif()
string(REPLACE "<prefix>" "${prefix}" SOURCE "${SOURCE}")
string(REPLACE "<prefix>" "${prefix}" TOOLCHAIN "${TOOLCHAIN}")
file(COPY "${SOURCE}/" DESTINATION "${WORK}/src")
if(GUIDE)
  file(READ "${GUIDE}" readme)
  set(opening "its `CMakeLists.txt` is:\n\n```cmake\n")
  string(FIND "${readme}" "${opening}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${GUIDE} has no CMakeLists.txt listing after \"its `CMakeLists.txt` is:\"")
  endif()
  string(LENGTH "${opening}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${readme}" ${at} -1 listing)
  string(FIND "${listing}" "\n```\n" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${listing}" 0 ${end} listing)
  file(READ "${SOURCE}/CMakeLists.txt" own)
  if(NOT listing STREQUAL own)
    message(FATAL_ERROR "the CMakeLists.txt of ${GUIDE} is not ${SOURCE}/CMakeLists.txt:\n${listing}")
  endif()
  file(WRITE "${WORK}/src/CMakeLists.txt" "${listing}")
  # The API reference and the guide's pages, which the guide points at, are
  # in the package.
  foreach(page index authoring audio_model qnhost qnval)
    if(NOT EXISTS "${prefix}/share/QnSdk/doc/html/${page}.html")
      message(FATAL_ERROR "the package has no page ${page}.html of the guide (share/QnSdk/doc/html)")
    endif()
  endforeach()
  # KissFFT's licence goes where its code does (qnhost).
  if(NOT EXISTS "${prefix}/share/QnSdk/licenses/kissfft/COPYING")
    message(FATAL_ERROR "the package has no licence of KissFFT (share/QnSdk/licenses/kissfft/COPYING)")
  endif()
endif()
set(configure ${CMAKE_COMMAND} -S "${WORK}/src" -B "${WORK}/build"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DQN_CHECKOUT=${CHECKOUT}" "-DQN_TEMPLATE=${TEMPLATE}")
if(NOT INSTALL_FROM AND NOT PREFIX)
  list(APPEND configure -DCMAKE_BUILD_TYPE=Release)
endif()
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
# The cores this process may use (nproc follows a taskset), not the machine's.
execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE nproc_status)
if(NOT nproc_status EQUAL 0 OR NOT cores MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
endif()
step(build ${CMAKE_COMMAND} --build "${WORK}/build" -j ${cores})
string(REPLACE "|" ";" expect_build "${EXPECT_BUILD}")
foreach(pattern IN LISTS expect_build)
  if(NOT step_output MATCHES "${pattern}")
    message("${step_output}")
    message(FATAL_ERROR "the build's output does not match: ${pattern}")
  endif()
endforeach()
if(REJECT_BUILD AND step_output MATCHES "${REJECT_BUILD}")
  message("${step_output}")
  message(FATAL_ERROR "the build's output matches: ${REJECT_BUILD}")
endif()
# A project without tests (the native build of a module) is only built.
set(no_tests error)
if(NO_TESTS_OK)
  set(no_tests ignore)
endif()
step(test ${CMAKE_CTEST_COMMAND} --test-dir "${WORK}/build" --output-on-failure -j ${cores} --no-tests=${no_tests})
message("${step_output}")
if(SHIPS)
  set(shipped "${WORK}/build/ship/${SHIPS}.qnm")
  if(NOT EXISTS "${shipped}" OR NOT EXISTS "${shipped}.debug")
    message(FATAL_ERROR "${SHIPS} does not ship: no ${shipped} with its .debug")
  endif()
  file(STRINGS "${WORK}/build/CMakeCache.txt" type REGEX "^CMAKE_BUILD_TYPE:")
  file(STRINGS "${WORK}/build/CMakeCache.txt" objdump REGEX "^CMAKE_OBJDUMP:")
  string(REGEX REPLACE "^[^=]*=" "" objdump "${objdump}")
  step(objdump ${objdump} --dwarf=info "${shipped}.debug")
  string(REGEX MATCHALL "DW_AT_producer[^\n]*" producers "${step_output}")
  if(NOT type STREQUAL "CMAKE_BUILD_TYPE:STRING=Release" OR NOT producers)
    message(FATAL_ERROR "${SHIPS} is not built as Release (${type}), or has no debug information")
  endif()
  foreach(producer IN LISTS producers)
    if(NOT producer MATCHES " -O[23s]")
      message(FATAL_ERROR "${SHIPS} has code built without -O2 or more:\n${producer}")
    endif()
  endforeach()
  list(LENGTH producers units)
  message(STATUS "${shipped}: ${type}, ${units} units, all with -O2 or more")
endif()
