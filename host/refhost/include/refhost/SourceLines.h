// The source line of a place in a module file, read from the DWARF of the
// file itself or of the debug file beside it (FILE.debug, as the project's
// builds ship them), and the place of a symbol. Both of this format's files
// are read, whatever the platform: ELF shared libraries (32 and 64 bits)
// and PE DLLs. Not thread-safe: the files last read are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace refhost {

struct SourceLine {
  std::string file;  // as the compiler recorded it
  int line = 0;
};

// The lines of the code at `offset`, innermost first: the line of the code
// itself, then, for each function inlined there, the line that called it,
// out to the function the code was compiled in. `offset` counts from the
// loaded module's base (its load address on Linux, its module handle on
// Windows). Empty when neither file has a line for it.
// Only regular files are read, up to a size far beyond any module's.
std::vector<SourceLine> findSourceLines(const std::string& modulePath, uint64_t offset);
// The same of one file's bytes, read already (for the fuzz target and the
// tests of damaged files).
std::vector<SourceLine> findSourceLinesIn(std::vector<unsigned char> file, uint64_t offset);

// The offset from the module's base of an external symbol the PE file's
// COFF symbol table defines ("_pthread_mutex_lock": with the leading
// underscore of 32-bit names); false when neither file has it.
bool findSymbol(const std::string& modulePath, const std::string& name, uint64_t& offset);

// Where each function the COFF symbol table knows begins, as offsets from
// the module's base, in order; empty without a table.
std::vector<uint64_t> findFunctionStarts(const std::string& modulePath);

}  // namespace refhost
