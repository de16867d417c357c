// Reads a Windows DLL's import and export tables from the file.
#pragma once

#include <string>
#include <vector>

namespace qnval {

struct PeTables {
  bool isPe = false;
  std::string error;  // set when the file claims to be PE but is malformed
  std::vector<std::string> imports;  // DLL names
  std::vector<std::string> exports;  // exported names
};

// (Of a file checked already: a regular file, see refhost/Files.h.)
PeTables readPeTables(const std::string& path);
// The same of the file's bytes; every read bounded by them (the fuzz
// target's way in).
PeTables readPeTablesIn(std::vector<unsigned char> bytes);

// KERNEL32, USER32, msvcrt and the other DLLs every Windows has.
bool isSystemDll(const std::string& name);

}  // namespace qnval
