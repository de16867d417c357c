// A module whose audio-side value pin follows a pin of the GUI side alone,
// so that its description index (1) and its audio-side index (0) differ:
// for the host's timed value changes. "Level" is the host's to write (the
// module's own variable); the module takes it up only when the pin's
// status announces it, and writes it to every sample of "Out" from then.
#include "PassThrough.h"

namespace {

enum : int32_t { AUDIO_PIN_LEVEL = 0, AUDIO_PIN_OUT = 1 };

class Latch : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;

  bool getPinProperties(int32_t index, QNPinProperties* p) override {
    static const QNPinRow kPins[] = {
        {"Shown", DR_IN, DT_BOOL, IO_UI_COMMUNICATION},
        {"Level", DR_IN, DT_FLOAT, 0},
        {"Out", DR_OUT, DT_FSAMPLE, 0},
    };
    if (!qnDescribePin(kPins, 3, index, p)) return false;
    if (index == 1) p->module_variable = &m_level;
    return true;
  }

  void open() override {
    QNModule_base::open();
    setProcessFunction(&Latch::run);
  }

  void onPinStatusChange(QNPin* pin) override {
    if (pin->getIndex() == AUDIO_PIN_LEVEL) m_latched = m_level;
  }

  void QN_CDECL run() {
    QNPin* outPin = findPin(AUDIO_PIN_OUT);
    float* out = outPin != nullptr ? outPin->getSamples() : nullptr;
    for (int32_t i = 0; out != nullptr && i < getBlockSize(); ++i) out[i] = m_latched;
  }

 private:
  float m_level = 0.0f;
  float m_latched = 0.0f;
};

}  // namespace

QNTEST_EXPORTS(Latch, "Latch", "Takes up its level when the level's status announces it")
