// A pin slot holds 32 bits; these read them as the pin's data type and back.
#pragma once

#include <cstdint>
#include <cstring>

namespace qnhost {

inline float bitsAsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
inline int32_t bitsAsInt(uint32_t bits) {
  int32_t i;
  std::memcpy(&i, &bits, sizeof i);
  return i;
}
inline uint32_t floatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}
inline uint32_t intBits(int32_t i) { return static_cast<uint32_t>(i); }

}  // namespace qnhost
