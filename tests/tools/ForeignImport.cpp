// A module that needs a DLL of its own beside it, which a user's machine
// will not have: the imports check must name that DLL.
#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModuleHelpers.h"
#include "qn_sdk2/QNModule_base.h"

extern "C" __declspec(dllimport) int32_t qnHelperVersion();

namespace {

class Audio : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;
};

class Gui : public QNGUI_base {
 public:
  using QNGUI_base::QNGUI_base;
};

}  // namespace

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* p) {
  if (index != 0) return 0;
  p->name = "Foreign import";
  p->id = "Foreign import";
  p->about = "Needs qn_helper.dll";
  p->sdk_version = qnHelperVersion();
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host, intptr_t host_handle) {
  return qnMakeModule<Audio, Gui>(index, type, host, host_handle);
}

}  // extern "C"
