// The realtime watch's record, shared by the platform layers: which entry is
// running, and a fixed table of what the module called from where.
#include <atomic>
#include <cstdio>

#include "RealtimeRecord.h"
#include "refhost/SourceLines.h"

namespace refhost::realtime {
namespace {

struct Slot {
  std::atomic<int> function{-1};  // claimed once, never released until clear
  Entry entry = Entry::Process;
  uintptr_t callers[kCallers] = {};
  int callerCount = 0;
  std::atomic<uint64_t> count{0};
};

constexpr int kSlots = 256;
Slot g_slots[kSlots];
std::atomic<uint64_t> g_dropped{0};

// Constant-initialised, so that it is in place before any constructor of a
// platform layer registers.
Platform g_platform{nullptr, nullptr, nullptr};

// The entry running now: armed while > 0 and not paused.
int g_depth = 0;
int g_paused = 0;
Entry g_entry = Entry::Process;
uintptr_t g_stackTop = 0;

}  // namespace

void registerPlatform(const Platform& platform) { g_platform = platform; }
bool available() { return g_platform.watch != nullptr; }
bool watchModule(const void* inside) { return g_platform.watch != nullptr && g_platform.watch(inside); }

bool isToolchainSource(const std::string& file) {
  // Under /usr/: the system's headers and the cross toolchain's. A relative
  // name: a library built from its own tree (MinGW's runtime records
  // "./mingw-w64-crt/...", which the line table may join to the build's
  // folder: "/build/./mingw-w64-crt/..."); CMake gives the compiler
  // absolute paths.
  return file.empty() || file.rfind("/usr/", 0) == 0 || file[0] == '.' || file.find("/./") != std::string::npos;
}

std::string whereIs(const std::vector<uintptr_t>& returnAddresses) {
  std::string where;
  std::string innermost, own;
  for (uintptr_t address : returnAddresses) {
    // Less one: the call instruction's own line.
    const uintptr_t at = address > 0 ? address - 1 : 0;
    std::string file;
    uint64_t offset = 0;
    char text[48];
    if (g_platform.locate == nullptr || !g_platform.locate(at, file, offset)) {
      if (where.empty()) {
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(at));
        where = text;
      }
      continue;
    }
    if (where.empty()) {
      std::snprintf(text, sizeof text, "+0x%llx", static_cast<unsigned long long>(offset));
      where = file.substr(file.find_last_of("/\\") + 1) + text;
    }
    for (const SourceLine& line : findSourceLines(file, offset)) {
      const std::string place = line.file + ":" + std::to_string(line.line);
      if (innermost.empty()) innermost = place;
      if (!isToolchainSource(line.file)) {
        own = place;
        break;
      }
    }
    if (!own.empty()) break;
  }
  if (where.empty()) return "0x0";
  if (own.empty()) return innermost.empty() ? where : where + " at " + innermost;
  if (own == innermost) return where + " at " + own;
  return where + " at " + own + " via " + innermost.substr(innermost.find_last_of("/\\") + 1);
}

std::string describe(const Finding& f) {
  return f.function + " in " + entryName(f.entry) + " from " + whereIs(f.callers) + " (" + std::to_string(f.count) +
         (f.count == 1 ? " call)" : " calls)");
}

const char* entryName(Entry entry) { return entry == Entry::Process ? "process" : "event_handler"; }

void enter(Entry entry, const void* stackTop) {
  if (g_depth++ == 0) {
    g_entry = entry;
    g_stackTop = reinterpret_cast<uintptr_t>(stackTop);
  }
}
uintptr_t stackTop() { return g_stackTop; }
void leave() { --g_depth; }
void pause() { ++g_paused; }
void resume() { --g_paused; }

bool armed() { return g_depth > 0 && g_paused == 0; }

void note(int function, const uintptr_t* callers, int count) {
  const Entry entry = g_entry;
  const uintptr_t caller = count > 0 ? callers[0] : 0;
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
                          s.count.load(std::memory_order_relaxed)});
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

}  // namespace refhost::realtime
