// kb_dblClkReset's platform layer under the fuzzer: the clock moves on, the
// generator and the CTRL key answer, all from the fuzz input.
#include <cstdint>

#include "DblClkPlatform.h"
#include "refhost/Driver.h"

namespace fuzzing {
extern refhost::Entropy* g_entropy;
}  // namespace fuzzing

namespace dblclk {
namespace {
uint32_t g_clock = 0;
}  // namespace

int32_t platformClock() {
  // Mostly small steps (double clicks happen), sometimes big ones, and the
  // wrap of the signed 32-bit clock too.
  const uint32_t choice = fuzzing::g_entropy != nullptr ? fuzzing::g_entropy->next() : 0;
  g_clock += (choice & 3u) == 0 ? choice : choice % 300u;
  return g_clock <= INT32_MAX ? static_cast<int32_t>(g_clock) : -static_cast<int32_t>(~g_clock) - 1;
}

int32_t platformRand() {
  return fuzzing::g_entropy != nullptr ? static_cast<int32_t>(fuzzing::g_entropy->next() % 32768u) : 0;
}

int16_t platformAsyncKeyState(int32_t) {
  return fuzzing::g_entropy != nullptr && (fuzzing::g_entropy->next() & 1u) ? int16_t{-32768} : int16_t{0};
}

}  // namespace dblclk
