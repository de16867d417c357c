#include <cstdint>

#include "DblClkReset.h"

namespace dblclk {

Module::~Module() {}

void Module::open() {
  // This module announces its process function before the base asks for the
  // pin count.
  setProcessFunction(&Module::subProcess);
  QNModule_base::open();
}

bool Module::getPinProperties(int32_t index, QNPinProperties* properties) {
  return describePin(index, properties);
}

void QN_CDECL Module::subProcess() { callHost(HOST_IDLE); }

}  // namespace dblclk
