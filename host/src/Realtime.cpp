// The realtime watch's record, shared by the platform layers: which entry is
// running, and a fixed table of what the module called from where.
#include <atomic>
#include <cstdio>

#include "RealtimeRecord.h"
#include "qnhost/SourceLines.h"

namespace qnhost::realtime {
namespace {

struct Slot {
  std::atomic<int> function{-1};  // claimed once, never released until clear
  Entry entry = Entry::Process;
  uintptr_t caller = 0;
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

}  // namespace

void registerPlatform(const Platform& platform) { g_platform = platform; }
bool available() { return g_platform.watch != nullptr; }
bool watchModule(const void* inside) { return g_platform.watch != nullptr && g_platform.watch(inside); }

std::string whereIs(uintptr_t address) {
  std::string file;
  uint64_t offset = 0;
  char text[48];
  if (g_platform.locate == nullptr || !g_platform.locate(address, file, offset)) {
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
    return text;
  }
  std::snprintf(text, sizeof text, "+0x%llx", static_cast<unsigned long long>(offset));
  std::string where = file.substr(file.find_last_of("/\\") + 1) + text;
  SourceLine line;
  if (findSourceLine(file, offset, line)) where += " at " + line.file + ":" + std::to_string(line.line);
  return where;
}

std::string describe(const Finding& f) {
  // The return address, less one: the call instruction's own line.
  return f.function + " in " + entryName(f.entry) + " from " + whereIs(f.caller > 0 ? f.caller - 1 : 0) + " (" +
         std::to_string(f.count) + (f.count == 1 ? " call)" : " calls)");
}

const char* entryName(Entry entry) { return entry == Entry::Process ? "process" : "event_handler"; }

void enter(Entry entry) {
  if (g_depth++ == 0) g_entry = entry;
}
void leave() { --g_depth; }
void pause() { ++g_paused; }
void resume() { --g_paused; }

bool armed() { return g_depth > 0 && g_paused == 0; }

void note(int function, uintptr_t caller) {
  const Entry entry = g_entry;
  for (Slot& s : g_slots) {
    int unclaimed = -1;
    const int held = s.function.load(std::memory_order_acquire);
    if (held == function && s.caller == caller && s.entry == entry) {
      s.count.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (held != -1) continue;
    if (!s.function.compare_exchange_strong(unclaimed, -2)) continue;  // another thread took it
    s.entry = entry;
    s.caller = caller;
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
    all.push_back(Finding{g_platform.name != nullptr ? g_platform.name(f) : "?", s.entry, s.caller, s.count.load(std::memory_order_relaxed)});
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

}  // namespace qnhost::realtime
