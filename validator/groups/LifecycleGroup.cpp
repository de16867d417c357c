#include <algorithm>
#include <cstring>
#include <map>

#include "GroupSupport.h"
#include "ChildProcess.h"
#include "refhost/Realtime.h"
#include "refhost/Text.h"

namespace qnval::lifecycle_group {
namespace {

using refhost::AudioObject;
using refhost::GuiObject;
using refhost::Host;

CheckList checks;

const Check kObjectsCreatedDrivenAndClosed{checks, "objects created, driven and closed",
                                           "many objects of both kinds, closed out of creation order, each answer 1"};
const Check kMemoryDoesNotGrowWithTheCycles{checks, "memory does not grow with the cycles",
                                            "the process holds no more memory after further cycles"};
const Check kFreesWhatItAllocates{checks, "frees what it allocates",
                                  "64 more cycles with every block the module's code allocates followed until it "
                                  "is freed: once their objects are closed, no place in the module keeps a block "
                                  "for each cycle (the place named with its file and line)"};

// The cycles the leak check follows, and what a place may keep of them: a
// module keeps a block or two for good (a table made on first use), a leak
// one a cycle.
constexpr int kFollowedCycles = 64;
constexpr uint64_t kLeakedBlocks = kFollowedCycles / 2;

// Every block the module allocates in `cycles` more cycles, followed; the
// objects still alive closed at the end. Fails where a place in the module
// kept a block for each cycle. Answers the cycles it ran.
template <typename Cycle, typename CloseAll>
int followTheHeap(Context& c, refhost::Library& library, int from, Cycle cycle, CloseAll closeAll) {
  namespace realtime = refhost::realtime;
  if (!realtime::available()) {
    c.skip(kFreesWhatItAllocates, "this build does not follow the module's heap (the sanitizer builds bring their own)");
    return 0;
  }
  if (!realtime::watchModule(library.symbol("makeModule"))) {
    c.skip(kFreesWhatItAllocates, "the module's code could not be found in memory");
    return 0;
  }
  realtime::trackHeap(true);
  for (int k = 0; k < kFollowedCycles; ++k) cycle(from + k);
  closeAll();
  realtime::trackHeap(false);
  uint64_t untracked = 0;
  const std::vector<realtime::Kept> kept = realtime::heapKept(untracked);
  uint64_t blocks = 0, bytes = 0;
  for (const realtime::Kept& k : kept) blocks += k.blocks, bytes += k.bytes;
  // A place is its call into the heap (the innermost return address): the
  // callers beyond it, found by scanning the stack on win32, may differ from
  // one block to the next. It is named by its most frequent chain.
  std::map<uintptr_t, realtime::Kept> places;
  for (const realtime::Kept& k : kept) {
    realtime::Kept& place = places[k.callers.empty() ? 0 : k.callers.front()];
    if (place.callers.empty()) place.callers = k.callers;  // (kept comes most blocks first)
    place.blocks += k.blocks;
    place.bytes += k.bytes;
  }
  const auto most = std::max_element(places.begin(), places.end(), [](const auto& a, const auto& b) {
    return a.second.blocks < b.second.blocks;
  });
  const std::string after = " after " + std::to_string(kFollowedCycles) + " cycles";
  if (most != places.end() && most->second.blocks >= kLeakedBlocks) {
    const realtime::Kept& worst = most->second;
    c.check(false, kFreesWhatItAllocates,
            realtime::whereIs(worst.callers) + " keeps " + std::to_string(worst.blocks) + " blocks (" +
                std::to_string(worst.bytes) + " bytes)" + after + ", its objects closed" +
                (blocks > worst.blocks ? "; other places keep " + std::to_string(blocks - worst.blocks) + " more"
                                       : std::string()));
    return kFollowedCycles;
  }
  c.check(true, kFreesWhatItAllocates,
          (blocks == 0 ? "nothing kept" : std::to_string(blocks) + " blocks (" + std::to_string(bytes) + " bytes) kept at " +
                                              std::to_string(places.size()) + " places, none for each cycle") +
              after + (untracked > 0 ? " (" + std::to_string(untracked) + " blocks not followed: the table was full)" : ""));
  return kFollowedCycles;
}

void run(Context& c) {
  Subject subject = loadWithHost(c, false);
  if (!subject) return;
  Host& host = *subject.host;
  // Up to 10^5 objects come and go: their buffers are reused at once rather
  // than sealed (writes after close are the samples group's to find).
  host.sealClosedBuffers = false;
  const int cycles = scaled(c, 100, 100000);
  const int warm = std::max(10, cycles / 5);
  int wrongCloses = 0;
  std::vector<AudioObject*> audio;
  std::vector<GuiObject*> gui;
  auto cycle = [&](int k) {
    // Up to four objects of each kind alive, closed out of creation order.
    AudioObject* a = host.createAudio();
    GuiObject* g = host.createGui();
    if (a != nullptr) {
      a->open();
      a->process();
      audio.push_back(a);
    }
    if (g != nullptr) {
      g->initialise(k % 2 == 0);
      for (int32_t i = 0; i < static_cast<int32_t>(host.pins().size()); ++i) g->changed(i);
      gui.push_back(g);
    }
    if (audio.size() > 3) {
      const std::size_t victim = static_cast<std::size_t>(k) % audio.size();
      if (!audio[victim]->close()) ++wrongCloses;
      audio.erase(audio.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    if (gui.size() > 3) {
      const std::size_t victim = static_cast<std::size_t>(k * 7) % gui.size();
      if (!gui[victim]->close()) ++wrongCloses;
      gui.erase(gui.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    host.collect();
  };
  // Within half the group's time: a module that costs milliseconds a cycle
  // runs fewer of them rather than past the time-out.
  TimeBudget budget(c, 0.5);
  int ran = 0;
  for (; ran < warm && !budget.spent(); ++ran) cycle(ran);
  auto closeAll = [&] {
    for (AudioObject* a : audio) wrongCloses += a->close() ? 0 : 1;
    for (GuiObject* g : gui) wrongCloses += g->close() ? 0 : 1;
    audio.clear();
    gui.clear();
    host.collect();
  };
  // The heap followed once warm, before the long run: a module that leaks
  // there may have exhausted a 32-bit process's heap by its end, and a
  // failed allocation keeps nothing to find.
  closeAll();
  ran += followTheHeap(c, *subject.library, ran, cycle, closeAll);
  const uint64_t warmMemory = processMemoryBytes();
  const int warmed = ran;
  for (; ran < cycles && !budget.spent(); ++ran) cycle(ran);
  const uint64_t endMemory = processMemoryBytes();
  const std::string cut = ran < cycles ? " (of " + std::to_string(cycles) + ": the rest past half the time-out, " +
                                             refhost::fixedDecimal(budget.seconds(), 0) + " s)"
                                       : "";
  closeAll();
  c.check(wrongCloses == 0, kObjectsCreatedDrivenAndClosed,
          std::to_string(ran) + " cycles" + cut +
              (wrongCloses ? ", " + std::to_string(wrongCloses) + " closes not answered 1" : ""));
  checkHostRequests(c, host);
  const uint64_t growth = endMemory > warmMemory ? endMemory - warmMemory : 0;
  const uint64_t allowed = std::max<uint64_t>(1u << 20, warmMemory / 20);
  if (kSanitized) {
    c.skip(kMemoryDoesNotGrowWithTheCycles, "not measured under AddressSanitizer");
    return;
  }
  if (warmMemory == 0) {
    c.skip(kMemoryDoesNotGrowWithTheCycles, "this platform reports no process memory");
    return;
  }
  c.check(growth <= allowed, kMemoryDoesNotGrowWithTheCycles,
          std::to_string(growth / 1024) + " KiB more after " + std::to_string(ran - warmed) +
              " further cycles (allowed " + std::to_string(allowed / 1024) + " KiB)");
}

const Group kGroup{70, "lifecycle", "many objects of both kinds, interleaved", checks, run};

}  // namespace

}  // namespace qnval::lifecycle_group
