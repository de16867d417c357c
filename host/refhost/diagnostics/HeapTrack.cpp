// The blocks a module allocates and has not freed, while the lifecycle
// group's leak check follows them: a fixed table, written from inside the
// heap's interposed functions (or the win32 module's heap imports) on any
// thread, which may not allocate; a spin lock keeps it whole.
#include <algorithm>
#include <atomic>
#include <map>

#include "diagnostics/watch/RecordInterface.h"

namespace refhost::realtime {
namespace {

constexpr std::size_t kBlockSlots = std::size_t{1} << 15;
constexpr int kKeptCallers = 8;
constexpr uintptr_t kFree = 0, kGone = 1;  // a slot never used, and one emptied

struct Block {
  uintptr_t at = kFree;
  std::size_t bytes = 0;
  uintptr_t callers[kKeptCallers] = {};
  int callerCount = 0;
};
Block g_blocks[kBlockSlots];
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
std::atomic<bool> g_tracking{false};
uint64_t g_untracked = 0;

class Held {
 public:
  Held() {
    while (g_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Held() { g_lock.clear(std::memory_order_release); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

std::size_t home(uintptr_t at) { return (at >> 4) * 0x9E3779B97F4A7C15ull % kBlockSlots; }

}  // namespace

bool trackingHeap() { return g_tracking.load(std::memory_order_relaxed); }

void allocated(const void* block, std::size_t bytes, const uintptr_t* callers, int count) {
  if (block == nullptr || !trackingHeap()) return;
  const auto at = reinterpret_cast<uintptr_t>(block);
  const Held held;
  for (std::size_t probe = 0, k = home(at); probe < kBlockSlots; ++probe, k = (k + 1) % kBlockSlots) {
    Block& b = g_blocks[k];
    if (b.at != kFree && b.at != kGone && b.at != at) continue;
    b.at = at;
    b.bytes = bytes;
    b.callerCount = std::min(count, kKeptCallers);
    for (int c = 0; c < b.callerCount; ++c) b.callers[c] = callers[c];
    return;
  }
  ++g_untracked;
}

void released(const void* block) {
  if (block == nullptr || !trackingHeap()) return;
  const auto at = reinterpret_cast<uintptr_t>(block);
  const Held held;
  for (std::size_t probe = 0, k = home(at); probe < kBlockSlots; ++probe, k = (k + 1) % kBlockSlots) {
    Block& b = g_blocks[k];
    if (b.at == kFree) return;  // not one of the module's
    if (b.at != at) continue;
    b.at = kGone;
    return;
  }
}

void trackHeap(bool on) {
  const Held held;
  if (on) {
    for (Block& b : g_blocks) b.at = kFree;
    g_untracked = 0;
  }
  g_tracking.store(on);
}

std::vector<Kept> heapKept(uint64_t& untracked) {
  std::map<std::vector<uintptr_t>, Kept> bySite;
  {
    const Held held;
    untracked = g_untracked;
    for (const Block& b : g_blocks) {
      if (b.at == kFree || b.at == kGone) continue;
      std::vector<uintptr_t> site(b.callers, b.callers + b.callerCount);
      Kept& k = bySite[site];
      k.callers = site;
      ++k.blocks;
      k.bytes += b.bytes;
    }
  }
  std::vector<Kept> all;
  for (auto& entry : bySite) all.push_back(std::move(entry.second));
  std::sort(all.begin(), all.end(), [](const Kept& a, const Kept& b) { return a.blocks > b.blocks; });
  return all;
}

}  // namespace refhost::realtime
