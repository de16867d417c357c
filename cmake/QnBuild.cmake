# Build rules shared by every target of the project: warnings, sanitizers,
# floating-point determinism and the shipping folder. Everything here is
# decided when a function is called, not when the file is included, so it
# may be included before or after project().
include_guard(GLOBAL)

option(QN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QN_FUZZ "Build the libFuzzer targets (clang), everything under the sanitizers" OFF)
if(QN_FUZZ)
  set(QN_SANITIZE ON)
endif()
set(QN_DIST_DIR "" CACHE PATH "Folder that receives what this build ships (empty: ship nothing)")
option(QN_UNITY "Compile the host library's and the tools' sources a few at a time as one file" ON)

# The host library's and the tools' sources compile eight at a time as one
# file (CMake's unity build): the headers are parsed, and the inline
# functions they define compiled, once a batch instead of once a file. A
# name a file keeps to itself is unique in its target (the qnval groups,
# which share one shape, each keep theirs in a namespace of the group's).
# The sanitizers' preset compiles every file alone (QN_UNITY OFF), so each
# file still includes what it uses.
function(qn_unity target)
  if(QN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# The -ffile-prefix-map options of a target of this project's: SOURCE_MAP
# (old=new) for its sources, then the build folders, the top one (where
# Ninja compiles from) before this project's own.
function(qn_path_maps out source_map)
  set(maps -ffile-prefix-map=${source_map})
  if(NOT CMAKE_BINARY_DIR STREQUAL PROJECT_BINARY_DIR)
    list(APPEND maps -ffile-prefix-map=${CMAKE_BINARY_DIR}=/${PROJECT_NAME}-build)
  endif()
  list(APPEND maps -ffile-prefix-map=${PROJECT_BINARY_DIR}=/${PROJECT_NAME}-build)
  set(${out} ${maps} PARENT_SCOPE)
endfunction()

# Applied to the project's own targets only (not to GoogleTest).
function(qn_target_defaults target)
  if(NOT CMAKE_CXX_COMPILER_LOADED)
    message(FATAL_ERROR "${target}: call project() with the CXX language before adding Quarnel modules or tools")
  endif()
  target_compile_features(${target} PRIVATE cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wmissing-declarations
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
    # Sums in the modules are specified operation by operation: no fused
    # multiply-add, and on i686 SSE2 arithmetic instead of x87's 80-bit
    # intermediates, so both targets round alike.
    -ffp-contract=off)
  # Debug information in every build, optimised or not: what ships is
  # stripped, with the debug information in a file beside it (qn_ship).
  # The paths it records start at /<project> for the sources and
  # /<project>-build for the project's build folder (its own, when another
  # project takes it through add_subdirectory), wherever they are, so the same
  # sources give the same bytes (a debugger maps them back with its
  # substitute-path). The link step gets the maps too, as link-time
  # optimisation compiles there; the build folder's comes last, and wins,
  # when it lies inside the sources. The compiler's working folder is
  # recorded as well: Ninja compiles from the top build folder, which is
  # not this project's when another project takes it in, so that folder
  # maps to the same name (before this project's, which lies inside it).
  qn_path_maps(maps ${PROJECT_SOURCE_DIR}=/${PROJECT_NAME})
  target_compile_options(${target} PRIVATE -g ${maps})
  target_link_options(${target} PRIVATE -g ${maps})
  # This project's own code builds without a warning; an author's project
  # chooses for its own code (QN_WERROR in the calling directory).
  if(QN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    # No compiler runtime DLL next to a module or a tool on a user's machine,
    # and no link time in the headers (the file's checksum follows from it).
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)
  endif()
  if(QN_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(QN_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# qn_ship(<target> DESCRIPTION <text> [DESTINATION <dir>])
# Ships a module or a tool: after every build of it, DESTINATION (default
# QN_DIST_DIR; neither: nothing is copied) receives the file stripped, with
# a .gnu_debuglink to <file>.debug beside it, which holds its debug
# information. On Windows the file also carries a version resource (file
# and product version from project(VERSION), the description, the original
# file name, and QN_PRODUCT_NAME or the project's name) that file managers
# show; it needs the RC language, which QnSdkConfig enables.
function(qn_ship target)
  cmake_parse_arguments(PARSE_ARGV 1 QS "" "DESCRIPTION;DESTINATION" "")
  if(NOT DEFINED QS_DESTINATION)
    set(QS_DESTINATION "${QN_DIST_DIR}")
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(WIN32 AND NOT RC IN_LIST languages)
    message(WARNING "${target}: no version resource without the RC language; call enable_language(RC) after project()")
  elseif(WIN32)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(file_type 1)
      set(file_name ${target}.exe)
    else()
      set(file_type 2)
      set(file_name ${target}.qnm)
    endif()
    set(version "${PROJECT_VERSION}")
    if(version STREQUAL "")
      set(version 0.0.0)
    endif()
    string(REGEX MATCHALL "[0-9]+" numbers "${version}.0.0.0")
    list(SUBLIST numbers 0 3 numbers)
    list(JOIN numbers "," numbers)
    set(product "${QN_PRODUCT_NAME}")
    if(product STREQUAL "")
      set(product "${PROJECT_NAME}")
    endif()
    string(REPLACE "\"" "\"\"" description "${QS_DESCRIPTION}")
    string(REPLACE "\"" "\"\"" product "${product}")
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc")
    file(WRITE "${rc}.in"
"1 VERSIONINFO
FILEVERSION ${numbers},0
PRODUCTVERSION ${numbers},0
FILEFLAGSMASK 0x3f
FILEFLAGS 0
FILEOS 0x40004
FILETYPE ${file_type}
FILESUBTYPE 0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"FileDescription\", \"${description}\"
      VALUE \"FileVersion\", \"${version}\"
      VALUE \"InternalName\", \"${target}\"
      VALUE \"OriginalFilename\", \"${file_name}\"
      VALUE \"ProductName\", \"${product}\"
      VALUE \"ProductVersion\", \"${version}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")
    configure_file("${rc}.in" "${rc}" COPYONLY)
    target_sources(${target} PRIVATE "${rc}")
    set_property(TARGET ${target} PROPERTY QN_VERSION_RESOURCE "${version}")
  endif()
  if(QS_DESTINATION)
    file(MAKE_DIRECTORY "${QS_DESTINATION}")  # the commands run in it
    # objcopy stamps a PE file it writes with the time, unless
    # SOURCE_DATE_EPOCH says otherwise: 0, as the linker leaves it.
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${objcopy} --only-keep-debug "$<TARGET_FILE:${target}>" "$<TARGET_FILE_NAME:${target}>.debug"
      COMMAND ${objcopy} --strip-all "$<TARGET_FILE:${target}>" "$<TARGET_FILE_NAME:${target}>"
      COMMAND ${objcopy} "--add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug" "$<TARGET_FILE_NAME:${target}>"
      WORKING_DIRECTORY "${QS_DESTINATION}"
      VERBATIM)
  endif()
endfunction()
