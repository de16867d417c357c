// A pin slot holds 32 bits; these read them as the pin's data type and back.
// And the one seeded generator of the host library.
#pragma once

#include <cstdint>
#include <cstring>

namespace refhost {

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

// splitmix64: the next number of the sequence `state` walks, the same from
// the same seed everywhere.
inline uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace refhost
