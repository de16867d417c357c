#include "DblClkPlatform.h"

#include <time.h>

#include <cstdlib>

namespace dblclk {

// clock() counts processor time on POSIX systems, which an idle user
// interface barely uses: take a monotonic clock in milliseconds instead.
int32_t platformClock() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                      static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  const uint32_t low = static_cast<uint32_t>(ms);
  return low <= INT32_MAX ? static_cast<int32_t>(low)
                          : -static_cast<int32_t>(~low) - 1;  // wraps, no overflow
}

int32_t platformRand() { return std::rand(); }

// No keyboard state for a module here: CTRL is never held.
int16_t platformAsyncKeyState(int32_t) { return 0; }

}  // namespace dblclk
