// What the double-click logic takes from the platform. Defined once per
// platform (platform/win32, platform/posix); the tests link their own
// controllable definitions instead.
#pragma once

#include <cstdint>

namespace dblclk {

// Milliseconds of elapsed real time (not processor time), wrapping as a
// signed 32-bit number.
int32_t platformClock();
// The C runtime's pseudo-random generator, 0 to RAND_MAX; never seeded here.
int32_t platformRand();
// The state word of a virtual key, as the host platform reports it; nonzero
// in any bit while the key is held (with the usual "pressed since the last
// query" bit in the first answer, hence asked twice by the caller).
int16_t platformAsyncKeyState(int32_t virtualKey);

}  // namespace dblclk
