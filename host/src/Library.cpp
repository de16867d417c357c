#include "qnhost/Library.h"

namespace qnhost {

std::unique_ptr<Library> Library::load(const std::string& path, std::string& error) {
  std::string full;
  std::unique_ptr<DynamicLibrary> library = DynamicLibrary::open(path, full, error);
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

}  // namespace qnhost
