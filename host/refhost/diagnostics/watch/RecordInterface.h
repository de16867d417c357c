// Between the realtime watch's record (diagnostics/Realtime.cpp) and the system's watch
// that sees the calls (watch/posix/PosixRealtimeWatch.cpp,
// watch/win32/Win32RealtimeWatch.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "refhost/Realtime.h"

namespace refhost::realtime {

// True on the thread that runs an audio entry, while it runs and the host
// is not in its own callback; false on every other thread.
bool armed();
// One call of function number `function` on the armed thread from
// `callers[0]`, whose callers are the rest (`count` in all, at most
// kCallers kept; none: it is named at the entry); safe inside any
// interposed function (no allocation, no lock).
void note(int function, const uintptr_t* callers, int count);
// Text the module wrote to standard error, for explainSdkAssertions: the
// explanation goes out through `write` once an assertion's line is whole.
// Safe inside an interposed function (no allocation, no lock).
void stderrText(const char* text, std::size_t length, void (*write)(const char*));
// The heap as trackHeap follows it (diagnostics/HeapTrack.cpp): whether it
// does, a block the module's code allocated with its callers (the module's
// return addresses, innermost first), and a block freed. Safe inside an
// interposed function, on any thread.
bool trackingHeap();
void allocated(const void* block, std::size_t bytes, const uintptr_t* callers, int count);
void released(const void* block);
// The stack pointer where the host's call into the entry began: the
// platform layers look for the module's return addresses below it.
uintptr_t stackTop();
// What the platform layer brings, registered as the program starts (before
// main): a program without it sees nothing, and available() says so.
struct Platform {
  bool (*watch)(const void* inside);
  // The file of the module that holds `address` and the offset from its
  // base; false when no module holds it.
  bool (*locate)(uintptr_t address, std::string& file, uint64_t& offset);
  const char* (*name)(int function);
  // Who is calling: one number per live thread.
  uintptr_t (*thread)();
  // The watched module's return addresses above a fault at `fault` whose
  // stack pointer was `stack`, as calls of the module's (verified where
  // the platform can), innermost first after the fault itself; null where
  // the platform cannot say.
  int (*faultCallers)(uintptr_t fault, const void* stack, uintptr_t* out, int most);
};
void registerPlatform(const Platform& platform);

}  // namespace refhost::realtime
