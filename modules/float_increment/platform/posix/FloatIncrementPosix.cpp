/*
 * Formats two strings through snprintf, whose size limit already counts the terminator.
 */
#include "FloatIncrementPlatform.h"

#include <cstdio>

namespace floatinc {

void formatText(char* buffer, std::size_t size, const char* format, const char* a, const char* b) {
  if (size == 0) return;
  std::snprintf(buffer, size, format, a, b);
}

}  // namespace floatinc
