// A module whose open() forgets to call the base's, then uses its pins in
// process: the SDK's assertion ends the process ("m_pins != 0"), and the
// tools say what that means. Built with the SDK's assertions on.
#include "PassThrough.h"
#include "qn_sdk2/QNExports.h"

namespace {

class SkipsBaseOpen : public qntest::PassThrough {
 public:
  using PassThrough::PassThrough;

  void open() override { setProcessFunction(&SkipsBaseOpen::run); }  // no QNModule_base::open()

  void QN_CDECL run() {
    float* out = getPin(1)->getSamples();
    for (int32_t i = 0; out != nullptr && i < getBlockSize(); ++i) out[i] = 0.0f;
  }
};

}  // namespace

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* p) {
  if (index != 0) return 0;
  p->name = "Skips base open";
  p->id = "Skips base open";
  p->about = "Uses its pins without the base's open()";
  p->flags2 = 256;
  p->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host, intptr_t host_handle) {
  return qnMakeModule<SkipsBaseOpen, qntest::NoGui>(index, type, host, host_handle);
}

}  // extern "C"
