// The smallest useful module on this SDK: "Click Counter" counts the
// presses of a bool pin and shows the count on an integer pin.
//
// Build it with qn_add_module (see CMakeLists.txt beside this file); load
// it with `qnhost shell ClickCounter.qnm` and type `press 0`.
#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNModuleHelpers.h"
#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModule_base.h"

namespace {

enum : int32_t { PIN_CLICK = 0, PIN_COUNT = 1 };

// The pin list: what the host asks for through audio opcode 6. Both pins
// are user-interface pins.
const QNPinRow kPins[] = {
    {"Click", DR_IN, DT_BOOL, IO_UI_COMMUNICATION},
    {"Count", DR_OUT, DT_INT32, IO_UI_COMMUNICATION},
};

// Audio side: no signal work, so its process function only idles.
class CounterAudio : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;
  void open() override {
    QNModule_base::open();
    setProcessFunction(&CounterAudio::idle);
  }
  bool getPinProperties(int32_t index, QNPinProperties* p) override {
    return qnDescribePin(kPins, 2, index, p);
  }
  void QN_CDECL idle() { callHost(HOST_IDLE); }
};

// GUI side: all the behaviour. Pins are read and written through getPin.
// Final, so makeModule gives it a dispatcher entry that calls its hooks
// directly.
class CounterGui final : public QNGUI_base {
 public:
  using QNGUI_base::QNGUI_base;
  void initialise(bool) override { getPin(PIN_COUNT).setValueInt(m_count); }
  void onGuiPinValueChanged(QNGuiPin& pin) override {
    if (pin.getIndex() == PIN_CLICK && pin.getValueInt() != 0) {
      ++m_count;
      getPin(PIN_COUNT).setValueInt(m_count);
    }
  }

 private:
  int32_t m_count = 0;
};

}  // namespace

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* p) {
  if (index != 0) return 0;
  p->name = "Click Counter";
  p->id = "Click Counter example 1.0";
  p->about = "Counts the presses of Click\nand shows the count on Count";
  p->flags2 = 256;
  p->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host,
                                    intptr_t host_handle) {
  return qnMakeModule<CounterAudio, CounterGui>(index, type, host, host_handle);
}

}  // extern "C"
