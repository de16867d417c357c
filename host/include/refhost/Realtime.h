// What a module calls while it runs on the audio side: the heap, locks and
// waits, sleeps, file and console I/O, thread creation. None of them has a
// bound on its time, so none belongs in a process function or an event
// handler. The host marks the calls into those entries (and unmarks its own
// callbacks inside them); the platform layer sees the module's calls into
// the system while a mark stands: natively by interposing the functions in
// the program that loads the module, on Windows through the module's import
// table. Where neither is possible, available() is false.
//
// One watch for the process: the host is single-threaded. The record is a
// fixed table, written from inside the interposed functions, which may not
// allocate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace refhost::realtime {

enum class Entry : uint8_t { Process, Event };
const char* entryName(Entry entry);  // "process", "event_handler"

struct Finding {
  std::string function;  // "malloc", "pthread_mutex_lock", "Sleep", ...
  Entry entry;
  // The return addresses inside the module, innermost first, as far as
  // they could be found (at most kCallers; a call with none is not the
  // module's). Where they are found by scanning the stack, the likeliest
  // come first.
  std::vector<uintptr_t> callers;
  uint64_t count;
};
constexpr int kCallers = 24;

// True when this build and platform can see the calls.
bool available();
// Starts watching the module that holds `inside` (any of its addresses):
// its range for the callers, and on Windows its import table. Once per
// process for each module; false when it cannot be watched.
bool watchModule(const void* inside);

// Around a call into an audio entry; nested the other way by the host's
// own callbacks, during which nothing is recorded. `stackTop` lies in the
// frame of the host's function that calls the entry: the module's frames
// are below it.
void enter(Entry entry, const void* stackTop);
void leave();
void pause();
void resume();

// What was seen since the last clear, and how many findings did not fit.
std::vector<Finding> findings();
uint64_t dropped();
void clear();

// Where a call came from: the module that holds the innermost return
// address and the offset into it, and the source line where the module's
// debug information has it: "Module.qnm+0x1a2c at /project/src/Module.cpp:42";
// "0x..." when no module holds it. The line is the module's own: the first,
// from the call outwards through inlined functions and callers, that is not
// the toolchain's (a system header, a runtime library built from its own
// tree); the innermost follows "via" where it differs: "... at
// /project/src/Gain.cpp:12 via new_allocator.h:137".
std::string whereIs(const std::vector<uintptr_t>& returnAddresses);
bool isToolchainSource(const std::string& file);

// A finding as a report gives it: "fopen in process from Module.qnm+0x2b41
// at /project/src/Module.cpp:193 (150 calls)".
std::string describe(const Finding& finding);

}  // namespace refhost::realtime
