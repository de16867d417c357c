// What several test modules share: the sample pins "In" and "Out", the
// input copied to the output, and no GUI of their own. What a module does
// besides (a worker thread, one unbounded call) is its own.
#pragma once

#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModuleHelpers.h"
#include "qn_sdk2/QNModule_base.h"
#include "qn_sdk2/QNPin.h"

namespace qntest {

class PassThrough : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;

  bool getPinProperties(int32_t index, QNPinProperties* p) override {
    static const QNPinRow kPins[] = {{"In", DR_IN, DT_FSAMPLE, 0}, {"Out", DR_OUT, DT_FSAMPLE, 0}};
    return qnDescribePin(kPins, 2, index, p);
  }

 protected:
  void copyInToOut() {
    QNPin* inPin = findPin(0);
    QNPin* outPin = findPin(1);
    const float* in = inPin != nullptr ? inPin->getSamples() : nullptr;
    float* out = outPin != nullptr ? outPin->getSamples() : nullptr;
    for (int32_t i = 0; in != nullptr && out != nullptr && i < getBlockSize(); ++i) out[i] = in[i];
  }
};

class NoGui final : public QNGUI_base {
 public:
  using QNGUI_base::QNGUI_base;
};

}  // namespace qntest
