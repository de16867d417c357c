// Modules that break the format on purpose, one way each (BAD_MODE), so the
// validator's reports of them can be tested.
#include <cstdlib>
#include <vector>

#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNModuleHelpers.h"
#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModule_base.h"

#define BAD_CRASH 1  // a pin change dereferences null
#define BAD_ABORT 2  // the process function aborts
#define BAD_HANG 3   // GUI opcode 10 never returns
#define BAD_LEAK 4   // every GUI object leaks 64 KiB
#define BAD_LIES 5   // answers what the format forbids

namespace {

volatile int* g_nowhere = nullptr;
std::vector<void*>* g_leaked = nullptr;

class BadAudio : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;
  void open() override {
    QNModule_base::open();
    setProcessFunction(static_cast<QNProcessFunction>(&BadAudio::run));
  }
  bool getPinProperties(int32_t index, QNPinProperties* p) override {
    if (index != 0 && !(BAD_MODE == BAD_LIES && index == 5)) return false;
    p->name = "Pin";
    p->direction = DR_IN;
    p->datatype = DT_FLOAT;
    p->flags = IO_UI_COMMUNICATION;
    return true;
  }
  intptr_t dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) override {
    if (BAD_MODE == BAD_LIES && opcode == 4) return 1;
    return QNModule_base::dispatcher(opcode, index, value, ptr, opt);
  }
  void QN_CDECL run() {
    if (BAD_MODE == BAD_ABORT) std::abort();
    callHost(HOST_IDLE);
  }
};

class BadGui : public QNGUI_base {
 public:
  BadGui(QNCallback host, intptr_t handle) noexcept : QNGUI_base(host, handle) {
    if (BAD_MODE == BAD_LEAK) {
      if (g_leaked == nullptr) g_leaked = new std::vector<void*>();
      void* block = std::malloc(64 * 1024);
      if (block != nullptr) {
        static_cast<volatile char*>(block)[0] = 1;
        for (int k = 0; k < 64 * 1024; k += 4096) static_cast<volatile char*>(block)[k] = 1;
        g_leaked->push_back(block);
      }
    }
  }
  void onGuiPinValueChanged(QNGuiPin& pin) override {
    if (BAD_MODE == BAD_CRASH) *g_nowhere = pin.getIndex();
  }
  bool onGuiOpcode10() override {
    if (BAD_MODE == BAD_HANG)
      for (volatile int spin = 0; spin >= 0; spin = spin * 1) {
      }
    return false;
  }
};

}  // namespace

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* p) {
  if (index != 0 && BAD_MODE != BAD_LIES) return 0;
  p->name = "Bad module";
  p->id = "Bad module";
  p->about = "Breaks the format on purpose";
  p->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host,
                                    intptr_t host_handle) {
  return qnMakeModule<BadAudio, BadGui>(index, type, host, host_handle);
}

}  // extern "C"
