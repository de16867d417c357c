// kb_dblClkReset's clock as its native platform layer reads it, for the
// benchmark's baseline and floor: the monotonic clock in milliseconds,
// wrapped to int32 without overflow.
#pragma once

#include <time.h>

#include <cstdint>

namespace qnbench {

inline int32_t monotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  const uint32_t low = static_cast<uint32_t>(ms);
  return low <= INT32_MAX ? static_cast<int32_t>(low) : -static_cast<int32_t>(~low) - 1;
}

}  // namespace qnbench
