// The text accessors of QNGuiPin, in an object of their own: a module that
// never reads or writes text does not link them.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "QNGUI_base.h"

QNText QNGuiPin::getValueText() {
  const char* text = reinterpret_cast<const char*>(owner->callHost(GUI_HOST_READ_PIN_TEXT, index));
  return text != nullptr ? QNText(text, std::strlen(text)) : QNText();
}

void QNGuiPin::setValueText(const char* s) {
  owner->callHost(GUI_HOST_WRITE_PIN_TEXT, index, 0, const_cast<char*>(s != nullptr ? s : ""));
}

QNWideText QNGuiPin::getValueWideText() {
  const int32_t n = static_cast<int32_t>(owner->callHost(GUI_HOST_READ_PIN_WIDE_TEXT, index));
  if (n <= 0) return QNWideText();
  const std::size_t units = static_cast<std::size_t>(n);
  // Zeroed, so that a host that writes less leaves a terminated text.
  auto* buffer = static_cast<char16_t*>(std::calloc(units, sizeof(char16_t)));
  if (buffer == nullptr) return QNWideText();
  owner->callHost(GUI_HOST_READ_PIN_WIDE_TEXT, index, n, buffer);
  // Up to the first zero unit, and never past the n units the host was given.
  std::size_t length = 0;
  while (length < units && buffer[length] != u'\0') ++length;
  QNWideText text(buffer, length);
  std::free(buffer);
  return text;
}
