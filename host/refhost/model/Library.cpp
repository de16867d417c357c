/*
 * Gets a module library's two entry points, by symbol from a file or as function pointers already
 * in the process, and calls them through wrappers that record damage. Both factories yield the
 * same kind of object, so describe and make need not know where the entries came from. Each call
 * hands its EntryDamage to note, which keeps the distinct problem texts in m_conventionBreaks.
 */
#include "refhost/Library.h"

#include <algorithm>

#include "EntryCall.h"
#include "refhost/Files.h"

namespace refhost {

std::unique_ptr<Library> Library::load(const std::string& path, std::string& error) {
  // Missing, not a regular file or truncated: refused before a loader
  // maps it. What is loaded is the full path, never a file found elsewhere
  // under the same name.
  std::string full;
  if (!checkModuleFile(path, full, error)) return nullptr;
  std::unique_ptr<DynamicLibrary> library = DynamicLibrary::open(full, path, error);
  if (!library) return nullptr;
  void* properties = library->symbol("getModuleProperties");
  void* make = library->symbol("makeModule");
  // Returning here destroys the local library object, which closes the file again. On success the
  // Library takes it over, because the two pointers are valid only while it stays loaded.
  if (properties == nullptr || make == nullptr) {
    error = "'" + path + "' is not a module library: it does not export " +
            (properties == nullptr && make == nullptr
                 ? std::string("getModuleProperties and makeModule")
                 : std::string(properties == nullptr ? "getModuleProperties" : "makeModule"));
    return nullptr;
  }
  std::unique_ptr<Library> result(new Library(std::move(library), full));
  result->getModuleProperties = reinterpret_cast<QNGetModulePropertiesFn>(properties);
  result->makeModule = reinterpret_cast<QNMakeModuleFn>(make);
  return result;
}

std::unique_ptr<Library> Library::inProcess(QNGetModulePropertiesFn getModuleProperties,
                                            QNMakeModuleFn makeModule, std::string name) {
  std::unique_ptr<Library> result(new Library(nullptr, std::move(name)));
  result->getModuleProperties = getModuleProperties;
  result->makeModule = makeModule;
  return result;
}

int32_t Library::describe(int32_t index, QNModuleProperties* p) {
  EntryDamage damage;
  const int32_t answer = callGetModuleProperties(getModuleProperties, index, p, damage);
  note("getModuleProperties", damage);
  return answer;
}

void* Library::make(int32_t index, int32_t type, QNCallback host, intptr_t handle) {
  EntryDamage damage;
  void* record = callMakeModule(makeModule, index, type, host, handle, damage);
  note("makeModule", damage);
  return record;
}

void Library::note(const char* entry, const EntryDamage& damage) {
  if (damage.clean()) return;
  const std::string problem = describeDamage(entry, damage);
  std::vector<std::string>& seen = m_conventionBreaks;
  // At most eight distinct texts are kept: damage repeated on every call adds one entry, and
  // damage that varies cannot grow the list without end.
  if (seen.size() < 8 && std::find(seen.begin(), seen.end(), problem) == seen.end()) seen.push_back(problem);
}

}  // namespace refhost
