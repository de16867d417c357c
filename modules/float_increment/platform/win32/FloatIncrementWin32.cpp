#include "FloatIncrementPlatform.h"

#include <cstdio>

namespace floatinc {

// msvcrt's own _snprintf: the C runtime's formatting, and none of the
// compiler runtime's printf linked into the module.
void formatText(char* buffer, std::size_t size, const char* format, const char* a, const char* b) {
  if (size == 0) return;
  _snprintf(buffer, size - 1, format, a, b);
  buffer[size - 1] = '\0';
}

}  // namespace floatinc
