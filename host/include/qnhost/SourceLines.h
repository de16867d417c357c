// The source line of a place in a module file, read from the DWARF line
// table of the file itself or of the debug file beside it (FILE.debug, as
// the project's builds ship them). Both of this format's files are read,
// whatever the platform: ELF shared libraries (32 and 64 bits) and PE DLLs.
#pragma once

#include <cstdint>
#include <string>

namespace qnhost {

struct SourceLine {
  std::string file;  // as the compiler recorded it
  int line = 0;
};

// `offset` counts from the loaded module's base (its load address on Linux,
// its module handle on Windows). False when neither file has a line for it.
bool findSourceLine(const std::string& modulePath, uint64_t offset, SourceLine& out);

}  // namespace qnhost
