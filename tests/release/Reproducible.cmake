# cmake -DSOURCE=dir -DWORK=dir -DDIST=dir -DBUILD_TYPE=type [-DGENERATOR=name] [-DTOOLCHAIN=file]
#       -DTARGETS=a;b [-DAUTHOR=dir -DAUTHOR_TESTS=regex] -P Reproducible.cmake
#
# Builds the shipped files a second time from a copy of the sources at
# another path, in a build folder at another path, and fails unless every
# file it ships has the same SHA-256 as the one in DIST.
#
# With AUTHOR (a module author's project that takes this tree through
# add_subdirectory, QN_CHECKOUT) the second build is that project's, with
# the shipped modules asked for: the tools and modules it builds must be
# the same bytes as this project's own build made, its tests must be its
# own module's and the shipped modules' (none of this project's others),
# and those matching AUTHOR_TESTS must pass. One rebuild of the tools so
# serves both questions.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/sources")
foreach(entry CMakeLists.txt CMakePresets.json README.md cmake sdk host validator modules examples docs
              tests templates bench)
  file(COPY "${SOURCE}/${entry}" DESTINATION "${WORK}/sources")
endforeach()
if(AUTHOR)
  file(COPY "${AUTHOR}/" DESTINATION "${WORK}/author")
  set(configure ${CMAKE_COMMAND} -S "${WORK}/author" -B "${WORK}/elsewhere" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
      "-DQN_DIST_DIR=${WORK}/dist" "-DQN_CHECKOUT=${WORK}/sources" "-DQN_TEMPLATE=${WORK}/sources/templates/module"
      -DQN_BUILD_SHIPPED=ON)
  set(TARGETS all)
else()
  set(configure ${CMAKE_COMMAND} -S "${WORK}/sources" -B "${WORK}/elsewhere" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
      "-DQN_DIST_DIR=${WORK}/dist")
endif()
# The first build's generator: the second build is the same build elsewhere.
if(GENERATOR)
  list(APPEND configure -G "${GENERATOR}")
endif()
if(TOOLCHAIN)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${WORK}/sources/cmake/${TOOLCHAIN}")
endif()
execute_process(COMMAND ${configure} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the second build failed")
endif()
# The cores this process may use (nproc follows a taskset), not the machine's.
execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE nproc_status)
if(NOT nproc_status EQUAL 0 OR NOT cores MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/elsewhere" -j ${cores} --target ${TARGETS}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the second build failed")
endif()
file(GLOB shipped RELATIVE "${DIST}" "${DIST}/*")
set(differ "")
foreach(name IN LISTS shipped)
  file(SHA256 "${DIST}/${name}" ours)
  if(NOT EXISTS "${WORK}/dist/${name}")
    list(APPEND differ "${name} (not built the second time)")
    continue()
  endif()
  file(SHA256 "${WORK}/dist/${name}" theirs)
  message(STATUS "${ours}  ${name}")
  if(NOT ours STREQUAL theirs)
    list(APPEND differ "${name}")
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "not reproducible: ${differ}")
endif()
list(LENGTH shipped n)
message(STATUS "${n} shipped files, the same bytes from both builds")
if(NOT AUTHOR)
  return()
endif()
# Of this project, the author's build holds the shipped modules' tests only.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${WORK}/elsewhere" -N OUTPUT_VARIABLE listed
                RESULT_VARIABLE rc)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" listed "${listed}")
file(GLOB modules RELATIVE "${DIST}" "${DIST}/*.qnm")
string(REPLACE ".qnm" "" modules "${modules}")
string(REPLACE ";" "|" modules "${modules}")
set(foreign "")
foreach(line IN LISTS listed)
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
  if(NOT name MATCHES "^(${modules})\\." AND NOT name MATCHES "${AUTHOR_TESTS}")
    list(APPEND foreign "${name}")
  endif()
endforeach()
if(NOT rc EQUAL 0 OR NOT listed OR foreign)
  message(FATAL_ERROR "the author's project holds tests of this project's beyond its shipped modules': ${foreign}")
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${WORK}/elsewhere" --output-on-failure -j ${cores}
                        -R "${AUTHOR_TESTS}" --no-tests=error
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the author's tests failed")
endif()
