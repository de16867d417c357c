// What a module calls while it runs on the audio side: the heap, locks and
// waits, sleeps, file and console I/O, thread creation. None of them has a
// bound on its time, so none belongs in a process function or an event
// handler. The host marks the calls into those entries (and unmarks its own
// callbacks inside them); the platform layer sees the module's calls into
// the system while a mark stands: natively by interposing the functions in
// the program that loads the module, on Windows through the module's import
// table. Where neither is possible, available() is false.
//
// One watch for the process, armed on the one thread that is inside an
// audio entry: the calls of a module's other threads (a worker that
// allocates and sleeps) are not the audio side's. The record is a fixed
// table, written from inside the interposed functions, which may not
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
  // they could be found (at most kCallers; for a call with none, one past
  // the entry's start). Where they are found by scanning the stack, the
  // likeliest come first.
  std::vector<uintptr_t> callers;
  uint64_t count;
  // Made by a jump at the entry's end (or from its first frame): the one
  // caller is the entry's start, one past it.
  bool tailCall = false;
};
constexpr int kCallers = 24;

// True when this build and platform can see the calls.
bool available();
// Starts watching the module that holds `inside` (any of its addresses):
// its range for the callers, and on Windows its import table. Once per
// process for each module; false when it cannot be watched.
bool watchModule(const void* inside);
// The watched module's frames that called a faulting instruction at `fault`
// (its stack pointer then: `stack`), innermost first, as return addresses
// (for whereIs); empty where this build cannot say. For the Windows crash
// report's backtrace (the Linux one, in a signal handler, scans itself).
std::vector<uintptr_t> faultCallers(uintptr_t fault, const void* stack);

// Around a call into an audio entry, on the thread that makes it; nested
// the other way by the host's own callbacks, during which nothing is
// recorded. `stackTop` lies in the frame of the host's function that calls
// the entry: the module's frames are below it. `function` is the entry's
// code: a call that leaves no return address in the module (the entry's
// own tail call) is named there.
void enter(Entry entry, const void* stackTop, const void* function);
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
// With `entryStart`, the one address is one past an entry's start, and the
// line is the entry's own (not that of a function inlined at its start).
std::string whereIs(const std::vector<uintptr_t>& returnAddresses, bool entryStart = false);
// The same in its parts, for reports that carry fields.
struct Place {
  std::string module;   // the module file's name; empty where no module holds the address
  uint64_t offset = 0;  // into the module, or the address itself
  std::string file;     // the source line: the module's own, else the innermost; empty: none
  int line = 0;
  std::string via;      // "new_allocator.h:137": the innermost line, where the own one is another
};
Place placeOf(const std::vector<uintptr_t>& returnAddresses, bool entryStart = false);
bool isToolchainSource(const std::string& file);

// A finding as a report gives it: "fopen in process from Module.qnm+0x2b41
// at /project/src/Module.cpp:193 (150 calls)".
std::string describe(const Finding& finding);

// From the first call on, a line of the SDK's assertion text that the
// module writes to standard error is followed by `prefix` and what it
// means ("qnhost: that is the SDK's assertion: a pin was used before ...").
// `prefix` must live as long as the program. Where the watch sees the
// module's writes (available()).
void explainSdkAssertions(const char* prefix);

// Following the module's heap, for the lifecycle group's leak check: from
// trackHeap(true) on, every block the module's code allocates (on any
// thread) is kept with where it was allocated until it is freed;
// trackHeap(false) stops. Where available(): natively the heap's
// interposed functions, on Windows the module's heap imports.
void trackHeap(bool on);
struct Kept {
  std::vector<uintptr_t> callers;  // where: the module's return addresses, innermost first
  uint64_t blocks = 0, bytes = 0;
};
// The blocks allocated while following and not freed, by where, the most
// blocks first; `untracked`: those the table had no room for.
std::vector<Kept> heapKept(uint64_t& untracked);

}  // namespace refhost::realtime
