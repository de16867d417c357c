# `cmake --install` of a native or a win32 build: the SDK package for
# module authors, relocatable, under one prefix that both builds may share
# (the tools are qnhost and qnhost.exe, and so on):
#
#   bin/qnhost[.exe], bin/qnval[.exe]
#   share/QnSdk/sdk/qn_sdk2/        the host interface, headers and sources
#   share/QnSdk/cmake/              QnSdkConfig.cmake and its version file,
#                                   qn_add_module, the build defaults, the
#                                   MinGW toolchain file and the Wine helpers
#   share/QnSdk/templates/module/   the project to copy for a module
#   share/QnSdk/examples/           smoother/ (audio pins) and
#                                   minimal_module/ (the click counter)
#   share/QnSdk/licenses/kissfft/   the licence of KissFFT, compiled into qnhost
if(QN_FUZZ)
  return()  # that preset builds no tools
endif()
include(CMakePackageConfigHelpers)
set(QN_PACKAGE_DIR share/QnSdk)

install(TARGETS qnhost qnval RUNTIME DESTINATION bin COMPONENT sdk)
install(FILES ${QN_KISSFFT_SOURCE}/COPYING ${QN_KISSFFT_SOURCE}/LICENSES/BSD-3-Clause
        DESTINATION ${QN_PACKAGE_DIR}/licenses/kissfft COMPONENT sdk)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../sdk/qn_sdk2 DESTINATION ${QN_PACKAGE_DIR}/sdk COMPONENT sdk)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../templates/module DESTINATION ${QN_PACKAGE_DIR}/templates COMPONENT sdk)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../examples/smoother ${CMAKE_CURRENT_LIST_DIR}/../examples/minimal_module
        DESTINATION ${QN_PACKAGE_DIR}/examples COMPONENT sdk)
install(FILES
  ${CMAKE_CURRENT_LIST_DIR}/QnBuild.cmake
  ${CMAKE_CURRENT_LIST_DIR}/QnModule.cmake
  ${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake
  ${CMAKE_CURRENT_LIST_DIR}/linux-i686.cmake
  ${CMAKE_CURRENT_LIST_DIR}/CheckImports.cmake
  ${CMAKE_CURRENT_LIST_DIR}/CheckShippedFile.cmake
  ${CMAKE_CURRENT_LIST_DIR}/WatchSize.cmake
  ${CMAKE_CURRENT_LIST_DIR}/QnSdkConfig.cmake
  DESTINATION ${QN_PACKAGE_DIR}/cmake COMPONENT sdk)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_CURRENT_LIST_DIR}/wine-start
                 ${CMAKE_CURRENT_LIST_DIR}/wine-stop
        DESTINATION ${QN_PACKAGE_DIR}/cmake COMPONENT sdk)
# The same package serves both targets, and both archives unpack into one
# prefix: every file they share has the same bytes in both (the version
# file is written here, with nothing of the target in it), and what differs
# has a name of its own: the tools, and the pointer size they load modules
# of, which QnSdkConfig.cmake holds the build against.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/QnSdkConfigVersion.cmake
"# QnSdk ${PROJECT_VERSION}: any request of the same major version, no newer.
set(PACKAGE_VERSION \"${PROJECT_VERSION}\")
set(PACKAGE_VERSION_COMPATIBLE FALSE)
if(PACKAGE_FIND_VERSION_MAJOR STREQUAL \"${PROJECT_VERSION_MAJOR}\" AND
   NOT PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
elseif(NOT PACKAGE_FIND_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
  set(PACKAGE_VERSION_EXACT TRUE)
endif()
")
if(WIN32)
  set(qn_tools_system windows)
else()
  set(qn_tools_system linux)
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/QnSdkTools-${qn_tools_system}.cmake
     "# The tools in bin/ of this system load modules of this pointer size.\n"
     "set(QnSdk_TOOLS_POINTER_SIZE ${CMAKE_SIZEOF_VOID_P})\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QnSdkConfigVersion.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/QnSdkTools-${qn_tools_system}.cmake
        DESTINATION ${QN_PACKAGE_DIR}/cmake COMPONENT sdk)
