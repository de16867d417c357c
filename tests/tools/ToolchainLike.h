// A function whose lines read as the toolchain's own (a relative path, as
// a static runtime's are), for the realtime watch's tests: its frame is
// left unwritten, so that it holds whatever earlier calls left there.
#line 1 "./toolchain/like.h"
#pragma once

#include <cstdint>
#include <cstdlib>

namespace qntest {

__attribute__((noinline)) inline void allocateWithAnUnwrittenFrame() {
  volatile uintptr_t unwritten[24];
  __asm__ volatile("" : : "r"(unwritten) : "memory");
  void* block = std::malloc(64);
  __asm__ volatile("" : : "r"(block) : "memory");
  std::free(block);
}

}  // namespace qntest
