// A loaded module library and its two exports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "refhost/DynamicLibrary.h"
#include "qn_sdk2/QNExports.h"

namespace refhost {

struct EntryDamage;  // EntryCall.h

class Library {
 public:
  // Null and a one-line reason in `error` when the file is missing, is not a
  // library, or lacks either export.
  static std::unique_ptr<Library> load(const std::string& path, std::string& error);

  // A module linked into this program: the same host code drives it without
  // loading anything (unit tests with their own platform layer).
  static std::unique_ptr<Library> inProcess(QNGetModulePropertiesFn getModuleProperties,
                                            QNMakeModuleFn makeModule, std::string name);

  // The full path of the file loaded (UTF-8).
  const std::string& path() const { return m_path; }
  // Any other export (a test module's controls, say); null if absent.
  void* symbol(const char* name) { return m_library ? m_library->symbol(name) : nullptr; }
  // See DynamicLibrary::answerKeyboard.
  bool answerKeyboard() { return m_library && m_library->answerKeyboard(); }

  QNGetModulePropertiesFn getModuleProperties = nullptr;
  QNMakeModuleFn makeModule = nullptr;

  // The two exports called as the host calls every entry: where it checks
  // the calling convention (see Host::conventionBreaks), a return that
  // broke it is put right and told in `conventionBreaks`, each kind once.
  int32_t describe(int32_t index, QNModuleProperties* p);
  void* make(int32_t index, int32_t type, QNCallback host, intptr_t handle);
  const std::vector<std::string>& conventionBreaks() const { return m_conventionBreaks; }

 private:
  Library(std::unique_ptr<DynamicLibrary> library, std::string path)
      : m_library(std::move(library)), m_path(std::move(path)) {}

  void note(const char* entry, const EntryDamage& damage);

  std::unique_ptr<DynamicLibrary> m_library;
  std::string m_path;
  std::vector<std::string> m_conventionBreaks;
};

}  // namespace refhost
