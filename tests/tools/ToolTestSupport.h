// Running a tool's command line in-process, for its tests.
#pragma once

#include <string>

#include "refhost/DynamicLibrary.h"

namespace qntest {

struct ToolResult {
  int status;
  std::string out;
  std::string err;
};

// A file next to the test binary (the modules are built there).
inline std::string bin(const char* file) { return refhost::executableDirectory() + file; }

}  // namespace qntest
