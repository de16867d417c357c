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

namespace qnhost::realtime {

enum class Entry : uint8_t { Process, Event };
const char* entryName(Entry entry);  // "process", "event_handler"

struct Finding {
  std::string function;  // "malloc", "pthread_mutex_lock", "Sleep", ...
  Entry entry;
  uintptr_t caller;      // in the module where it could be found, else the nearest caller
  uint64_t count;
};

// True when this build and platform can see the calls.
bool available();
// Starts watching the module that holds `inside` (any of its addresses):
// its range for the callers, and on Windows its import table. Once per
// process for each module; false when it cannot be watched.
bool watchModule(const void* inside);

// Around a call into an audio entry; nested the other way by the host's
// own callbacks, during which nothing is recorded.
void enter(Entry entry);
void leave();
void pause();
void resume();

// What was seen since the last clear, and how many findings did not fit.
std::vector<Finding> findings();
uint64_t dropped();
void clear();

// The module that holds `address` and the offset into it, with the source
// line where the module's debug information has it: "Module.qnm+0x1a2c at
// /project/src/Module.cpp:42"; "0x..." when no module holds it. (The line
// is the innermost: a call inlined from a library header is named there.)
std::string whereIs(uintptr_t address);

// A finding as a report gives it: "fopen in process from Module.qnm+0x2b41
// at /project/src/Module.cpp:193 (150 calls)".
std::string describe(const Finding& finding);

}  // namespace qnhost::realtime
