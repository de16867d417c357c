// The one platform interface of the host library: loading a module library
// and finding files next to the running program.
#pragma once

#include <memory>
#include <string>

namespace qnhost {

class DynamicLibrary {
 public:
  virtual ~DynamicLibrary() = default;
  // Resolves an exported symbol by its undecorated name; null if absent.
  virtual void* symbol(const char* name) = 0;

  // Loads with every symbol resolved at once. Null and a one-line reason in
  // `error` on failure.
  static std::unique_ptr<DynamicLibrary> open(const std::string& path, std::string& error);
};

// Folder of the running executable, with a trailing separator.
std::string executableDirectory();

}  // namespace qnhost
