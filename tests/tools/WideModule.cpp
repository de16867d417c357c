// A correct module with many sample inputs (WIDE_INPUTS of them, "In 0"
// on), summed into "Out": for the host's cost per block, which must grow
// with what a block can touch, not with every buffer's whole length.
#include <cstdio>

#include "PassThrough.h"

namespace {

class Wide : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;

  bool getPinProperties(int32_t index, QNPinProperties* p) override {
    static char names[WIDE_INPUTS][16];
    if (index < 0 || index > WIDE_INPUTS) return false;
    p->direction = index < WIDE_INPUTS ? DR_IN : DR_OUT;
    p->datatype = DT_FSAMPLE;
    if (index == WIDE_INPUTS) {
      p->name = "Out";
      return true;
    }
    std::snprintf(names[index], sizeof names[index], "In %d", static_cast<int>(index));
    p->name = names[index];
    return true;
  }

  void open() override {
    QNModule_base::open();
    setProcessFunction(&Wide::run);
  }

  void QN_CDECL run() {
    QNPin* outPin = findPin(WIDE_INPUTS);
    float* out = outPin != nullptr ? outPin->getSamples() : nullptr;
    const int32_t n = getBlockSize();
    for (int32_t i = 0; out != nullptr && i < n; ++i) out[i] = 0.0f;
    for (int32_t k = 0; k < WIDE_INPUTS; ++k) {
      QNPin* inPin = findPin(k);
      const float* in = inPin != nullptr ? inPin->getSamples() : nullptr;
      for (int32_t i = 0; in != nullptr && out != nullptr && i < n; ++i) out[i] += in[i] * (1.0f / WIDE_INPUTS);
    }
  }
};

}  // namespace

QNTEST_EXPORTS(Wide, "Wide", "Many inputs, summed")
