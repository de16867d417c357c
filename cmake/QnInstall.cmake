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
# The same package serves both targets, so its version is not tied to one.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QnSdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QnSdkConfigVersion.cmake
        DESTINATION ${QN_PACKAGE_DIR}/cmake COMPONENT sdk)
