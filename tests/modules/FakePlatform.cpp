/*
 * Implements the module's clock, random and key-state functions on one shared state, which tests
 * set beforehand and whose counters and list of asked keys they read afterwards.
 */
#include "FakePlatform.h"

#include "DblClkPlatform.h"

namespace fake {

PlatformState& platform() {
  static PlatformState state;
  return state;
}

}  // namespace fake

namespace dblclk {

int32_t platformClock() {
  ++fake::platform().clockReads;
  return fake::platform().clock;
}

int32_t platformRand() {
  fake::PlatformState& p = fake::platform();
  ++p.randReads;
  if (p.rands.empty()) return 0;
  const int32_t r = p.rands.front();
  p.rands.pop_front();
  return r;
}

int16_t platformAsyncKeyState(int32_t virtualKey) {
  fake::PlatformState& p = fake::platform();
  p.keysAsked.push_back(virtualKey);
  // The query just logged counts: odd ones get keyFirst, even ones keySecond.
  return p.keysAsked.size() % 2 == 1 ? p.keyFirst : p.keySecond;
}

}  // namespace dblclk
