// What an author's users will do to a module while it plays: move its
// audio-side value pins through their range, both ways a host changes them
// (between blocks, and at a sample with the pin's status), stop the signal
// for a long streaming silence, and send a block of NaN or infinity before
// the signal comes back. The output is watched all the while.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "GroupSupport.h"
#include "refhost/Bits.h"
#include "refhost/TraceFormat.h"

namespace qnval::controls_group {
namespace {

using refhost::AudioObject;
using refhost::Host;

CheckList checks;

const Check kMovedFinite{checks, "finite output while its controls move",
                         "every audio-side input value pin through its range and edges (floats 0, small, large "
                         "and negative, a step and a ramp; booleans' edges; integers' values and others), "
                         "written between blocks and at a sample with status 1, at 44100, 8000, 192000 and "
                         "44123.45 Hz, while the sample inputs carry a sine: no NaN or infinity in any sample "
                         "output"};
const Check kMovedSane{checks, "no absurd output while its controls move",
                       "the same moves leave no output sample above 1e6 in magnitude (a warning)"};
const Check kMovedRests{checks, "no denormal output once its controls rest",
                        "after the moves, 3 seconds of zeros on streaming inputs: no denormal output sample (a "
                        "warning: a decay a control started, never flushed to zero, runs into them)"};
const Check kLongSilence{checks, "finite output after a long streaming silence",
                         "10 seconds of zeros on streaming inputs (status 2), then a sine again: no NaN or "
                         "infinity (denormal numbers in the silence are a warning)"};
const Check kRecovers{checks, "finite again after non-finite input",
                      "one block of NaN, of infinity or of 1e30 on every sample input, then a sine: the output "
                      "is finite again within 100 ms (a warning naming the pin and how long it was not)"};

// The block size of the control moves. A timed move lands at sample 256 / 3 = 85, well inside the
// first block it is run with.
constexpr int32_t kBlock = 256;

// A control: an audio-side input value pin, and where its value lives in
// the module (the host writes it there, as a host does).
struct Control {
  // Two numberings of one pin: audioIndex counts the bound audio-side pins and goes into events,
  // description is the pin's place in the module's description and goes into property requests.
  // Mixing them up would address another pin.
  int32_t audioIndex;
  int32_t description;
  int32_t datatype;
  std::string name;  // as a finding names it
};

// The value written into a pin's variable, and as a finding says it.
struct Move {
  refhost::Host::ValueWrite write;
  std::string said;
};

// Keeps the input pins that carry a single value of a known size. Sample pins are left out because
// their buffers are fed by run(), and types for which variableBytes gives 0 because there is no
// fixed number of bytes to write.
std::vector<Control> controlsOf(const Host& host) {
  std::vector<Control> found;
  for (int32_t j = 0; j < host.boundPinCount(); ++j) {
    const refhost::PinInfo* pin = host.audioPin(j);
    if (pin == nullptr || pin->direction != DR_IN || pin->samplePin() || refhost::variableBytes(pin->datatype) == 0)
      continue;
    found.push_back(Control{j, host.audioPinDescription(j), pin->datatype, refhost::audioPinName(host, j)});
  }
  return found;
}

// Asks the object itself where the pin's variable is. The record is zeroed first, so a pin the
// module does not answer for comes back as null, and moveControls passes over it.
void* variableOf(AudioObject& a, const Control& c) {
  QNPinProperties p;
  std::memset(&p, 0, sizeof p);
  a.dispatch(MOD_GET_PIN_PROPERTIES, c.description, 0, &p);
  return p.module_variable;
}

Move floatMove(void* where, float v) {
  Move m;
  m.write.where = where;
  m.write.bytes = 4;
  std::memcpy(m.write.value, &v, 4);
  m.said = refhost::formatFloat(v);
  return m;
}

// Narrows the value to the pin's type before writing it and before naming it, so that a finding
// quotes the value the module received. A boolean takes 1 for anything but zero.
Move intMove(void* where, int32_t datatype, int64_t v) {
  Move m;
  m.write.where = where;
  m.write.bytes = static_cast<uint32_t>(refhost::variableBytes(datatype));
  if (datatype == DT_BOOL) {
    m.write.value[0] = v != 0 ? 1 : 0;
    m.said = v != 0 ? "true" : "false";
  } else if (datatype == DT_INT16) {
    const auto x = static_cast<int16_t>(v);
    std::memcpy(m.write.value, &x, 2);
    m.said = std::to_string(x);
  } else {
    const auto x = static_cast<int32_t>(v);
    std::memcpy(m.write.value, &x, 4);
    m.said = std::to_string(x);
  }
  return m;
}

// The values a pin goes through, from its value at open (`start`): its
// edges and a step back to where it began after each.
std::vector<Move> movesOf(void* where, const Control& c) {
  // The whole list is built before the caller writes its first value, so `start` is read while the
  // variable is still untouched. `where` must not be null here. A float pin gets 11 + 17 + 1 = 29
  // moves, a boolean 8, an integer 17 + 5 = 22.
  std::vector<Move> moves;
  if (c.datatype == DT_FLOAT) {
    float start = 0.0f;
    std::memcpy(&start, where, 4);
    for (float v : {0.0f, 1.0e-6f, -1.0e-6f, 1.0f, -1.0f, 0.5f, 2.0f, 100.0f, 1.0e6f, -1.0e6f, start})
      moves.push_back(floatMove(where, v));
    // A ramp from -1 to 1, one value a block.
    for (int k = 0; k <= 16; ++k) moves.push_back(floatMove(where, -1.0f + 0.125f * static_cast<float>(k)));
    // Ends on `start`, so the next pin is moved with this one back in place, and the next rate
    // finds the same starting value unless the module changed it.
    moves.push_back(floatMove(where, start));
  } else if (c.datatype == DT_BOOL) {
    // Holds repeats as well as both edges: 1 after 1 and 0 after 0 are writes that change nothing,
    // which a module watching for an edge must not take for one.
    for (int64_t v : {1, 0, 1, 1, 0, 0, 1, 0}) moves.push_back(intMove(where, c.datatype, v));
  } else {
    // Held in 64 bits so that one list serves both integer types; intMove narrows each value
    // again.
    int64_t start = 0;
    if (c.datatype == DT_INT16) {
      int16_t s = 0;
      std::memcpy(&s, where, 2);
      start = s;
    } else {
      int32_t s = 0;
      std::memcpy(&s, where, 4);
      start = s;
    }
    for (int64_t v = 0; v <= 16; ++v) moves.push_back(intMove(where, c.datatype, v));
    const int64_t widest = c.datatype == DT_INT16 ? INT16_MAX : INT32_MAX;
    const int64_t lowest = c.datatype == DT_INT16 ? INT16_MIN : INT32_MIN;
    // The braces give the constants the type of the other values, as a braced list in a range-for
    // needs a single type.
    for (int64_t v : {int64_t{-1}, int64_t{1000}, widest, lowest, start}) moves.push_back(intMove(where, c.datatype, v));
  }
  return moves;
}

// Has the parameters run() passes to an input signal, and ignores the pin and the clock.
void silence(int32_t, uint32_t, float* samples, int32_t n) { std::fill(samples, samples + n, 0.0f); }

// Every control through its moves, one object: each move written between
// blocks, then again at a sample inside a block with status 1; at the
// record's rate and at others, the rate changed between blocks.
void moveControls(Context& c, Host& host, const std::vector<Control>& controls) {
  AudioObject* a = openWithInputStatus(host, kStreamingStatus);
  if (a == nullptr) return;
  // One watch for the whole run, so the first non-finite sample and the peak are judged over all
  // rates and the rest at the end. Its `doing` text is set before each run() to match the samples
  // about to be seen.
  OutputWatch watch{host};
  int moved = 0;
  const float rates[] = {QN_DEFAULT_SAMPLE_RATE, 8000.0f, 192000.0f, 44123.45f};
  for (float rate : rates) {
    // The default rate is not announced, as the object opens at it. That holds only while it
    // stands first in `rates`: further down, its turn would run at the rate before it.
    if (rate != QN_DEFAULT_SAMPLE_RATE) a->dispatch(MOD_SAMPLE_RATE, 0, 0, nullptr, rate);
    const std::string at = " (at " + refhost::formatFloat(rate) + " Hz)";
    for (const Control& control : controls) {
      void* where = variableOf(*a, control);
      if (where == nullptr) continue;
      for (const Move& m : movesOf(where, control)) {
        // Tested before each move, because the write below goes straight into the module's memory.
        if (!a->alive()) break;
        watch.doing = "after " + control.name + " was set to " + m.said + " between blocks" + at;
        // The first way: the variable changes between two blocks and no event is posted, so the
        // module finds the new value only by reading it.
        std::memcpy(m.write.where, m.write.value, m.write.bytes);
        a->run(2 * kBlock, kBlock, steadySine, watch.take());
        QNTimedEvent e{};
        // Event times count on the host's clock, not from the start of the block: with the clock
        // at 10240 the event is due at 10325.
        e.time_stamp = host.sampleClock() + kBlock / 3;
        e.event_type = EV_PIN_STATUS;
        e.data1 = PIN_STATUS_ONE_TIME;
        e.data3 = control.audioIndex;
        // The value goes with the event instead of being written at once. The variable normally
        // holds it already from the first way, so what is new to the module is the status,
        // arriving in the middle of a block.
        host.post(*a, e, m.write);
        watch.doing = "after " + control.name + " was set to " + m.said + " at sample " + std::to_string(kBlock / 3) +
                      " of a block, with status 1" + at;
        a->run(2 * kBlock, kBlock, steadySine, watch.take());
        ++moved;
      }
    }
  }
  // At rest: what the moves started dies away.
  const uint64_t denormalsMoving = watch.denormals;
  // The record still holds the last rate announced, 44123.45 if the module took it, which makes
  // the rest 3 * 44123 = 132369 samples. A rate of zero or less would run nothing, hence the
  // default.
  const float rate = a->audioRecord()->sample_rate > 0.0f ? a->audioRecord()->sample_rate : QN_DEFAULT_SAMPLE_RATE;
  watch.doing = "once the controls rested, in 3 s of streaming silence";
  // Cleared so that the name in the warning is of a sample at rest. The count is taken as a
  // difference instead: 120 while moving and 150 at the end leave 30 at rest.
  watch.firstDenormal.clear();
  if (a->alive()) a->run(3 * static_cast<uint64_t>(rate), 1024, silence, watch.take());
  const uint64_t atRest = watch.denormals - denormalsMoving;
  if (a->alive()) a->close();
  const std::string detail = std::to_string(controls.size()) + (controls.size() == 1 ? " pin, " : " pins, ") +
                             std::to_string(moved) + " values each written both ways, at " +
                             std::to_string(std::size(rates)) + " rates";
  c.check(watch.firstNonFinite.empty(), kMovedFinite, watch.firstNonFinite.empty() ? detail : watch.firstNonFinite);
  // A warning and not a failure, since a loud output is still made of finite numbers.
  if (watch.peak > kAbsurdOutput)
    c.warn(kMovedSane, "output " + refhost::formatFloat(static_cast<float>(watch.peak)) + " on " + watch.peakAt);
  else
    c.check(true, kMovedSane, "peak " + refhost::formatFloat(static_cast<float>(watch.peak)));
  if (atRest > 0)
    c.warn(kMovedRests, std::to_string(atRest) + " denormal output samples (the first on " + watch.firstDenormal +
                            "); flush the state to zero below what is audible");
  else
    c.check(true, kMovedRests, "3 s at " + refhost::formatFloat(rate) + " Hz");
}

// Zeros on streaming inputs for 10 seconds at the rate, between a sine
// before and after.
void longSilence(Context& c, Host& host) {
  AudioObject* a = openWithInputStatus(host, kStreamingStatus);
  if (a == nullptr) return;
  const double rate = a->audioRecord()->sample_rate > 0.0f ? a->audioRecord()->sample_rate : 44100.0;
  const auto second = static_cast<uint64_t>(rate);
  OutputWatch watch{host};
  watch.doing = "in a sine before the silence";
  // A second of signal first, so that filters, delays and envelopes hold something that can decay
  // in the silence.
  a->run(second, 1024, steadySine, watch.take());
  watch.doing = "in 10 s of streaming silence";
  const uint64_t denormalsBefore = watch.denormals;
  watch.firstDenormal.clear();
  a->run(10 * second, 1024, silence, watch.take());
  const uint64_t inSilence = watch.denormals - denormalsBefore;
  // Copied before the sine returns, so that the text stays that of the silence whatever the watch
  // sees later.
  const std::string firstInSilence = watch.firstDenormal;
  watch.doing = "in a sine after 10 s of streaming silence";
  a->run(second, 1024, steadySine, watch.take());
  if (a->alive()) a->close();
  // One verdict for all 12 seconds: a non-finite sample in any of the three stretches fails the
  // check and outranks denormals, which count from the silence alone.
  if (!watch.firstNonFinite.empty())
    c.check(false, kLongSilence, watch.firstNonFinite);
  else if (inSilence > 0)
    c.warn(kLongSilence, std::to_string(inSilence) + " denormal output samples in the silence (the first on " +
                             firstInSilence + "); flush the state to zero below what is audible");
  else
    c.check(true, kLongSilence, "12 s at " + refhost::formatFloat(static_cast<float>(rate)) + " Hz");
}

// After one block of `bad` on every input, how many samples of a sine the
// output took to be finite for good (counted up to `limit`; more: it never was).
uint64_t recovery(Host& host, float bad, uint64_t limit, std::string& pin) {
  // A new object for each bad value, so that a state spoilt by one cannot be blamed on the next.
  AudioObject* a = openWithInputStatus(host, kStreamingStatus);
  if (a == nullptr) return 0;
  a->run(1024, 1024, steadySine);
  // No watcher is passed for this block: output that is not finite while the bad input lasts is
  // not held against the module.
  a->run(1024, 1024, [bad](int32_t, uint32_t, float* samples, int32_t n) { std::fill(samples, samples + n, bad); });
  uint64_t ran = 0, finiteFrom = 0;
  // Runs one block past `limit`, so that a result above `limit` is possible and the caller can
  // tell "never" from "late".
  a->run(limit + 1024, 1024, steadySine, [&](int32_t j, uint32_t, const float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k)
      if (!std::isfinite(samples[k])) {
        // One past the latest non-finite sample, overwritten by each later one: with `ran` at 2048
        // and k at 9 it becomes 2058. It stays 0 when none is seen, and `pin` then stays as it
        // was.
        finiteFrom = ran + static_cast<uint64_t>(k) + 1;
        pin = refhost::audioPinName(host, j);
      }
    ran += static_cast<uint64_t>(n);
  });
  if (a->alive()) a->close();
  return finiteFrom;
}

void recovers(Context& c, Host& host) {
  const double rate = QN_DEFAULT_SAMPLE_RATE;  // (the record's, as nothing here announces another)
  // A tenth of a second in samples: 4410 at 44100 Hz. Taking exactly that many still passes.
  const auto within = static_cast<uint64_t>(rate / 10);
  const auto limit = static_cast<uint64_t>(rate);
  std::string worst;
  for (const auto& [bad, said] : {std::pair<float, const char*>{std::nanf(""), "NaN"},
                                  {INFINITY, "infinity"},
                                  {1.0e30f, "1e30"}}) {
    std::string pin;
    const uint64_t took = recovery(host, bad, limit, pin);
    if (took <= within) continue;
    // Samples become milliseconds at the rate: 4851 at 44100 Hz reads "110 ms".
    const std::string how = took > limit ? "was not finite again within 1 s" :
                                           "took " + refhost::fixedDecimal(static_cast<double>(took) / rate * 1000.0, 0) +
                                               " ms to be finite again";
    worst = pin + " " + how + " after one block of " + said + " on every sample input";
    // Stops at the first value that took too long, so the warning names that one and the later
    // values are not tried.
    break;
  }
  if (worst.empty())
    c.check(true, kRecovers, "NaN, infinity and 1e30, each finite again within 100 ms");
  else
    c.warn(kRecovers, worst + "; a state that keeps a NaN outputs NaN for ever: reset it where it is not finite");
}

void run(Context& c) {
  Subject subject = loadWithHost(c, false);
  if (!subject) return;
  Host& host = *subject.host;
  int32_t inputs = 0, outputs = 0;
  for (int32_t j = 0; j < host.boundPinCount(); ++j) {
    const refhost::PinInfo* pin = host.audioPin(j);
    // The conditional picks which of the two counters is raised, so one pass counts both
    // directions.
    if (pin != nullptr && pin->samplePin()) (pin->direction == DR_IN ? inputs : outputs) += 1;
  }
  if (outputs == 0) {
    // Every check gets its own skip, so that none is left without a result when there is no output
    // to watch.
    for (const Check* check : checks.all()) c.skip(*check, "the module has no sample output");
    return;
  }
  const std::vector<Control> controls = controlsOf(host);
  // Only the three checks about moves depend on controls; the silence and the recovery below are
  // still run without them.
  if (controls.empty()) {
    c.skip(kMovedFinite, "the module has no audio-side input value pin");
    c.skip(kMovedSane, "the module has no audio-side input value pin");
    c.skip(kMovedRests, "the module has no audio-side input value pin");
  } else {
    moveControls(c, host, controls);
  }
  // Run even without sample inputs: a module that makes its own sound can still be watched for
  // non-finite output over the 12 seconds.
  longSilence(c, host);
  if (inputs == 0)
    c.skip(kRecovers, "the module has no sample input");
  else
    recovers(c, host);
  host.collect();
  checkHostRequests(c, host);
}

const Group kGroup{52, "controls", "what a patch does to a playing module: controls moved, silence, non-finite input",
                   checks, run};

}  // namespace
}  // namespace qnval::controls_group
