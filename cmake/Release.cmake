# cmake -DVERSION=x.y.z -DOUT=dir -DWIN32_DIST=dir [-DSDK_BUILDS=build;build]
#       [-DLICENSE=file] [-DNOTE=file] [-DSOURCE_DATE_EPOCH=seconds] -P Release.cmake
#
# The release archives, each named with the version and the target, and
# SHA256SUMS over them, in OUT:
#   quarnel-modules-<v>-win32.zip          the stripped .qnm files, the
#                                          install note, the licence
#   quarnel-modules-<v>-win32-symbols.zip  their .debug files
#   quarnel-sdk-<v>-<target>.tar.gz        the SDK and the tools as
#                                          `cmake --install` lays them out,
#                                          one per build in SDK_BUILDS
# Files go in sorted, with one fixed time, so the same inputs give the same
# archives.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DATE_EPOCH)
  set(SOURCE_DATE_EPOCH 1767225600)  # 2026-01-01
endif()
# (cmake -E tar takes a date; SOURCE_DATE_EPOCH fixes what TIMESTAMP gives.)
set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})
string(TIMESTAMP release_time "%Y-%m-%d %H:%M:%S" UTC)
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/stage")

find_program(PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
function(archive name folder format)
  if(format STREQUAL "zip")
    # (cmake -E tar would store each file's access and change times.)
    set(command ${PYTHON} "${CMAKE_CURRENT_LIST_DIR}/../packaging/zip.py" "${OUT}/${name}" "${folder}"
        ${SOURCE_DATE_EPOCH})
  else()
    file(GLOB_RECURSE files RELATIVE "${folder}" "${folder}/*")
    list(SORT files)
    set(command ${CMAKE_COMMAND} -E tar czf "${OUT}/${name}" --format=gnutar "--mtime=${release_time}" -- ${files})
  endif()
  execute_process(COMMAND ${command} WORKING_DIRECTORY "${folder}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot make ${name}")
  endif()
  set(archives ${archives} ${name} PARENT_SCOPE)
endfunction()

set(archives "")
set(modules "${OUT}/stage/quarnel-modules-${VERSION}-win32")
set(symbols "${OUT}/stage/quarnel-modules-${VERSION}-win32-symbols")
file(GLOB qnm "${WIN32_DIST}/*.qnm")
file(GLOB debug "${WIN32_DIST}/*.qnm.debug")
if(NOT qnm)
  message(FATAL_ERROR "no .qnm files in ${WIN32_DIST}: build the win32 preset first")
endif()
file(COPY ${qnm} DESTINATION "${modules}")
file(COPY ${debug} DESTINATION "${symbols}")
if(LICENSE)
  file(COPY "${LICENSE}" DESTINATION "${modules}")
  file(COPY "${LICENSE}" DESTINATION "${symbols}")
endif()
if(NOTE)
  file(COPY "${NOTE}" DESTINATION "${modules}")
endif()
archive(quarnel-modules-${VERSION}-win32.zip "${modules}" zip)
archive(quarnel-modules-${VERSION}-win32-symbols.zip "${symbols}" zip)

foreach(build IN LISTS SDK_BUILDS)
  if(EXISTS "${build}/CMakeCache.txt")
    file(STRINGS "${build}/CMakeCache.txt" cross REGEX "^CMAKE_TOOLCHAIN_FILE:")
  endif()
  if(cross)
    set(target win32)
  else()
    set(target linux-x86_64)
  endif()
  set(stage "${OUT}/stage/quarnel-sdk-${VERSION}-${target}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${build}" --prefix "${stage}" --component sdk --strip
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot install the SDK from ${build}")
  endif()
  if(LICENSE)
    file(COPY "${LICENSE}" DESTINATION "${stage}")
  endif()
  archive(quarnel-sdk-${VERSION}-${target}.tar.gz "${stage}" gnutar)
endforeach()

set(sums "")
foreach(name IN LISTS archives)
  file(SHA256 "${OUT}/${name}" hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${OUT}/SHA256SUMS" "${sums}")
file(REMOVE_RECURSE "${OUT}/stage")
message(STATUS "release ${VERSION} in ${OUT}:\n${sums}")
