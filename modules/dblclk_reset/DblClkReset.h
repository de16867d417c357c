// kb_dblClkReset: a double click on an attached bitmap ("Mouse Down") writes
// "Reset Value" to "Animation Position", or a random value while CTRL is
// held; "Reset" and "Randomize" do the same without clicks. All of it runs on
// the GUI side; the audio side only idles.
#pragma once

#include <cstdint>

#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModule_base.h"

namespace dblclk {

enum : int32_t {
  PIN_MOUSE_DOWN = 0,
  PIN_RESET_VALUE = 1,
  PIN_INTERVAL = 2,
  PIN_ANIMATION_POSITION = 3,
  PIN_RESET = 4,
  PIN_RANDOMIZE = 5,
  PIN_COUNT = 6,
};

constexpr float kDefaultInterval = 200.0f;  // milliseconds
constexpr int32_t kRandomModulus = 1000;
constexpr float kRandomDivisor = 1000.0f;
constexpr int32_t kVirtualKeyControl = 0x11;  // VK_CONTROL

// The pin list, by index.
bool describePin(int32_t index, QNPinProperties* properties);

// "Interval (ms)" as whole milliseconds, truncated toward zero. NaN,
// infinities and values outside the signed 32-bit range give INT32_MIN (as
// the host platform's conversion does), so no press is then a double click.
int32_t intervalTicks(float interval);

// a - b on the wrapping signed 32-bit clock.
int32_t clockDifference(int32_t a, int32_t b);

class Module : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;
  ~Module() override;

  // Installs the idle process function, then the base's pin set-up.
  void open() override;
  bool getPinProperties(int32_t index, QNPinProperties* properties) override;

  // Called by the host through the record's process field.
  void QN_CDECL subProcess();
};

class GuiModule final : public QNGUI_base {
 public:
  GuiModule(QNCallback host, intptr_t host_handle) noexcept;
  // Tells the host (GUI host opcode 22) before the base part goes.
  ~GuiModule() override;

  void initialise(bool flag) override;
  bool onGuiOpcode10() override;
  void onGuiPinValueChanged(QNGuiPin& pin) override;

  int32_t currentTime() const { return m_currentTime; }
  int32_t lastClickTime() const { return m_lastClickTime; }
  int32_t clickCount() const { return m_clickCount; }

 private:
  void onMouseDown();
  static float randomValue();

  int32_t m_currentTime;
  int32_t m_lastClickTime;
  int32_t m_clickCount;
};

}  // namespace dblclk
