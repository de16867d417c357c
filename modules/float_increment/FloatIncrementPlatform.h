// What the float increment module takes from the platform: the C runtime's
// printf-style formatting, for its identifier. Defined per platform.
#pragma once

#include <cstddef>

namespace floatinc {

// Formats `format` with two text arguments into `buffer` (always
// terminated, truncated to fit).
void formatText(char* buffer, std::size_t size, const char* format, const char* a, const char* b);

}  // namespace floatinc
