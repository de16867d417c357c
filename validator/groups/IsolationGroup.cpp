#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "GroupSupport.h"
#include "refhost/Bits.h"
#include "refhost/Driver.h"
#include "refhost/TraceFormat.h"

namespace qnval::isolation_group {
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
const Check kAudioObjectsApart{checks, "two audio objects driven interleaved give what each gives alone",
                               "two audio objects, each fed its own sine and then silence, block by block at the "
                               "same clock, give each the output it gives alone, bit for bit (skipped where two "
                               "runs alike differ)"};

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

// ---- Audio objects --------------------------------------------------------

using refhost::AudioObject;
using Outputs = std::map<int32_t, std::vector<uint32_t>>;

constexpr uint32_t kStart = 96000;
constexpr int32_t kBlock = 256;
// A sine, then silence long enough for a decaying state to be back at
// zero: a state shared between objects then starts each run alone alike.
constexpr uint32_t kSignal = 8192, kSilence = 44100;

AudioObject::FillInput tone(double step, float amplitude) {
  return [step, amplitude](int32_t, uint32_t clock, float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t t = clock + static_cast<uint32_t>(k) - kStart;
      samples[k] = t < kSignal ? amplitude * static_cast<float>(std::sin(step * static_cast<double>(t))) : 0.0f;
    }
  };
}

AudioObject::TakeOutput keep(Outputs& out) {
  return [&out](int32_t pin, uint32_t, const float* s, int32_t n) {
    std::vector<uint32_t>& bits = out[pin];
    for (int32_t k = 0; k < n; ++k) bits.push_back(refhost::floatBits(s[k]));
  };
}

Outputs alone(Host& host, const AudioObject::FillInput& input) {
  Outputs out;
  host.setSampleClock(kStart);
  AudioObject* a = openWithInputStatus(host, kStreamingStatus);
  if (a == nullptr) return out;
  a->run(kSignal + kSilence, kBlock, input, keep(out));
  a->close();
  return out;
}

// "pin 2 "Out" at sample 17: interleaved 0.25, alone 0.5" (as `was` and
// `is` name the runs); empty when alike.
std::string firstDifferenceOf(const Host& host, const Outputs& single, const Outputs& interleaved,
                              const char* is = "interleaved", const char* was = "alone") {
  for (const auto& [pin, bits] : single) {
    const auto other = interleaved.find(pin);
    const std::size_t n = other == interleaved.end() ? 0 : std::min(bits.size(), other->second.size());
    for (std::size_t k = 0; k < n; ++k)
      if (bits[k] != other->second[k])
        return refhost::audioPinName(host, pin) + " at sample " + std::to_string(k) + ": " + is + " " +
               refhost::formatFloat(refhost::bitsAsFloat(other->second[k])) + ", " + was + " " +
               refhost::formatFloat(refhost::bitsAsFloat(bits[k]));
  }
  return "";
}

void audioApart(Context& c, Library& library) {
  Host host(library);
  host.setTracing(false);
  bool outputs = false;
  for (int32_t j = 0; j < host.boundPinCount(); ++j) {
    const refhost::PinInfo* pin = host.audioPin(j);
    outputs = outputs || (pin != nullptr && pin->samplePin() && pin->direction == DR_OUT);
  }
  if (!outputs) {
    c.skip(kAudioObjectsApart, "the module has no sample output");
    return;
  }
  const AudioObject::FillInput x = tone(0.0625, 0.5f), y = tone(0.21, 0.3f);
  const Outputs first = alone(host, x), again = alone(host, x), other = alone(host, y);
  const std::string unsteady = firstDifferenceOf(host, first, again, "the second", "the first");
  if (!unsteady.empty()) {
    c.skip(kAudioObjectsApart, "two runs alike differ (" + unsteady + "): the output does not follow from the input alone");
    return;
  }
  host.setSampleClock(kStart);
  AudioObject* a = openWithInputStatus(host, kStreamingStatus);
  AudioObject* b = openWithInputStatus(host, kStreamingStatus);
  if (a == nullptr || b == nullptr) {
    c.check(false, kMakesAudioObjects);
    return;
  }
  Outputs outA, outB;
  for (uint32_t done = 0; done < kSignal + kSilence && a->alive() && b->alive(); done += kBlock) {
    // Both at the same clock, as a host runs every object of a block.
    const uint32_t clock = host.sampleClock();
    a->run(kBlock, kBlock, x, keep(outA));
    host.setSampleClock(clock);
    b->run(kBlock, kBlock, y, keep(outB));
  }
  const std::string diffA = firstDifferenceOf(host, first, outA), diffB = firstDifferenceOf(host, other, outB);
  c.check(diffA.empty() && diffB.empty(), kAudioObjectsApart,
          !diffA.empty()   ? "audio object A's " + diffA
          : !diffB.empty() ? "audio object B's " + diffB
                           : std::to_string(kSignal + kSilence) + " samples each, in blocks of " + std::to_string(kBlock));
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
  audioApart(c, *library);
}

const Group kGroup{90, "isolation", "objects of one library stay apart, GUI and audio", checks, run};

}  // namespace

}  // namespace qnval::isolation_group
