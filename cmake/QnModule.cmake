# The one call that makes a Quarnel module, and the one that validates it.
# Included through find_package(QnSdk), through add_subdirectory of this
# project, or directly; before or after project(): nothing is decided until
# a function is called.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/QnBuild.cmake)

option(QN_MODULE_LTO "Optimise each module library across its sources at link time" ON)
set(QN_WINEPREFIX "" CACHE PATH "Wine prefix for the win32 tests (empty: wineprefix in the build folder)")

# Where the SDK's sources and helper scripts are, seen from this file: the
# same relative place in this repository and in an installed package.
function(_qn_sdk_paths sdk_out cmake_out)
  get_filename_component(sdk "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../sdk/qn_sdk2" ABSOLUTE)
  set(${sdk_out} "${sdk}" PARENT_SCOPE)
  set(${cmake_out} "${CMAKE_CURRENT_FUNCTION_LIST_DIR}" PARENT_SCOPE)
endfunction()

function(_qn_sdk_sources out)
  _qn_sdk_paths(sdk cmake)
  set(${out} ${sdk}/QNAssert.cpp ${sdk}/QNModule_base.cpp ${sdk}/QNPin.cpp ${sdk}/QNGUI_base.cpp
      ${sdk}/QNGuiPinText.cpp PARENT_SCOPE)
endfunction()

set(_QN_FORM_HELP
  "MEMBER_POINTER_FORM says how the host finds the process function (opcode 13): 2 stores the compiler's own two-word member pointer, 4 a four-word form with an explicit this adjustment. Choose 2 unless the host you target documents the four-word form.")
set(_QN_ASSERTIONS_HELP
  "ASSERTIONS ON keeps the host-interface assertions (a programming error stops the process with the expression, file and line); OFF compiles them out. ON while a module is developed, either for release.")

# An author's project that chose no build type builds optimised, with its
# debug information (which goes to the .debug file, not into the module).
function(_qn_default_build_type)
  get_property(multi GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(NOT multi AND "${CMAKE_BUILD_TYPE}" STREQUAL "")
    message(STATUS "QnSdk: no CMAKE_BUILD_TYPE chosen, so Release")
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Debug, Release, RelWithDebInfo or MinSizeRel (QnSdk's default: Release)" FORCE)
  endif()
endfunction()

# QN_ASSERTIONS' value for an ASSERTIONS switch: 1 or 0.
function(_qn_assertions_word assertions out)
  if(assertions)
    set(${out} 1 PARENT_SCOPE)
  else()
    set(${out} 0 PARENT_SCOPE)
  endif()
endfunction()

function(_qn_module_settings target form assertions)
  if(NOT form MATCHES "^(2|4)$")
    message(FATAL_ERROR "${target}: MEMBER_POINTER_FORM must be 2 or 4, not '${form}'. ${_QN_FORM_HELP}")
  endif()
  if(NOT assertions MATCHES "^(ON|OFF|TRUE|FALSE|1|0|YES|NO)$")
    message(FATAL_ERROR "${target}: ASSERTIONS must be ON or OFF, not '${assertions}'. ${_QN_ASSERTIONS_HELP}")
  endif()
  _qn_assertions_word("${assertions}" active)
  _qn_sdk_paths(sdk cmake)
  qn_target_defaults(${target})
  # Nothing in a module throws, and nothing crosses the boundary: without
  # exceptions and unwind tables the C++ exception runtime stays out of the
  # .qnm, and the linker can drop unreferenced code. The frame information
  # that -g asks for then goes to .debug_frame, which is stripped, not to
  # .eh_frame, which would ship.
  # (The link step too: link-time optimisation generates the code there.)
  set(no_unwind -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-dwarf2-cfi-asm)
  target_compile_options(${target} PRIVATE ${no_unwind})
  target_link_options(${target} PRIVATE ${no_unwind})
  target_include_directories(${target} PUBLIC ${sdk}/..)
  # The SDK's sources of an installed package have a path of their own; its
  # name in the module (assertion messages) and in the debug information is
  # the same wherever the package lies.
  get_filename_component(sdk_root "${sdk}/.." ABSOLUTE)
  string(FIND "${sdk_root}/" "${PROJECT_SOURCE_DIR}/" inside)
  if(NOT inside EQUAL 0)
    target_compile_options(${target} PRIVATE -ffile-prefix-map=${sdk_root}=/QnSdk)
    target_link_options(${target} PRIVATE -ffile-prefix-map=${sdk_root}=/QnSdk)
  endif()
  target_compile_definitions(${target} PUBLIC
    QN_MEMBER_POINTER_FORM=${form}
    QN_ASSERTIONS=${active})
  # The <cmath> constants (M_PI and the rest) on both targets: glibc gives
  # them to standard C++, MinGW only when asked.
  if(WIN32)
    target_compile_definitions(${target} PRIVATE _USE_MATH_DEFINES)
  endif()
endfunction()

# Both required arguments, or a message that says how to choose.
function(_qn_required target form assertions)
  if(form STREQUAL "")
    message(FATAL_ERROR "${target}: MEMBER_POINTER_FORM is required. ${_QN_FORM_HELP}")
  endif()
  if(assertions STREQUAL "")
    message(FATAL_ERROR "${target}: ASSERTIONS is required. ${_QN_ASSERTIONS_HELP}")
  endif()
endfunction()

function(_qn_no_unknown target)
  if(ARGN)
    list(GET ARGN 0 first)
    message(FATAL_ERROR "${target}: unknown argument '${first}'")
  endif()
endfunction()

# qn_add_module_logic(<name> SOURCES ... [WIN32_SOURCES ...] [POSIX_SOURCES ...]
#                     MEMBER_POINTER_FORM 2|4 ASSERTIONS ON|OFF)
# The same module code and SDK as a static library, for unit tests and
# fuzzers that drive the objects in-process (leave the platform sources out
# to link a platform layer of the test's own).
function(qn_add_module_logic name)
  cmake_parse_arguments(PARSE_ARGV 1 QM "" "MEMBER_POINTER_FORM;ASSERTIONS" "SOURCES;WIN32_SOURCES;POSIX_SOURCES")
  _qn_no_unknown(${name} ${QM_UNPARSED_ARGUMENTS})
  _qn_required(${name} "${QM_MEMBER_POINTER_FORM}" "${QM_ASSERTIONS}")
  _qn_sdk_sources(sdk_sources)
  if(WIN32)
    set(platform ${QM_WIN32_SOURCES})
  else()
    set(platform ${QM_POSIX_SOURCES})
  endif()
  add_library(${name} STATIC ${QM_SOURCES} ${platform} ${sdk_sources})
  _qn_module_settings(${name} "${QM_MEMBER_POINTER_FORM}" "${QM_ASSERTIONS}")
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# qn_add_module(<name>
#     SOURCES <files...>             the module's sources, for every platform
#     [WIN32_SOURCES <files...>]     added on Windows only (a platform layer)
#     [POSIX_SOURCES <files...>]     added everywhere else
#     [WIN32_LIBRARIES <libs...>]    Windows system libraries it calls (user32)
#     MEMBER_POINTER_FORM 2|4        required: how the process function's
#                                    member pointer is stored (2: the
#                                    compiler's own two words; 4: four words)
#     ASSERTIONS ON|OFF              required: host-interface assertions
#                                    active or compiled out
#     [EXTRA_EXPORTS <symbols...>]   exported beside getModuleProperties and
#                                    makeModule (default: none)
#     [OUTPUT_DIRECTORY <dir>]       where <name>.qnm goes (default: the
#                                    build's library output folder)
#     [SHIP]                         one of the modules this project ships
#                                    (see below), listed in the
#                                    QN_SHIPPED_MODULES global property and
#                                    kept to 32 KiB on win32
#     [DESCRIPTION <text>]           the module's description, for the
#                                    Windows version resource (default: its
#                                    name)
#     [SIZE_BUDGET <KiB>])           on Windows, the size it may ship at
#                                    before the build warns (default 64)
#
# Every module of an author's project ships: stripped into QN_DIST_DIR
# (default: ship/ in the build folder) with its .debug file beside it, on
# Windows with a version resource from project(VERSION), checked by the
# test <name>.ships_stripped. On Windows, where the compiler runtime is
# linked in, the build says the size it ships at and warns above the budget
# and when it holds libstdc++'s exception runtime or demangler. In a project that sets QN_SHIP_MARKED_ONLY
# (this one, whose other modules are tests) only SHIP modules ship, into
# QN_DIST_DIR. A project that chose no CMAKE_BUILD_TYPE builds Release.
#
# Creates:
#   <name>       the MODULE library <name>.qnm: no prefix, hidden symbols,
#                exactly the exports (a .def file on Windows, a version
#                script elsewhere), every symbol resolved at link time, and on
#                Windows the compiler runtime linked in statically, so that it
#                imports system DLLs only
#   <name>_sdk   its copy of the SDK, a static library with the same
#                settings (an alias: the modules of one project with the
#                same MEMBER_POINTER_FORM and ASSERTIONS share one copy)
# and on Windows the test <name>.imports_only_system_dlls. Unknown arguments
# are an error.
function(qn_add_module name)
  if(QN_FUZZ)
    return()  # the fuzz preset links module code into its targets instead
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 QM "SHIP" "MEMBER_POINTER_FORM;ASSERTIONS;OUTPUT_DIRECTORY;DESCRIPTION;SIZE_BUDGET"
                        "SOURCES;WIN32_SOURCES;POSIX_SOURCES;WIN32_LIBRARIES;EXTRA_EXPORTS")
  _qn_no_unknown(${name} ${QM_UNPARSED_ARGUMENTS})
  _qn_required(${name} "${QM_MEMBER_POINTER_FORM}" "${QM_ASSERTIONS}")
  if(NOT QM_SOURCES)
    message(FATAL_ERROR "${name}: SOURCES is required")
  endif()
  _qn_default_build_type()
  _qn_sdk_paths(sdk cmake)
  _qn_sdk_sources(sdk_sources)
  # The module's copy of the host interface, as an archive: only what the
  # module uses is linked (a module without text pins has no string code).
  # Compiled once for the project's modules of the same settings, which
  # compile it alike (its paths are the project's, whichever module asks).
  _qn_assertions_word("${QM_ASSERTIONS}" active)
  string(MD5 project "${PROJECT_SOURCE_DIR}")
  string(SUBSTRING "${project}" 0 8 project)
  set(shared _qn_sdk_${project}_${QM_MEMBER_POINTER_FORM}_${active})
  if(NOT TARGET ${shared})
    add_library(${shared} STATIC ${sdk_sources})
    _qn_module_settings(${shared} "${QM_MEMBER_POINTER_FORM}" "${QM_ASSERTIONS}")
    target_compile_options(${shared} PRIVATE -ffunction-sections -fdata-sections -fno-rtti)
    set_target_properties(${shared} PROPERTIES POSITION_INDEPENDENT_CODE ON
                          CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    if(QN_MODULE_LTO)
      set_target_properties(${shared} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
    endif()
  endif()
  add_library(${name}_sdk ALIAS ${shared})

  add_library(${name} MODULE ${QM_SOURCES})
  if(WIN32)
    target_sources(${name} PRIVATE ${sdk}/platform/win32/QNDllMain.cpp ${QM_WIN32_SOURCES})
    target_link_libraries(${name} PRIVATE ${QM_WIN32_LIBRARIES})
  else()
    target_sources(${name} PRIVATE ${QM_POSIX_SOURCES})
  endif()
  _qn_module_settings(${name} "${QM_MEMBER_POINTER_FORM}" "${QM_ASSERTIONS}")
  target_link_libraries(${name} PRIVATE ${name}_sdk)
  # No type information either; the in-process logic libraries keep it for
  # the tests (UBSan's vptr check needs it across their objects).
  target_compile_options(${name} PRIVATE -fno-rtti)
  if(QN_MODULE_LTO)
    set_target_properties(${name} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".qnm"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(QM_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${QM_OUTPUT_DIRECTORY}
      RUNTIME_OUTPUT_DIRECTORY ${QM_OUTPUT_DIRECTORY})
  endif()
  # Unreferenced code (a text accessor no module calls) costs nothing.
  target_compile_options(${name} PRIVATE -ffunction-sections -fdata-sections)

  set(exports getModuleProperties makeModule ${QM_EXTRA_EXPORTS})
  if(WIN32)
    set(def "${CMAKE_CURRENT_BINARY_DIR}/${name}.def")
    list(JOIN exports "\n  " lines)
    file(WRITE "${def}.in" "LIBRARY ${name}.qnm\nEXPORTS\n  ${lines}\n")
    configure_file("${def}.in" "${def}" COPYONLY)
    target_sources(${name} PRIVATE "${def}")
    target_link_options(${name} PRIVATE -Wl,--gc-sections -Wl,--no-undefined)
  else()
    set(map "${CMAKE_CURRENT_BINARY_DIR}/${name}.map")
    list(JOIN exports ";\n    " lines)
    file(WRITE "${map}.in" "{\n  global:\n    ${lines};\n  local: *;\n};\n")
    configure_file("${map}.in" "${map}" COPYONLY)
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${map} -Wl,-z,defs -Wl,--gc-sections)
    set_target_properties(${name} PROPERTIES LINK_DEPENDS "${map}")
  endif()
  if(NOT QM_DESCRIPTION)
    set(QM_DESCRIPTION ${name})
  endif()
  if(NOT QM_SHIP AND NOT QN_SHIP_MARKED_ONLY)
    set(dist "${QN_DIST_DIR}")
    if(dist STREQUAL "")
      set(dist "${CMAKE_BINARY_DIR}/ship")
    endif()
    qn_ship(${name} DESCRIPTION "${QM_DESCRIPTION}" DESTINATION "${dist}")
    get_target_property(version ${name} QN_VERSION_RESOURCE)
    if(version)
      set(version -DVERSION=${version})
    else()
      set(version "")
    endif()
    add_test(NAME ${name}.ships_stripped
             COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DFILE=${dist}/${name}.qnm ${version}
                     -P ${cmake}/CheckShippedFile.cmake)
    if(WIN32)
      if(NOT QM_SIZE_BUDGET)
        set(QM_SIZE_BUDGET 64)
      endif()
      if(NOT QM_SIZE_BUDGET MATCHES "^[1-9][0-9]*$")
        message(FATAL_ERROR "${name}: SIZE_BUDGET is a number of KiB, not '${QM_SIZE_BUDGET}'")
      endif()
      math(EXPR budget "${QM_SIZE_BUDGET} * 1024")
      add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DFILE=${dist}/${name}.qnm -DNM=${CMAKE_NM} -DBUDGET=${budget}
                -P ${cmake}/WatchSize.cmake
        VERBATIM)
    endif()
  endif()
  if(QM_SHIP)
    set_property(GLOBAL APPEND PROPERTY QN_SHIPPED_MODULES ${name})
    qn_ship(${name} DESCRIPTION "${QM_DESCRIPTION}")
    # What a user downloads, as it ships: stripped, and at most 32 KiB.
    if(WIN32 AND QN_DIST_DIR)
      add_test(NAME ${name}.shipped_stripped_at_most_32KiB
               COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DFILE=${QN_DIST_DIR}/${name}.qnm -DLIMIT=32768
                       -DVERSION=${PROJECT_VERSION} -P ${cmake}/CheckShippedFile.cmake)
    endif()
  endif()
  if(WIN32)
    add_test(NAME ${name}.imports_only_system_dlls
             COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DFILE=$<TARGET_FILE:${name}>
                     -P ${cmake}/CheckImports.cmake)
  endif()
endfunction()

# The tool `name` (qnval or qnhost): this project's own target when it is
# built here, else the installed one from the package.
function(_qn_tool name out)
  if(TARGET ${name})
    set(${out} ${name} PARENT_SCOPE)
  elseif(TARGET QnSdk::${name})
    set(${out} QnSdk::${name} PARENT_SCOPE)
  else()
    message(FATAL_ERROR "qn_add_module_tests: no ${name} for this target; install the SDK from a build for this target (native or win32)")
  endif()
endfunction()

# The AddressSanitizer and UBSan runtimes of the compiler, for LD_PRELOAD.
function(_qn_sanitizer_preload out)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "QN_SANITIZE with the installed tools needs GCC's sanitizer runtimes (the compiler is ${CMAKE_CXX_COMPILER_ID})")
  endif()
  set(libraries "")
  foreach(runtime libasan.so libubsan.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND libraries "${path}")
  endforeach()
  list(JOIN libraries " " libraries)
  set(${out} "${libraries}" PARENT_SCOPE)
endfunction()

# qn_add_module_tests(TARGET <module>
#     [STRICTNESS 1-10]              qnval's strictness (default 10)
#     [SCENARIOS <files.qns...>]     qnhost scenarios, each a test
#     [LENIENT])                     a scenario's warnings do not fail it
#
# Registers the tests `<module>.qnval` (qnval at that strictness passes) and
# `<module>.scenario.<file name>` (every expectation of the scenario holds,
# and, unless LENIENT, the run gives no warning: `qnhost run --strict`, so
# that a realtime finding, a NaN or a write outside the block a scenario
# meets fails the author's build).
# On win32 they run under Wine through the cross-compiling emulator, after a
# setup test `qn.wine` that starts a wineserver for QN_WINEPREFIX and before
# a cleanup test `qn.wine.stop` that ends it and its services (when this run
# started it): nothing of Wine is left running after `ctest`. Every test of
# the folder that calls this requires that fixture, so the cleanup waits for
# them; tests in other folders that run Wine call qn_wine_tests_here().
# Unknown arguments are an error.
function(qn_add_module_tests)
  if(QN_FUZZ)
    return()  # no module libraries on that preset
  endif()
  cmake_parse_arguments(PARSE_ARGV 0 QT "LENIENT" "TARGET;STRICTNESS" "SCENARIOS")
  _qn_no_unknown("qn_add_module_tests" ${QT_UNPARSED_ARGUMENTS})
  if(NOT TARGET "${QT_TARGET}")
    message(FATAL_ERROR "qn_add_module_tests: TARGET '${QT_TARGET}' is not a module of this project")
  endif()
  if(NOT QT_STRICTNESS)
    set(QT_STRICTNESS 10)
  endif()
  if(NOT QT_STRICTNESS MATCHES "^([1-9]|10)$")
    message(FATAL_ERROR "${QT_TARGET}: STRICTNESS must be 1 to 10, not '${QT_STRICTNESS}'")
  endif()
  _qn_tool(qnval qnval)
  _qn_tool(qnhost qnhost)
  _qn_sdk_paths(sdk cmake)
  set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(tests ${QT_TARGET}.qnval)
  add_test(NAME ${QT_TARGET}.qnval
           COMMAND ${emulator} $<TARGET_FILE:${qnval}> --strictness ${QT_STRICTNESS} $<TARGET_FILE:${QT_TARGET}>)
  set(strict --strict)
  if(QT_LENIENT)
    set(strict "")
  endif()
  foreach(scenario IN LISTS QT_SCENARIOS)
    get_filename_component(path "${scenario}" ABSOLUTE)
    get_filename_component(stem "${scenario}" NAME_WE)
    add_test(NAME ${QT_TARGET}.scenario.${stem}
             COMMAND ${emulator} $<TARGET_FILE:${qnhost}> run ${strict} $<TARGET_FILE:${QT_TARGET}> ${path})
    list(APPEND tests ${QT_TARGET}.scenario.${stem})
    set_property(GLOBAL APPEND PROPERTY QN_MODULE_SCENARIOS "${QT_TARGET}=${path}")
  endforeach()
  # A module built with QN_SANITIZE needs the sanitizer runtimes loaded
  # first, which the installed tools (built without) do not do: the tests
  # preload them, as the authoring guide says to for a run by hand.
  if(QN_SANITIZE AND NOT WIN32 AND qnval MATCHES "^QnSdk::")
    _qn_sanitizer_preload(preload)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "LD_PRELOAD=${preload}")
  endif()
  if(CMAKE_CROSSCOMPILING AND WIN32)
    set(prefix "${QN_WINEPREFIX}")
    if(prefix STREQUAL "")
      set(prefix "${CMAKE_BINARY_DIR}/wineprefix")
    endif()
    # One headless wineserver for the whole run: every test process then
    # starts in a fraction of a second. No Mono or Gecko installer is offered.
    set(environment "WINEPREFIX=${prefix};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
    get_property(started GLOBAL PROPERTY _QN_WINE_TEST)
    if(NOT started)
      set_property(GLOBAL PROPERTY _QN_WINE_TEST ON)
      set_property(GLOBAL PROPERTY _QN_WINE_ENVIRONMENT "${environment}")
      add_test(NAME qn.wine COMMAND sh ${cmake}/wine-start)
      add_test(NAME qn.wine.stop COMMAND sh ${cmake}/wine-stop)
      set_tests_properties(qn.wine PROPERTIES FIXTURES_SETUP qn.wine ENVIRONMENT "${environment}")
      set_tests_properties(qn.wine.stop PROPERTIES FIXTURES_CLEANUP qn.wine ENVIRONMENT "${environment}")
    endif()
    set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED qn.wine ENVIRONMENT "${environment}")
    get_directory_property(deferred _QN_WINE_DEFERRED)
    if(NOT deferred)
      set_directory_properties(PROPERTIES _QN_WINE_DEFERRED ON)
      cmake_language(DEFER CALL qn_wine_tests_here)
    endif()
  endif()
endfunction()

# qn_wine_tests_here()
#
# On win32, makes every test defined so far in the calling folder require
# the Wine fixture of qn_add_module_tests and run in its prefix, so that the
# fixture's cleanup waits for them. For folders whose tests run Wine by
# other means than qn_add_module_tests (a test under the cross-compiling
# emulator); elsewhere, and before any qn_add_module_tests, it does nothing.
function(qn_wine_tests_here)
  get_property(environment GLOBAL PROPERTY _QN_WINE_ENVIRONMENT)
  if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32 OR environment STREQUAL "")
    return()
  endif()
  get_directory_property(tests TESTS)
  list(REMOVE_ITEM tests qn.wine qn.wine.stop)
  foreach(test IN LISTS tests)
    get_test_property(${test} FIXTURES_REQUIRED required)
    if(NOT "qn.wine" IN_LIST required)
      set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED qn.wine)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${environment}")
    endif()
  endforeach()
endfunction()
