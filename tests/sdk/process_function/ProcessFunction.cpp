// A module's open as an author writes it; QN_TRY says which function it
// installs (1, 2: one without QN_CDECL; 3, 4: a member of another class).
// Only compiled, never run.
#include "qn_sdk2/QNModule_base.h"

// Not a module class: its members are no process functions.
struct Stranger {
  void QN_CDECL f() {}
};

class Module : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;
  void open() override {
#if QN_TRY == 1
    setProcessFunction(&Module::withoutCdecl);
#elif QN_TRY == 2
    callAt(SampleClock(), &Module::withoutCdecl);
#elif QN_TRY == 3
    setProcessFunction(&Stranger::f);
#elif QN_TRY == 4
    callAt(SampleClock(), &Stranger::f);
#else
    setProcessFunction(&Module::run);
    callAt(SampleClock(), &Module::tick);
#endif
    QNModule_base::open();
  }
  void QN_CDECL run() {}
  virtual void QN_CDECL tick() {}
  void withoutCdecl() {}
};

QNModule_base* make() { return new Module(nullptr, 0); }
