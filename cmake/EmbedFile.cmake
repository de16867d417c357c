# Writes a file's bytes as a C++ source that defines them, for a program
# that carries the file inside itself (qnhost's bench page):
#   cmake -DINPUT=page.html -DOUTPUT=Page.cpp -DNAME=qnhost::kBenchPage -P EmbedFile.cmake
# NAME is "<namespace>::<name>"; the source defines `extern const char
# name[]` (the bytes, then a terminating zero) and `name##Size`.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
string(REGEX REPLACE "::[^:]*$" "" space "${NAME}")
string(REGEX REPLACE "^.*::" "" name "${NAME}")
file(WRITE "${OUTPUT}.new"
  "// Made by cmake/EmbedFile.cmake from ${INPUT}; edit that file.\n"
  "#include <cstddef>\n"
  "namespace ${space} {\n"
  "extern const char ${name}[];\n"
  "extern const std::size_t ${name}Size;\n"
  "const char ${name}[] = {${bytes}'\\0'};\n"
  "const std::size_t ${name}Size = ${size};\n"
  "}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
