#include "DblClkPlatform.h"

#include <windows.h>

#include <ctime>
#include <cstdlib>

namespace dblclk {

// The C runtime's clock counts elapsed real time here, 1000 ticks a second.
int32_t platformClock() { return static_cast<int32_t>(std::clock()); }

int32_t platformRand() { return std::rand(); }

int16_t platformAsyncKeyState(int32_t virtualKey) {
  return static_cast<int16_t>(GetAsyncKeyState(virtualKey));
}

}  // namespace dblclk
