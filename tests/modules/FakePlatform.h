// A controllable clock, generator and key state for the double-click module,
// linked into its unit tests in place of the platform's.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace fake {

struct PlatformState {
  int32_t clock = 0;
  std::deque<int32_t> rands;  // drawn front first; 0 once empty
  int16_t keyFirst = 0;       // answers to the key-state queries, in turn
  int16_t keySecond = 0;
  int clockReads = 0;
  int randReads = 0;
  std::vector<int32_t> keysAsked;
};

// Reset by each test's fixture.
PlatformState& platform();

}  // namespace fake
