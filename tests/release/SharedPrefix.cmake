# cmake -DSOURCE=checkout -DWORK=dir -P SharedPrefix.cmake
#
# The release's two SDK archives (from the native and win32 builds of the
# checkout, made as scripts/release makes them) unpacked into one prefix,
# as the README's install table says they may be: a file that both hold
# must hold the same bytes in both. Then the template is built and tested
# from that one prefix for each target. Run by scripts/check once both
# presets are built.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(STRINGS "${SOURCE}/build/win32/CMakeCache.txt" version REGEX "^CMAKE_PROJECT_VERSION:STATIC=")
string(REGEX REPLACE "^[^=]*=" "" version "${version}")
execute_process(COMMAND ${CMAKE_COMMAND} -DVERSION=${version} -DOUT=${WORK}/release
                        -DWIN32_DIST=${SOURCE}/dist/win32 "-DSDK_BUILDS=${SOURCE}/build/native;${SOURCE}/build/win32"
                        -P ${SOURCE}/cmake/Release.cmake
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make the release archives")
endif()

set(prefix "${WORK}/prefix")
foreach(target linux-x86_64 win32)
  set(unpacked "${WORK}/unpacked/${target}")
  file(ARCHIVE_EXTRACT INPUT "${WORK}/release/quarnel-sdk-${version}-${target}.tar.gz" DESTINATION "${unpacked}")
  file(GLOB_RECURSE files RELATIVE "${unpacked}" "${unpacked}/*")
  foreach(file IN LISTS files)
    if(EXISTS "${prefix}/${file}")
      file(SHA256 "${prefix}/${file}" before)
      file(SHA256 "${unpacked}/${file}" after)
      if(NOT before STREQUAL after)
        message(FATAL_ERROR "both SDK archives hold ${file}, with different contents: unpacked into one prefix, "
                            "the ${target} archive overwrites the other's")
      endif()
    endif()
  endforeach()
  file(COPY "${unpacked}/" DESTINATION "${prefix}")
  list(LENGTH files count)
  message(STATUS "${target}: ${count} files unpacked into ${prefix}")
endforeach()

foreach(target native win32)
  set(toolchain "")
  if(target STREQUAL "win32")
    set(toolchain -DTOOLCHAIN=<prefix>/share/QnSdk/cmake/mingw-i686.cmake)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DCHECKOUT=${SOURCE} -DTEMPLATE=${SOURCE}/templates/module
                          -DPREFIX=${prefix} -DSOURCE=<prefix>/share/QnSdk/templates/module
                          -DWORK=${WORK}/template-${target} -DSHIPS=Toggle ${toolchain}
                          -P ${SOURCE}/tests/sdk/TryProject.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message("${out}")
    message(FATAL_ERROR "the template does not build and pass for ${target} from the shared prefix")
  endif()
  message(STATUS "${target}: the template built and tested from the shared prefix")
endforeach()
