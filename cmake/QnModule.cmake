# qn_add_module(<name>
#     SOURCES <files...>
#     MEMBER_POINTER_FORM 2|4      # how m_processFunction is stored
#     ASSERTIONS ON|OFF            # host-interface assertions active or compiled out
#     [EXTRA_EXPORTS <symbols...>] # beyond getModuleProperties and makeModule
#     [OUTPUT_DIRECTORY <dir>]
#     [SHIP])                      # copy into dist/<preset>/
#
# Makes a loadable module library named <name>.qnm with its own copy of the
# host-interface sources, compiled with the library's settings, and exporting
# exactly the entry points (a .def file on Windows, a version script elsewhere).

set(QN_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
option(QN_MODULE_LTO "Optimise each module library across its sources at link time" ON)
set(QN_SDK_DIR ${CMAKE_CURRENT_LIST_DIR}/../sdk/qn_sdk2)
get_filename_component(QN_SDK_DIR ${QN_SDK_DIR} ABSOLUTE)

set(QN_SDK_SOURCES
  ${QN_SDK_DIR}/QNAssert.cpp
  ${QN_SDK_DIR}/QNModule_base.cpp
  ${QN_SDK_DIR}/QNPin.cpp
  ${QN_SDK_DIR}/QNGUI_base.cpp
  ${QN_SDK_DIR}/QNGuiPinText.cpp)

function(_qn_module_settings target form assertions)
  if(NOT form MATCHES "^(2|4)$")
    message(FATAL_ERROR "${target}: MEMBER_POINTER_FORM must be 2 or 4")
  endif()
  if(assertions)
    set(active 1)
  else()
    set(active 0)
  endif()
  qn_target_defaults(${target})
  # Nothing in a module throws, and nothing crosses the boundary: without
  # exceptions and unwind tables the C++ exception runtime stays out of the
  # .qnm, and the linker can drop unreferenced code.
  target_compile_options(${target} PRIVATE -fno-exceptions
                         -fno-asynchronous-unwind-tables -fno-unwind-tables)
  target_include_directories(${target} PUBLIC ${QN_SDK_DIR}/..)
  target_compile_definitions(${target} PUBLIC
    QN_MEMBER_POINTER_FORM=${form}
    QN_ASSERTIONS=${active})
endfunction()

# qn_add_module_logic(<name> SOURCES ... MEMBER_POINTER_FORM 2|4 ASSERTIONS ON|OFF)
# The same module code and SDK as a static library, for unit tests that link
# their own platform layer and drive the objects in-process.
function(qn_add_module_logic name)
  cmake_parse_arguments(QM "" "MEMBER_POINTER_FORM;ASSERTIONS" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${QM_SOURCES} ${QN_SDK_SOURCES})
  _qn_module_settings(${name} "${QM_MEMBER_POINTER_FORM}" "${QM_ASSERTIONS}")
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

function(qn_add_module name)
  if(QN_FUZZ)
    return()  # the fuzz preset links module code into its targets instead
  endif()
  cmake_parse_arguments(QM "SHIP" "MEMBER_POINTER_FORM;ASSERTIONS;OUTPUT_DIRECTORY"
                        "SOURCES;EXTRA_EXPORTS" ${ARGN})
  # The library's own copy of the host interface, as an archive: only what
  # the module uses is linked (a module without text pins has no string code).
  add_library(${name}_sdk STATIC ${QN_SDK_SOURCES})
  _qn_module_settings(${name}_sdk "${QM_MEMBER_POINTER_FORM}" "${QM_ASSERTIONS}")
  target_compile_options(${name}_sdk PRIVATE -ffunction-sections -fdata-sections)
  set_target_properties(${name}_sdk PROPERTIES POSITION_INDEPENDENT_CODE ON
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  add_library(${name} MODULE ${QM_SOURCES})
  if(WIN32)
    target_sources(${name} PRIVATE ${QN_SDK_DIR}/platform/win32/QNDllMain.cpp)
  endif()
  _qn_module_settings(${name} "${QM_MEMBER_POINTER_FORM}" "${QM_ASSERTIONS}")
  target_link_libraries(${name} PRIVATE ${name}_sdk)
  # No type information either; the in-process logic libraries keep it for
  # the tests (UBSan's vptr check needs it across their objects).
  target_compile_options(${name} PRIVATE -fno-rtti)
  target_compile_options(${name}_sdk PRIVATE -fno-rtti)
  if(QN_MODULE_LTO)
    set_target_properties(${name} ${name}_sdk PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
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
  if(QM_SHIP)
    qn_ship(${name})
    # What a user downloads: at most 64 KiB.
    if(WIN32)
      add_test(NAME ${name}.stripped_size_at_most_64KiB
               COMMAND ${CMAKE_COMMAND} -DSTRIP=${CMAKE_STRIP} -DFILE=$<TARGET_FILE:${name}> -DLIMIT=65536
                       -P ${QN_CMAKE_DIR}/CheckStrippedSize.cmake)
    endif()
  endif()
  if(WIN32)
    add_test(NAME ${name}.imports_only_system_dlls
             COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DFILE=$<TARGET_FILE:${name}>
                     -P ${QN_CMAKE_DIR}/CheckImports.cmake)
  endif()
endfunction()
