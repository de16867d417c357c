#include <cstdint>

#include "FloatIncrement.h"

namespace floatinc {

FloatIncrementModule::~FloatIncrementModule() {}

void FloatIncrementModule::open() {
  // The host sees the pin-count request before the process-function notice.
  QNModule_base::open();
  setProcessFunction(&FloatIncrementModule::subProcess);
}

bool FloatIncrementModule::getPinProperties(int32_t index, QNPinProperties* properties) {
  return describePin(index, properties);
}

void QN_CDECL FloatIncrementModule::subProcess() { callHost(HOST_IDLE); }

}  // namespace floatinc
