// The realtime watch's record, shared by the platform layers: which entry is
// running, and a fixed table of what the module called from where.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

#include "diagnostics/watch/RecordInterface.h"
#include "refhost/SdkAssertions.h"
#include "refhost/SourceLines.h"

namespace refhost::realtime {
namespace {

struct Slot {
  std::atomic<int> function{-1};  // claimed once, never released until clear
  Entry entry = Entry::Process;
  uintptr_t callers[kCallers] = {};
  int callerCount = 0;
  bool tailCall = false;  // no return address in the module: named at the entry
  std::atomic<uint64_t> count{0};
};

constexpr int kSlots = 256;
Slot g_slots[kSlots];
std::atomic<uint64_t> g_dropped{0};

// Constant-initialised, so that it is in place before any constructor of a
// platform layer registers.
Platform g_platform{nullptr, nullptr, nullptr, nullptr, nullptr};

// The entry running now, on the thread that called it: armed on that
// thread while the depth is > 0 and nothing paused it. A module's other
// threads are never the audio side, so every interposed function asks
// which thread it runs on. Written by the calling thread only; read by
// every thread (hence atomic).
std::atomic<uintptr_t> g_thread{0};
std::atomic<int> g_depth{0};
std::atomic<int> g_paused{0};
Entry g_entry = Entry::Process;
uintptr_t g_stackTop = 0;
uintptr_t g_function = 0;

uintptr_t currentThread() { return g_platform.thread != nullptr ? g_platform.thread() : 1; }
bool onArmedThread() { return g_thread.load(std::memory_order_relaxed) == currentThread(); }

}  // namespace

void registerPlatform(const Platform& platform) { g_platform = platform; }
bool available() { return g_platform.watch != nullptr; }
bool watchModule(const void* inside) { return g_platform.watch != nullptr && g_platform.watch(inside); }
std::vector<uintptr_t> faultCallers(uintptr_t fault, const void* stack) {
  uintptr_t callers[kCallers];
  const int found = g_platform.faultCallers != nullptr ? g_platform.faultCallers(fault, stack, callers, kCallers) : 0;
  return std::vector<uintptr_t>(callers + (found > 0 ? 1 : 0), callers + std::max(found, 0));
}

bool isToolchainSource(const std::string& file) {
  // Under /usr/: the system's headers and the cross toolchain's. A relative
  // name: a library built from its own tree (MinGW's runtime records
  // "./mingw-w64-crt/...", which the line table may join to the build's
  // folder: "/build/./mingw-w64-crt/..."); CMake gives the compiler
  // absolute paths.
  return file.empty() || file.rfind("/usr/", 0) == 0 || file[0] == '.' || file.find("/./") != std::string::npos;
}

Place placeOf(const std::vector<uintptr_t>& returnAddresses, bool entryStart) {
  Place place;
  bool placed = false, haveInnermost = false, haveOwn = false;
  SourceLine innermost;
  for (uintptr_t address : returnAddresses) {
    // Less one: the call instruction's own line.
    const uintptr_t at = address > 0 ? address - 1 : 0;
    std::string file;
    uint64_t offset = 0;
    if (g_platform.locate == nullptr || !g_platform.locate(at, file, offset)) {
      if (!placed) place.offset = at;
      placed = true;
      continue;
    }
    if (!placed) {
      place.module = file.substr(file.find_last_of("/\\") + 1);
      place.offset = offset;
      placed = true;
    }
    std::vector<SourceLine> lines;
    try {
      lines = findSourceLines(file, offset);
    } catch (const std::exception&) {
      // (Out of memory reading the debug information: the line is lost,
      // the finding is not.)
    }
    // An entry's first instruction may be a function inlined into it: its
    // own line is the outermost, the function it was compiled in.
    if (entryStart) std::reverse(lines.begin(), lines.end());
    for (const SourceLine& line : lines) {
      if (!haveInnermost) innermost = line;
      haveInnermost = true;
      if (!isToolchainSource(line.file)) {
        place.file = line.file;
        place.line = line.line;
        haveOwn = true;
        break;
      }
    }
    if (haveOwn) break;
  }
  if (!haveOwn && haveInnermost) {
    place.file = innermost.file;
    place.line = innermost.line;
  } else if (haveOwn && (innermost.file != place.file || innermost.line != place.line)) {
    place.via = innermost.file.substr(innermost.file.find_last_of("/\\") + 1) + ":" + std::to_string(innermost.line);
  }
  return place;
}

std::string whereIs(const std::vector<uintptr_t>& returnAddresses, bool entryStart) {
  const Place p = placeOf(returnAddresses, entryStart);
  char text[48];
  std::snprintf(text, sizeof text, "%s0x%llx", p.module.empty() ? "" : "+", static_cast<unsigned long long>(p.offset));
  std::string where = p.module + text;
  if (!p.file.empty()) where += " at " + p.file + ":" + std::to_string(p.line);
  if (!p.via.empty()) where += " via " + p.via;
  return where;
}

std::string describe(const Finding& f) {
  return f.function + " in " + entryName(f.entry) + " from " + whereIs(f.callers, f.tailCall) +
         (f.tailCall ? ", the entry's jump at its end" : "") + " (" + std::to_string(f.count) +
         (f.count == 1 ? " call)" : " calls)");
}

const char* entryName(Entry entry) { return entry == Entry::Process ? "process" : "event_handler"; }

void enter(Entry entry, const void* stackTop, const void* function) {
  if (g_depth.load(std::memory_order_relaxed) == 0 || !onArmedThread()) {
    g_entry = entry;
    g_stackTop = reinterpret_cast<uintptr_t>(stackTop);
    g_function = reinterpret_cast<uintptr_t>(function);
    g_paused.store(0, std::memory_order_relaxed);
    g_depth.store(0, std::memory_order_relaxed);
    g_thread.store(currentThread(), std::memory_order_relaxed);
  }
  g_depth.fetch_add(1, std::memory_order_relaxed);
}
uintptr_t stackTop() { return g_stackTop; }
void leave() {
  if (onArmedThread()) g_depth.fetch_sub(1, std::memory_order_relaxed);
}
// (A callback from one of the module's other threads pauses nothing: that
// thread was never armed.)
void pause() {
  if (onArmedThread()) g_paused.fetch_add(1, std::memory_order_relaxed);
}
void resume() {
  if (onArmedThread()) g_paused.fetch_sub(1, std::memory_order_relaxed);
}

bool armed() {
  return g_depth.load(std::memory_order_relaxed) > 0 && g_paused.load(std::memory_order_relaxed) == 0 &&
         onArmedThread();
}

void note(int function, const uintptr_t* callers, int count) {
  const Entry entry = g_entry;
  // Every call of the armed thread is the module's. One with no return
  // address inside the module came from a jump at a function's end (a tail
  // call), or from the entry itself: it is named at the entry's start (one
  // past it, as a return address would be).
  const uintptr_t atEntry = g_function + 1;
  const bool tailCall = count <= 0;
  if (tailCall) {
    callers = &atEntry;
    count = 1;
  }
  const uintptr_t caller = callers[0];
  for (Slot& s : g_slots) {
    int unclaimed = -1;
    const int held = s.function.load(std::memory_order_acquire);
    if (held == function && s.callers[0] == caller && s.entry == entry) {
      s.count.fetch_add(1, std::memory_order_relaxed);
      // The longest chain of callers seen from here is kept: where they are
      // found by scanning the stack, a stale word taken for a frame ends
      // the chain early. (Read once the entry has returned.)
      if (count > s.callerCount) {
        s.callerCount = count > kCallers ? kCallers : count;
        for (int k = 0; k < s.callerCount; ++k) s.callers[k] = callers[k];
      }
      return;
    }
    if (held != -1) continue;
    if (!s.function.compare_exchange_strong(unclaimed, -2)) continue;  // another thread took it
    s.entry = entry;
    s.tailCall = tailCall;
    s.callerCount = count < 1 ? 1 : count > kCallers ? kCallers : count;
    for (int k = 0; k < s.callerCount; ++k) s.callers[k] = k < count ? callers[k] : 0;
    s.count.store(1, std::memory_order_relaxed);
    s.function.store(function, std::memory_order_release);
    return;
  }
  g_dropped.fetch_add(1, std::memory_order_relaxed);
}

std::vector<Finding> findings() {
  std::vector<Finding> all;
  for (const Slot& s : g_slots) {
    const int f = s.function.load(std::memory_order_acquire);
    if (f < 0) continue;
    all.push_back(Finding{g_platform.name != nullptr ? g_platform.name(f) : "?", s.entry,
                          std::vector<uintptr_t>(s.callers, s.callers + s.callerCount),
                          s.count.load(std::memory_order_relaxed), s.tailCall});
  }
  return all;
}

uint64_t dropped() { return g_dropped.load(); }

void clear() {
  for (Slot& s : g_slots) {
    s.function.store(-1);
    s.count.store(0);
  }
  g_dropped.store(0);
}

namespace {

// What stderrText collects of an assertion line, and the tool's prefix for
// its explanation (null: none). A line from two threads at once would be
// garbled, not overrun: one buffer, as the SDK writes its line and aborts.
std::atomic<const char*> g_explainPrefix{nullptr};
char g_assertion[1024];
std::size_t g_assertionLength = 0;
bool g_collecting = false;

}  // namespace

void explainSdkAssertions(const char* prefix) { g_explainPrefix.store(prefix); }

void stderrText(const char* text, std::size_t length, void (*write)(const char*)) {
  const char* prefix = g_explainPrefix.load(std::memory_order_relaxed);
  if (prefix == nullptr || text == nullptr) return;
  static const char kStart[] = "Assertion failed: ";
  if (!g_collecting) {
    if (length < sizeof kStart - 1 || std::memcmp(text, kStart, sizeof kStart - 1) != 0) return;
    g_collecting = true;
    g_assertionLength = 0;
  }
  for (const char* c = text; c < text + length; ++c) {
    if (*c != '\n') {
      if (g_assertionLength < sizeof g_assertion) g_assertion[g_assertionLength++] = *c;
      continue;
    }
    g_collecting = false;
    const char* meaning = sdkAssertionMeaning(g_assertion, g_assertionLength);
    if (meaning == nullptr) return;
    write(prefix);
    write("that is the SDK's assertion: ");
    write(meaning);
    write("\n");
    return;
  }
}

}  // namespace refhost::realtime
