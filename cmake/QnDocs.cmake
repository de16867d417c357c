# The API reference of the host interface and the guide for module authors:
# HTML made by Doxygen from the SDK's headers and the author pages of docs/,
# warnings as errors, with every build of this project's own (Debian's
# doxygen; scripts/install-deps installs it), and installed into the SDK
# package as share/QnSdk/doc/html.
find_program(QN_DOXYGEN doxygen REQUIRED)
set(QN_DOC_OUTPUT ${CMAKE_BINARY_DIR}/doc)
set(QN_DOC_SDK ${CMAKE_CURRENT_LIST_DIR}/../sdk/qn_sdk2)
set(QN_DOC_MAINPAGE ${CMAKE_CURRENT_LIST_DIR}/../docs/api.md)
get_filename_component(QN_DOC_SDK "${QN_DOC_SDK}" ABSOLUTE)
get_filename_component(QN_DOC_MAINPAGE "${QN_DOC_MAINPAGE}" ABSOLUTE)
get_filename_component(QN_DOC_PAGES_DIR "${CMAKE_CURRENT_LIST_DIR}/../docs" ABSOLUTE)
# The pages an author reads, in the order the reference lists them.
set(QN_DOC_PAGES authoring.md audio-model.md qnhost.md qnval.md)
list(TRANSFORM QN_DOC_PAGES PREPEND "${QN_DOC_PAGES_DIR}/")
string(JOIN " " QN_DOC_PAGES_INPUT ${QN_DOC_PAGES})
file(GLOB qn_doc_images ${QN_DOC_PAGES_DIR}/*.svg)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../docs/Doxyfile.in ${QN_DOC_OUTPUT}/Doxyfile @ONLY)
file(GLOB qn_doc_headers ${QN_DOC_SDK}/*.h)
add_custom_command(OUTPUT ${QN_DOC_OUTPUT}/html/index.html
  COMMAND ${CMAKE_COMMAND} -E remove_directory ${QN_DOC_OUTPUT}/html
  COMMAND ${QN_DOXYGEN} ${QN_DOC_OUTPUT}/Doxyfile
  DEPENDS ${qn_doc_headers} ${QN_DOC_MAINPAGE} ${QN_DOC_PAGES} ${qn_doc_images} ${QN_DOC_OUTPUT}/Doxyfile
  COMMENT "API reference (Doxygen)"
  VERBATIM)
add_custom_target(qn_api_reference ALL DEPENDS ${QN_DOC_OUTPUT}/html/index.html)
install(DIRECTORY ${QN_DOC_OUTPUT}/html DESTINATION share/QnSdk/doc COMPONENT sdk)
