// What several test modules share: the sample pins "In" and "Out", the
// input copied to the output, no GUI of their own, and the two exports.
// What a module does besides (a worker thread, one unbounded call) is its
// own.
#pragma once

#include "qn_sdk2/QNExports.h"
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

// The two exports of a test module: module 0, named `moduleName` (its id
// too), made of the audio class `Audio` and no GUI of its own.
#define QNTEST_EXPORTS(Audio, moduleName, moduleAbout)                                                          \
  extern "C" {                                                                                      \
  QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* p) {            \
    if (index != 0) return 0;                                                                       \
    p->name = moduleName;                                                                           \
    p->id = moduleName;                                                                             \
    p->about = moduleAbout;                                                                         \
    p->flags2 = 256;                                                                                \
    p->sdk_version = QN_SDK_VERSION;                                                                \
    return 1;                                                                                       \
  }                                                                                                 \
  QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host, intptr_t handle) { \
    return qnMakeModule<Audio, qntest::NoGui>(index, type, host, handle);                           \
  }                                                                                                 \
  }
