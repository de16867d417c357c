// Toggle: every press of "Press" flips "State"; "Presses" counts them.
#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNModuleHelpers.h"
#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModule_base.h"

namespace {

enum : int32_t { PIN_PRESS = 0, PIN_STATE = 1, PIN_PRESSES = 2 };

const QNPinRow kPins[] = {
    {"Press", DR_IN, DT_BOOL, IO_UI_COMMUNICATION},
    {"State", DR_OUT, DT_BOOL, IO_UI_COMMUNICATION},
    {"Presses", DR_OUT, DT_INT32, IO_UI_COMMUNICATION},
};

// Audio side: describes the pins; with no signal work its process function
// only tells the host it is idle.
class ToggleAudio : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;
  void open() override {
    QNModule_base::open();
    setProcessFunction(&ToggleAudio::idle);
  }
  bool getPinProperties(int32_t index, QNPinProperties* p) override {
    return qnDescribePin(kPins, 3, index, p);
  }
  void QN_CDECL idle() { callHost(HOST_IDLE); }
};

// GUI side: the behaviour, through the pin accessor.
class ToggleGui final : public QNGUI_base {
 public:
  using QNGUI_base::QNGUI_base;
  void initialise(bool) override { publish(); }
  void onGuiPinValueChanged(QNGuiPin& pin) override {
    if (pin.getIndex() != PIN_PRESS || pin.getValueInt() == 0) return;
    m_state = !m_state;
    ++m_presses;
    publish();
  }

 private:
  void publish() {
    getPin(PIN_STATE).setValueInt(m_state ? 1 : 0);
    getPin(PIN_PRESSES).setValueInt(m_presses);
  }
  bool m_state = false;
  int32_t m_presses = 0;
};

}  // namespace

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* p) {
  if (index != 0) return 0;
  p->name = "Toggle";
  p->id = "Toggle template 1.0";
  p->about = "Each press of Press flips State";
  p->flags2 = 256;
  p->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host, intptr_t host_handle) {
  return qnMakeModule<ToggleAudio, ToggleGui>(index, type, host, host_handle);
}

}  // extern "C"
