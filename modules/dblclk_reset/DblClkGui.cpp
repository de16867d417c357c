#include <cstdint>

#include "DblClkReset.h"
#include "DblClkPlatform.h"

namespace dblclk {

int32_t intervalTicks(float interval) {
  // Every float in this range truncates to a representable int32.
  if (interval >= -2147483648.0f && interval < 2147483648.0f) return static_cast<int32_t>(interval);
  return INT32_MIN;
}

int32_t clockDifference(int32_t a, int32_t b) {
  const uint32_t d = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
  return d <= INT32_MAX ? static_cast<int32_t>(d) : -static_cast<int32_t>(~d) - 1;
}

GuiModule::GuiModule(QNCallback host, intptr_t host_handle) noexcept
    : QNGUI_base(host, host_handle), m_currentTime(0), m_lastClickTime(0), m_clickCount(0) {}

GuiModule::~GuiModule() { callHost(GUI_HOST_OPCODE_22); }

void GuiModule::initialise(bool flag) {
  callHost(GUI_HOST_OPCODE_22);
  QNGUI_base::initialise(flag);
  if (flag) return;
  // 0.0 and -0.0 mean "never set"; a NaN is left alone.
  if (getPin(PIN_INTERVAL).getValueFloat() == 0.0f)
    getPin(PIN_INTERVAL).setValueFloat(kDefaultInterval);
}

bool GuiModule::onGuiOpcode10() {
  m_currentTime = platformClock();
  return true;
}

// The host may call onGuiOpcode10 during any pin request below, refreshing
// m_currentTime: every use after a request reads the field again.
QN_ALWAYS_INLINE void GuiModule::onMouseDown() {
  if (getPin(PIN_MOUSE_DOWN).getValueInt() != 1) return;
  m_currentTime = platformClock();
  const int32_t interval = intervalTicks(getPin(PIN_INTERVAL).getValueFloat());

  if (clockDifference(m_currentTime, m_lastClickTime) > interval || m_clickCount <= 0) {
    // A new attempt. The count never decreases (and never overflows).
    m_lastClickTime = m_currentTime;
    if (m_clickCount < INT32_MAX) ++m_clickCount;
    return;
  }

  // The first answer may only say "pressed since the last query".
  platformAsyncKeyState(kVirtualKeyControl);
  const bool control = platformAsyncKeyState(kVirtualKeyControl) != 0;
  const float value = control ? randomValue() : getPin(PIN_RESET_VALUE).getValueFloat();
  getPin(PIN_ANIMATION_POSITION).setValueFloat(value);
  m_lastClickTime = m_currentTime;
}

// Tested in order of frequency ("Mouse Down" first) rather than through a
// jump table: a host's most common report costs one comparison.
void GuiModule::onGuiPinValueChanged(QNGuiPin& pin) {
  const int32_t index = pin.getIndex();
  if (index == PIN_MOUSE_DOWN) {
    onMouseDown();
  } else if (index == PIN_RESET) {
    // Either edge of "Reset"; its own value is not read.
    const float value = getPin(PIN_RESET_VALUE).getValueFloat();
    getPin(PIN_ANIMATION_POSITION).setValueFloat(value);
  } else if (index == PIN_RANDOMIZE) {
    if (getPin(PIN_RANDOMIZE).getValueInt() != 0) return;
    getPin(PIN_ANIMATION_POSITION).setValueFloat(randomValue());
  }
}

// One of 0.000, 0.001, ..., 0.999: the nearest float to k / 1000.
float GuiModule::randomValue() {
  const int32_t k = platformRand() % kRandomModulus;
  return static_cast<float>(k) / kRandomDivisor;
}

}  // namespace dblclk
