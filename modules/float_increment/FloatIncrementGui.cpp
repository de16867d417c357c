#include <cstdint>
#include <limits>

#include "FloatIncrement.h"

namespace floatinc {
namespace {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the value logic relies on IEEE 754 arithmetic");

// Sums and differences are formed in double precision from the single-
// precision fields and rounded once, on the store. With IEEE 754 types a
// double beyond the float range lies between FLT_MAX and infinity, so the
// conversion is defined (it rounds as the hardware does).
float store(double d) { return static_cast<float>(d); }
double wide(float f) { return static_cast<double>(f); }

}  // namespace

FloatIncrementGuiModule::FloatIncrementGuiModule(QNCallback host, intptr_t host_handle) noexcept
    : QNGUI_base(host, host_handle), m_value(0.0f), m_min(0.0f), m_max(0.0f), m_wrap(0), m_busy(0) {}

FloatIncrementGuiModule::~FloatIncrementGuiModule() {}

// Pin 6 always first, then pin 7, the same value to both.
QN_ALWAYS_INLINE void FloatIncrementGuiModule::publishValue() {
  getPin(PIN_VALUE_IN).setValueFloat(m_value);
  getPin(PIN_VALUE_OUT).setValueFloat(m_value);
}

// Not guarded by m_busy: a report arriving during these writes is handled.
void FloatIncrementGuiModule::initialise(bool) {
  m_min = getPin(PIN_MIN).getValueFloat();
  m_max = getPin(PIN_MAX).getValueFloat();
  m_wrap = getPin(PIN_WRAP).getValueInt();
  publishValue();
}

void FloatIncrementGuiModule::onGuiPinValueChanged(QNGuiPin& pin) {
  if (m_busy > 0) return;
  ++m_busy;
  actOn(pin);
  --m_busy;
}

// Pins in order of frequency: a step, the host's most common report, costs
// one comparison.
QN_ALWAYS_INLINE void FloatIncrementGuiModule::actOn(QNGuiPin& pin) {
  const int32_t index = pin.getIndex();
  if (index == PIN_INCR) {
    // Acts on the return to false.
    if (pin.getValueInt() != 0) return;
    stepUp();
    publishValue();
  } else if (index == PIN_DECR) {
    if (pin.getValueInt() != 0) return;
    stepDown();
    publishValue();
  } else if (index == PIN_MAX) {
    const float f = pin.getValueFloat();
    m_max = f;
    if (f < m_value) {
      m_value = f;
      publishValue();
    }
  } else if (index == PIN_MIN) {
    const float f = pin.getValueFloat();
    m_min = f;
    if (f > m_value) {
      m_value = f;
      publishValue();
    }
  } else if (index == PIN_RESET) {
    if (pin.getValueInt() != 0) return;
    m_value = m_min;
    publishValue();
  } else if (index == PIN_WRAP) {
    m_wrap = pin.getValueInt();
  } else if (index == PIN_VALUE_IN || index == PIN_VALUE_OUT) {
    // Taken as it comes: the limits are not applied.
    m_value = pin.getValueFloat();
  }
}

// Every comparison with a NaN is false, so NaNs take the else branches.
void FloatIncrementGuiModule::stepUp() {
  const double s = wide(m_value) + 1.0;
  if (s <= wide(m_max)) {
    m_value = store(s);
  } else if (wrapping()) {
    if (m_value < m_max) {
      // Carry the excess over: the first store rounds s, the second
      // computation starts from that rounded value.
      m_value = store(s);
      m_value = store(wide(m_value) - (wide(m_max) - wide(m_min)));
    } else {
      m_value = store(wide(m_value) - (wide(m_max) - wide(m_min)));
    }
  }
}

void FloatIncrementGuiModule::stepDown() {
  const double d = wide(m_value) - 1.0;
  if (d >= wide(m_min)) {
    m_value = store(d);
  } else if (wrapping()) {
    if (m_value > m_min) {
      m_value = store(d);
      m_value = store(wide(m_value) + (wide(m_max) - wide(m_min)));
    } else {
      m_value = store(wide(m_value) + (wide(m_max) - wide(m_min)));
    }
  }
}

}  // namespace floatinc
