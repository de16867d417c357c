#include "refhost/Library.h"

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

}  // namespace refhost
