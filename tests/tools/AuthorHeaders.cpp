// A module as an author writes one on the first day, for the SDK's build
// settings: the <cmath> constants (M_PI and the rest, which glibc gives
// standard C++ and MinGW only when asked), and on Windows <windows.h>
// included after the SDK's headers (WatchModule.cpp includes it before).
#include "PassThrough.h"

#include <cmath>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

class Constants : public qntest::PassThrough {
 public:
  using PassThrough::PassThrough;

  void open() override {
    QNModule_base::open();
    setProcessFunction(&Constants::run);
  }

  // (Each constant's own value: "In" reaches "Out" unchanged.)
  void QN_CDECL run() {
    copyInToOut();
    m_check = M_PI * M_1_PI + M_E * 0.0 + M_SQRT2 * M_SQRT1_2 + M_LN2 * 0.0 + M_PI_2 * 0.0 + M_PI_4 * 0.0;
  }

 private:
  double m_check = 0.0;
};

}  // namespace

QNTEST_EXPORTS(Constants, "Constants", "The cmath constants, and the Windows headers after the SDK's")
