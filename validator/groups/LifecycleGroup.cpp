/*
 * Stresses object turnover by running many cycles, each opening one audio and one GUI object and
 * closing an older or newer one once more than three of a kind are held. Process memory is read
 * after a warm-up share of the cycles and again after the rest, so only growth past the warm-up
 * counts. Closes are tallied throughout, and the leftover objects are closed after the second
 * reading, which keeps both readings comparable.
 */
#include <algorithm>
#include <cstring>

#include "GroupSupport.h"
#include "ChildProcess.h"
#include "refhost/Text.h"

namespace qnval {
namespace {

using refhost::AudioObject;
using refhost::GuiObject;
using refhost::Host;

CheckList checks;

const Check kObjectsCreatedDrivenAndClosed{checks, "objects created, driven and closed",
                                           "many objects of both kinds, closed out of creation order, each answer 1"};
const Check kMemoryDoesNotGrowWithTheCycles{checks, "memory does not grow with the cycles",
                                            "the process holds no more memory after further cycles"};

void run(Context& c) {
  Subject subject = loadWithHost(c, false);
  if (!subject) return;
  Host& host = *subject.host;
  // Up to 10^5 objects come and go: their buffers are reused at once rather
  // than sealed (writes after close are the samples group's to find).
  host.sealClosedBuffers = false;
  const int cycles = scaled(c, 100, 100000);
  // A fifth of the cycles warms up, at least 10: 100 cycles give 20. First-use allocations then
  // fall before the first reading and do not count as growth.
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
      // The argument alternates between true and false, so both ways of initialising are run.
      g->initialise(k % 2 == 0);
      for (int32_t i = 0; i < static_cast<int32_t>(host.pins().size()); ++i) g->changed(i);
      gui.push_back(g);
    }
    if (audio.size() > 3) {
      // With four held, k = 3 picks index 3, the newest, and k = 4 picks index 0, the oldest, so
      // closing order keeps shifting against creation order.
      const std::size_t victim = static_cast<std::size_t>(k) % audio.size();
      if (!audio[victim]->close()) ++wrongCloses;
      audio.erase(audio.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    if (gui.size() > 3) {
      // The factor 7 makes the GUI pick differ from the audio one: k = 3 gives 21 % 4 = 1.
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
  // Up to three objects of each kind are still open here and at the second reading alike.
  const uint64_t warmMemory = processMemoryBytes();
  const int warmed = ran;
  for (; ran < cycles && !budget.spent(); ++ran) cycle(ran);
  const uint64_t endMemory = processMemoryBytes();
  const std::string cut = ran < cycles ? " (of " + std::to_string(cycles) + ": the rest past half the time-out, " +
                                             refhost::fixedDecimal(budget.seconds(), 0) + " s)"
                                       : "";
  for (AudioObject* a : audio) wrongCloses += a->close() ? 0 : 1;
  for (GuiObject* g : gui) wrongCloses += g->close() ? 0 : 1;
  c.check(wrongCloses == 0, kObjectsCreatedDrivenAndClosed,
          std::to_string(ran) + " cycles" + cut +
              (wrongCloses ? ", " + std::to_string(wrongCloses) + " closes not answered 1" : ""));
  checkHostRequests(c, host);
  // Both figures are unsigned, so a shrinking process must count as zero rather than wrap to a
  // huge growth.
  const uint64_t growth = endMemory > warmMemory ? endMemory - warmMemory : 0;
  // The larger of 1 MiB and 5 percent of the warm figure: 10 MiB allows 1 MiB, 100 MiB allows 5
  // MiB.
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

}  // namespace qnval
