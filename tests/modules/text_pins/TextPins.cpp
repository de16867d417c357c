// A GUI module that uses every text accessor: a change of "Toggle" writes
// "on" or "off" to "Label"; a change of "Name" copies its text to "Echo";
// a change of "Wide" writes the length of its 16-bit text to "Length".
// It shows what text costs a module (its size test) and gives qnhost's
// text-pin commands something to drive.
#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNModuleHelpers.h"
#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModule_base.h"

namespace {

enum : int32_t { PIN_TOGGLE, PIN_LABEL, PIN_NAME, PIN_ECHO, PIN_WIDE, PIN_LENGTH, PIN_COUNT };

const QNPinRow kPins[PIN_COUNT] = {
    {"Toggle", DR_IN, DT_BOOL, IO_UI_COMMUNICATION},  {"Label", DR_OUT, DT_INT32, IO_UI_COMMUNICATION},
    {"Name", DR_IN, DT_INT32, IO_UI_COMMUNICATION},   {"Echo", DR_OUT, DT_INT32, IO_UI_COMMUNICATION},
    {"Wide", DR_IN, DT_INT32, IO_UI_COMMUNICATION},   {"Length", DR_OUT, DT_INT32, IO_UI_COMMUNICATION},
};

class TextAudio : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;
  void open() override {
    QNModule_base::open();
    setProcessFunction(&TextAudio::idle);
  }
  bool getPinProperties(int32_t index, QNPinProperties* p) override {
    return qnDescribePin(kPins, PIN_COUNT, index, p);
  }
  void QN_CDECL idle() { callHost(HOST_IDLE); }
};

class TextGui final : public QNGUI_base {
 public:
  using QNGUI_base::QNGUI_base;
  void onGuiPinValueChanged(QNGuiPin& pin) override {
    switch (pin.getIndex()) {
      case PIN_TOGGLE:
        getPin(PIN_LABEL).setValueText(pin.getValueInt() != 0 ? "on" : "off");
        break;
      case PIN_NAME: {
        const auto name = pin.getValueText();
        getPin(PIN_ECHO).setValueText(name);
        break;
      }
      case PIN_WIDE: {
        const int32_t length = static_cast<int32_t>(pin.getValueWideText().size());
        getPin(PIN_LENGTH).setValueInt(length);
        break;
      }
      default:
        break;
    }
  }
};

}  // namespace

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* p) {
  if (index != 0) return 0;
  p->name = "Text Pins";
  p->id = "Text Pins test 1.0";
  p->about = "Copies texts between its pins";
  p->flags2 = 256;
  p->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host, intptr_t host_handle) {
  return qnMakeModule<TextAudio, TextGui>(index, type, host, host_handle);
}

}  // extern "C"
