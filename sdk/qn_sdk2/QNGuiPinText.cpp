// The text accessors of QNGuiPin, in an object of their own: a module that
// never reads or writes text does not link them (nor the string library).
#include <cstddef>
#include <string>

#include "QNGUI_base.h"

std::string QNGuiPin::getValueText() {
  const char* text = reinterpret_cast<const char*>(owner->callHost(GUI_HOST_READ_PIN_TEXT, index));
  return text != nullptr ? std::string(text) : std::string();
}

void QNGuiPin::setValueText(const std::string& s) {
  owner->callHost(GUI_HOST_WRITE_PIN_TEXT, index, 0, const_cast<char*>(s.c_str()));
}

std::u16string QNGuiPin::getValueWideText() {
  const int32_t n = static_cast<int32_t>(owner->callHost(GUI_HOST_READ_PIN_WIDE_TEXT, index));
  if (n <= 0) return std::u16string();
  std::u16string buffer(static_cast<std::size_t>(n), u'\0');
  owner->callHost(GUI_HOST_READ_PIN_WIDE_TEXT, index, n, &buffer[0]);
  // Up to the first zero unit, and never past the n units the host was given.
  const std::size_t end = buffer.find(u'\0');
  if (end != std::u16string::npos) buffer.resize(end);
  return buffer;
}
