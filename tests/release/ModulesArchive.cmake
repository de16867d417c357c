# cmake -DSOURCE=dir -DWORK=dir -DDIST=dir -DBUILD=dir -DVERSION=x.y.z
#       -DQNVAL=file [-DEMULATOR=file] -P ModulesArchive.cmake
#
# Makes the release archives from this build, unpacks the modules archive
# into an empty folder and runs qnval --strictness 10 on every module in
# it, as a patch builder would get it.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -DVERSION=${VERSION} -DOUT=${WORK}/release -DWIN32_DIST=${DIST}
                        -DSDK_BUILDS=${BUILD} -DLICENSE=${SOURCE}/LICENSE -DNOTE=${SOURCE}/packaging/INSTALL.txt
                        -P ${SOURCE}/cmake/Release.cmake
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the release archives could not be made")
endif()
set(zip "${WORK}/release/quarnel-modules-${VERSION}-win32.zip")
foreach(expected "${zip}" "${WORK}/release/quarnel-modules-${VERSION}-win32-symbols.zip"
                 "${WORK}/release/quarnel-sdk-${VERSION}-win32.tar.gz" "${WORK}/release/SHA256SUMS")
  if(NOT EXISTS "${expected}")
    message(FATAL_ERROR "missing: ${expected}")
  endif()
endforeach()
file(STRINGS "${WORK}/release/SHA256SUMS" sums)
file(SHA256 "${zip}" hash)
if(NOT "${hash}  quarnel-modules-${VERSION}-win32.zip" IN_LIST sums)
  message(FATAL_ERROR "SHA256SUMS does not hold the modules archive's hash")
endif()

file(MAKE_DIRECTORY "${WORK}/unpacked")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zip}" WORKING_DIRECTORY "${WORK}/unpacked" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()
file(GLOB unpacked RELATIVE "${WORK}/unpacked" "${WORK}/unpacked/*")
list(SORT unpacked)
message(STATUS "the modules archive holds: ${unpacked}")
foreach(expected LICENSE INSTALL.txt)
  if(NOT expected IN_LIST unpacked)
    message(FATAL_ERROR "the modules archive has no ${expected}")
  endif()
endforeach()
file(GLOB modules "${WORK}/unpacked/*.qnm")
if(NOT modules)
  message(FATAL_ERROR "the modules archive holds no module")
endif()
foreach(module IN LISTS modules)
  execute_process(COMMAND ${EMULATOR} ${QNVAL} --strictness 10 ${module} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  string(REGEX MATCH "qnval: [^\n]*" summary "${out}")
  message(STATUS "${summary}")
  if(NOT rc EQUAL 0)
    message("${out}")
    message(FATAL_ERROR "qnval failed on ${module} from the archive")
  endif()
endforeach()
