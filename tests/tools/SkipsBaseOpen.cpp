// A module whose open() forgets to call the base's, then uses its pins in
// process: the SDK's assertion ends the process ("m_pins != 0"), and the
// tools say what that means. Built with the SDK's assertions on.
#include "PassThrough.h"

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

QNTEST_EXPORTS(SkipsBaseOpen, "Skips base open", "Uses its pins without the base's open()")
