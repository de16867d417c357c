// TV_FloatIncrement (library "Module"): one floating-point value that "Incr"
// and "Decr" step by one between "Min" and "Max", wrapping past a limit when
// "Wrap" is on; "Reset" returns it to "Min". Every new value goes to both
// "Value Out" pins. All of it runs on the GUI side; the audio side only idles.
#pragma once

#include <cstdint>

#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModule_base.h"

namespace floatinc {

enum : int32_t {
  PIN_INCR = 0,
  PIN_DECR = 1,
  PIN_MIN = 2,
  PIN_MAX = 3,
  PIN_WRAP = 4,
  PIN_RESET = 5,
  PIN_VALUE_IN = 6,   // "Value Out", an input
  PIN_VALUE_OUT = 7,  // "Value Out", the output
  PIN_COUNT = 8,
};

bool describePin(int32_t index, QNPinProperties* properties);

class FloatIncrementModule : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;
  ~FloatIncrementModule() override;

  // The base's pin set-up first, then the idle process function.
  void open() override;
  bool getPinProperties(int32_t index, QNPinProperties* properties) override;

  // Called by the host through the record's process field.
  void QN_CDECL subProcess();
};

class FloatIncrementGuiModule final : public QNGUI_base {
 public:
  FloatIncrementGuiModule(QNCallback host, intptr_t host_handle) noexcept;
  ~FloatIncrementGuiModule() override;

  void initialise(bool flag) override;
  // Ignores a report that arrives while it runs (its own writes echoed back).
  void onGuiPinValueChanged(QNGuiPin& pin) override;

 private:
  void actOn(QNGuiPin& pin);
  void publishValue();
  void stepUp();
  void stepDown();
  bool wrapping() const { return m_wrap > 0; }

  float m_value;
  float m_min;
  float m_max;
  int32_t m_wrap;  // the whole word last read from "Wrap"
  int32_t m_busy;  // nesting depth of onGuiPinValueChanged
};

}  // namespace floatinc
