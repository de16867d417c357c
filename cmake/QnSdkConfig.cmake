# find_package(QnSdk 1.0 CONFIG REQUIRED): qn_add_module,
# qn_add_module_tests and the build defaults, with the installed qnhost and
# qnval of this target as QnSdk::qnhost and QnSdk::qnval.
#
# For the 32-bit Windows modules configure with the toolchain file beside
# this one: -DCMAKE_TOOLCHAIN_FILE=${QnSdk_TOOLCHAIN_FILE}.
get_filename_component(_qn_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
# The tools of this target load modules of one pointer size: a build of
# another (a 32-bit Linux module against a 64-bit package) is refused here,
# not left to fail in its tests.
if(WIN32)
  set(_qn_system windows)
else()
  set(_qn_system linux)
endif()
unset(QnSdk_TOOLS_POINTER_SIZE)
include("${CMAKE_CURRENT_LIST_DIR}/QnSdkTools-${_qn_system}.cmake" OPTIONAL)
if(DEFINED QnSdk_TOOLS_POINTER_SIZE AND DEFINED CMAKE_SIZEOF_VOID_P AND
   NOT QnSdk_TOOLS_POINTER_SIZE EQUAL CMAKE_SIZEOF_VOID_P)
  math(EXPR _qn_tools_bits "${QnSdk_TOOLS_POINTER_SIZE} * 8")
  math(EXPR _qn_build_bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(QnSdk_FOUND FALSE)
  set(QnSdk_NOT_FOUND_MESSAGE
      "the QnSdk tools in ${_qn_prefix}/bin load ${_qn_tools_bits}-bit modules, and this build makes ${_qn_build_bits}-bit ones: use the package built for this target")
  unset(_qn_system)
  unset(_qn_prefix)
  return()
endif()
unset(_qn_system)
include(${CMAKE_CURRENT_LIST_DIR}/QnModule.cmake)
# The version resource of every module shipped for Windows.
if(WIN32)
  enable_language(RC)
endif()

set(QnSdk_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
# The tools of the target being built; known once project() has run.
if(WIN32)
  set(_qn_suffix .exe)
else()
  set(_qn_suffix "")
endif()
foreach(_qn_tool qnhost qnval)
  if(NOT TARGET QnSdk::${_qn_tool} AND EXISTS "${_qn_prefix}/bin/${_qn_tool}${_qn_suffix}")
    add_executable(QnSdk::${_qn_tool} IMPORTED)
    set_target_properties(QnSdk::${_qn_tool} PROPERTIES
      IMPORTED_LOCATION "${_qn_prefix}/bin/${_qn_tool}${_qn_suffix}")
  endif()
endforeach()
unset(_qn_tool)
unset(_qn_suffix)
unset(_qn_prefix)
