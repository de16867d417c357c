// A module whose buffer comes from new (std::nothrow): correct, and on
// Windows six times the size of one that asks calloc.
#include <new>

#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModuleHelpers.h"
#include "qn_sdk2/QNModule_base.h"

namespace {

class Heavy final : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;
  ~Heavy() override { delete[] m_buffer; }
  void open() override {
    QNModule_base::open();
    m_buffer = new (std::nothrow) float[4096];
  }

 private:
  float* m_buffer = nullptr;
};

class HeavyGui final : public QNGUI_base {
 public:
  using QNGUI_base::QNGUI_base;
};

}  // namespace

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* p) {
  if (index != 0) return 0;
  p->name = "Heavy";
  p->id = "Heavy";
  p->about = "A buffer from new (std::nothrow)";
  p->flags2 = 256;
  p->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host, intptr_t handle) {
  return qnMakeModule<Heavy, HeavyGui>(index, type, host, handle);
}

}  // extern "C"
