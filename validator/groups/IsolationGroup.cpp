#include <vector>
#include <cstring>

#include "GroupSupport.h"
#include "refhost/Driver.h"
#include "refhost/TraceFormat.h"

namespace qnval {
namespace {

using refhost::Call;
using refhost::GuiObject;
using refhost::Host;
using refhost::Library;

CheckList checks;

const Check kTwoGUIObjectsDrivenInterleavedAskWhatEachAsksAlone{checks, "two GUI objects driven interleaved ask what each asks alone",
                                                                "GUI objects of one library share no state"};
const Check kEveryHostCallComesThroughALiveRecord{checks, "every host call comes through a live record",
                                                  "no call through a closed or foreign record"};

struct Step {
  int32_t pin;
  uint32_t bits;
};

std::vector<Step> randomSteps(const std::vector<refhost::PinInfo>& pins, uint64_t seed, int n) {
  refhost::SeededEntropy e(seed);
  std::vector<Step> steps;
  for (int k = 0; k < n && !pins.empty(); ++k) {
    const auto pin = static_cast<int32_t>(e.below(static_cast<uint32_t>(pins.size())));
    const bool isFloat = refhost::isFloatPin(pins, pin);
    steps.push_back(Step{pin, isFloat ? refhost::hostileFloatBits(e) : refhost::hostileWord(e)});
  }
  return steps;
}

// What an object asked of the host: compared without the values a write
// carries (those may come from the C runtime's generator or the clock),
// told as the trace tells it.
struct Asked {
  std::string compared, told;
};
std::vector<Asked> callsOf(const std::vector<Call>& trace, const std::vector<refhost::PinInfo>& pins, int object) {
  std::vector<Asked> calls;
  for (const Call& call : trace) {
    if (!call.toHost() || call.object != object) continue;
    std::string compared = std::to_string(call.opcode) + ":" + std::to_string(call.index);
    if (call.opcode == GUI_HOST_READ_PIN_VALUE) compared += "=" + std::to_string(call.slot);
    calls.push_back(Asked{compared, refhost::describeCall(call, pins)});
  }
  return calls;
}

// Short rounds on fresh objects: a round runs in well under a millisecond,
// so a module whose branches read the real clock rarely sees a tick pass in
// one run and not in the other. A diverging round is tried again; a shared
// accessor that leaks one object's pin into the other's diverges every time.
void run(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;
  const int rounds = scaled(c, 4, 2000);
  constexpr int kStepsPerRound = 16;
  // A round that runs long (a loaded machine, a sanitizer build) may see a
  // tick in one run and not the other several times over: a leak diverges
  // every time, so more attempts cost a good module nothing.
  constexpr int kAttempts = 16;
  std::vector<refhost::PinInfo> pins;
  {
    Host probe(*library);
    pins = probe.pins();
  }
  auto firstDifference = [](const std::vector<Asked>& x, const std::vector<Asked>& y) {
    std::size_t k = 0;
    while (k < x.size() && k < y.size() && x[k].compared == y[k].compared) ++k;
    if (k == x.size() && k == y.size()) return std::string();
    return "call " + std::to_string(k) + ": alone " + (k < x.size() ? x[k].told : "nothing") + ", interleaved " +
           (k < y.size() ? y[k].told : "nothing");
  };
  const int strayBefore = Host::strayCalls();
  int retried = 0;
  std::string divergence;
  for (int round = 0; round < rounds && divergence.empty(); ++round) {
    const uint64_t seed = c.options.seed + static_cast<uint64_t>(round) * 7919u;
    const std::vector<Step> stepsA = randomSteps(pins, seed ^ 0xA5A5u, kStepsPerRound);
    const std::vector<Step> stepsB = randomSteps(pins, seed ^ 0x5A5Au, kStepsPerRound);
    std::string last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      auto alone = [&](const std::vector<Step>& steps) {
        Host host(*library);
        GuiObject* g = host.createGui();
        if (g == nullptr) return std::vector<Asked>();
        g->initialise(false);
        for (const Step& st : steps) g->setSlot(st.pin, st.bits), g->changed(st.pin);
        return callsOf(host.trace(), pins, g->id());
      };
      const std::vector<Asked> aloneA = alone(stepsA);
      const std::vector<Asked> aloneB = alone(stepsB);
      Host host(*library);
      GuiObject* a = host.createGui();
      GuiObject* b = host.createGui();
      if (a == nullptr || b == nullptr) {
        last = "makeModule refused a GUI object";
        break;
      }
      a->initialise(false);
      b->initialise(false);
      for (std::size_t k = 0; k < stepsA.size() && k < stepsB.size(); ++k) {
        a->setSlot(stepsA[k].pin, stepsA[k].bits);
        b->setSlot(stepsB[k].pin, stepsB[k].bits);
        a->changed(stepsA[k].pin);
        b->changed(stepsB[k].pin);
      }
      const std::string diffA = firstDifference(aloneA, callsOf(host.trace(), pins, a->id()));
      const std::string diffB = firstDifference(aloneB, callsOf(host.trace(), pins, b->id()));
      last = !diffA.empty() ? "object A, " + diffA : !diffB.empty() ? "object B, " + diffB : "";
      if (last.empty()) break;
      ++retried;
    }
    if (!last.empty()) divergence = "round " + std::to_string(round) + ", " + last;
  }
  c.check(divergence.empty(), kTwoGUIObjectsDrivenInterleavedAskWhatEachAsksAlone,
          divergence.empty() ? std::to_string(rounds) + " rounds of " + std::to_string(kStepsPerRound) +
                                   " changes each" + (retried ? ", " + std::to_string(retried) +
                                                                    " repeated after a clock tick" : "")
                             : divergence);
  c.check(Host::strayCalls() == strayBefore, kEveryHostCallComesThroughALiveRecord);
}

const Group kGroup{90, "isolation", "GUI objects of one library stay apart", checks, run};

}  // namespace

}  // namespace qnval
