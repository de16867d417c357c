# cpp-httplib (MIT), the HTTP server and the event stream of qnhost's bench,
# from Debian's source package, which scripts/install-deps unpacks: Debian's
# binary package is a 64-bit Linux library, while the source's single header
# builds for every target here, the 32-bit Windows one included. Header only:
# the tool ships without a library beside it.
include_guard(GLOBAL)

set(QN_HTTPLIB_SOURCE /usr/local/src/cpp-httplib CACHE PATH "cpp-httplib's sources (Debian's source package, unpacked)")
if(NOT EXISTS "${QN_HTTPLIB_SOURCE}/httplib.h")
  message(FATAL_ERROR "cpp-httplib's sources are not in ${QN_HTTPLIB_SOURCE}: run scripts/install-deps, "
                      "or set QN_HTTPLIB_SOURCE to the unpacked source package")
endif()

add_library(qn_httplib INTERFACE)
# Someone else's header: the project's warnings are not its own.
target_include_directories(qn_httplib SYSTEM INTERFACE ${QN_HTTPLIB_SOURCE})
find_package(Threads REQUIRED)
target_link_libraries(qn_httplib INTERFACE Threads::Threads)
if(WIN32)
  # Windows 10's socket interface, which the header asks for.
  target_compile_definitions(qn_httplib INTERFACE _WIN32_WINNT=0x0A00)
  target_link_libraries(qn_httplib INTERFACE ws2_32)
endif()
