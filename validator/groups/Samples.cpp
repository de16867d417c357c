// Sample pins driven through the reference host's audio model: block sizes
// up to the buffers, guard samples around every buffer, hostile input,
// denormal output after silence, the clock across its wrap, and pin counts
// other than the module describes.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Common.h"

namespace qnval {
namespace {

using qnhost::AudioObject;
using qnhost::Host;
using qnhost::kBufferLength;

CheckList checks;

const Check kBlockSizes{checks, "runs every block size up to the buffers",
                        "blocks of 1 to 8192 samples, the most the host's buffers hold"};
const Check kInsideItsBlock{checks, "writes only inside its block",
                            "no sample written before a buffer's first or past the block's last"};
const Check kHostileInput{checks, "survives hostile input samples",
                          "NaN, infinities, denormals and full scale on every input"};
const Check kNoDenormals{checks, "no denormal output after silence",
                         "silent input after a signal does not leave denormal numbers in the output "
                         "(a warning: they cost many times the time of other numbers)"};
const Check kClockWrap{checks, "runs across the sample clock's wrap",
                       "blocks, pin statuses and events on both sides of 2^32 samples"};
const Check kPinCounts{checks, "runs with other pin counts",
                       "no pins, fewer and more audio-side pins than described"};

// A stray write, for a report: the pin and the sample.
std::string stray(const Host& host, const qnhost::StrayWrite& w) {
  const qnhost::PinInfo* pin = host.audioPin(w.pin);
  std::string name = "pin " + std::to_string(w.pin);
  if (pin != nullptr && pin->named) name += " \"" + pin->name + "\"";
  return name + " written at sample " + std::to_string(w.at) + " of a block of " + std::to_string(w.block) +
         " (clock " + std::to_string(w.clock) + ")";
}

void setAll(float* samples, int32_t n, float v) {
  for (int32_t k = 0; k < n; ++k) samples[k] = v;
}

bool isDenormal(float v) { return v != 0.0f && std::fabs(v) < FLT_MIN; }

// One object opened with `count` pins (or the host's own count), all its
// sample inputs told they stream (status 2, what the modules here take a
// streaming input to mean; others ignore it).
AudioObject* openStreaming(Host& host) {
  AudioObject* a = host.createAudio();
  if (a == nullptr) return nullptr;
  a->open();
  for (int32_t j = 0; j < host.boundPinCount(); ++j) {
    const qnhost::PinInfo* pin = host.audioPin(j);
    if (pin == nullptr || !pin->samplePin() || pin->direction != DR_IN) continue;
    QNTimedEvent e{};
    e.time_stamp = host.sampleClock();
    e.event_type = EV_PIN_STATUS;
    e.data1 = 2;
    e.data3 = j;
    host.post(*a, e);
  }
  host.advance(0);
  return a;
}

// What the steps share: the host, and the sample pins it binds.
struct Rig {
  Context& c;
  Host& host;
  AudioObject* first;  // opened before the steps, for the first two
  int32_t inputs = 0, outputs = 0;
};

// A steady signal on every input.
void sine(int32_t, uint32_t clock, float* samples, int32_t n) {
  for (int32_t k = 0; k < n; ++k)
    samples[k] = 0.5f * static_cast<float>(std::sin(0.0625 * static_cast<double>(clock + static_cast<uint32_t>(k))));
}

// False at the first write outside a block, with that check failed: the
// group stops there, before a memory checker may stop the process.
bool noStrayWrites(Rig& r, const AudioObject& a) {
  if (a.strayWriteCount() == 0) return true;
  r.c.check(false, kInsideItsBlock,
            stray(r.host, a.strayWrites().front()) +
                (a.strayWriteCount() > 1 ? ", and " + std::to_string(a.strayWriteCount() - 1) + " more" : std::string()));
  return false;
}

// Block sizes from 1 to the buffer length.
bool blockSizes(Rig& r) {
  AudioObject* a = r.first;
  std::vector<int32_t> sizes{1, 2, 3, 7, 16, 64, 100, 256, 1000, 1024, 4095, 4096, kBufferLength - 1, kBufferLength};
  for (int k = scaled(r.c, 2, 40); k > 0; --k)
    sizes.push_back(1 + static_cast<int32_t>((r.c.options.seed + 7919u * static_cast<uint64_t>(k)) % kBufferLength));
  for (int32_t size : sizes) {
    a->run(static_cast<uint64_t>(size) * 2, size, sine);
    if (!noStrayWrites(r, *a)) return false;
  }
  r.c.check(a->alive(), kBlockSizes, std::to_string(sizes.size()) + " sizes, " + std::to_string(r.inputs) +
                                         " sample inputs, " + std::to_string(r.outputs) + " sample outputs");
  return true;
}

bool hostileInput(Rig& r) {
  AudioObject* a = r.first;
  const uint32_t hostile[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                              0x807FFFFFu, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x3F800000u, 0xBF800000u};
  for (uint32_t bits : hostile) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    a->run(1024, 1024, [v](int32_t, uint32_t, float* samples, int32_t n) { setAll(samples, n, v); });
    if (!noStrayWrites(r, *a)) return false;
  }
  // Alternating extremes within a block, too.
  a->run(1024, 1024, [](int32_t, uint32_t, float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k) samples[k] = k % 2 == 0 ? FLT_MAX : -FLT_MAX;
  });
  if (!noStrayWrites(r, *a)) return false;
  r.c.check(a->alive(), kHostileInput, std::to_string(std::size(hostile) + 1) + " kinds of input");
  a->close();
  return true;
}

// Signal, then silence: what the output does as it decays.
bool noDenormals(Rig& r) {
  if (!r.c.runs(kNoDenormals)) return true;
  if (r.inputs == 0 || r.outputs == 0) {
    r.c.skip(kNoDenormals, "the module has no sample input and output");
    return true;
  }
  AudioObject* d = openStreaming(r.host);
  if (d == nullptr) return true;
  uint64_t denormal = 0, seen = 0;
  auto count = [&](int32_t, uint32_t, const float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k) denormal += isDenormal(samples[k]) ? 1 : 0;
    seen += static_cast<uint64_t>(n);
  };
  d->run(8192, 512, sine);
  d->run(static_cast<uint64_t>(scaled(r.c, 64, 512)) * 1024, 1024,
         [](int32_t, uint32_t, float* samples, int32_t n) { setAll(samples, n, 0.0f); }, count);
  if (!noStrayWrites(r, *d)) return false;
  d->close();
  if (denormal == 0)
    r.c.check(true, kNoDenormals, std::to_string(seen) + " samples after silence");
  else
    r.c.warn(kNoDenormals, std::to_string(denormal) + " of " + std::to_string(seen) +
                               " output samples after silence were denormal; flush the state to zero below "
                               "what is audible");
  return true;
}

// The clock 3 blocks before its wrap, events on both sides.
bool clockWrap(Rig& r) {
  Host& host = r.host;
  AudioObject* w = openStreaming(host);
  if (w == nullptr) return true;
  host.setSampleClock(0xFFFFFFFFu - 3 * 1024 + 1);
  for (uint32_t delay : {512u, 3000u, 3500u, 5000u}) {
    QNTimedEvent e{};
    e.time_stamp = host.sampleClock() + delay;
    e.event_type = EV_TYPE2;
    e.data1 = static_cast<int32_t>(delay);
    host.post(*w, e);
    if (host.boundPinCount() > 0) {
      e.event_type = EV_PIN_STATUS;
      e.data1 = 2;
      e.data3 = static_cast<intptr_t>(delay % static_cast<uint32_t>(host.boundPinCount()));
      host.post(*w, e);
    }
  }
  w->run(6 * 1024, 1024, sine);
  if (!noStrayWrites(r, *w)) return false;
  r.c.check(w->alive(), kClockWrap, "clock now " + std::to_string(host.sampleClock()));
  w->close();
  return true;
}

// Other pin counts: none, one fewer, a few more than described.
bool pinCounts(Rig& r) {
  Host& host = r.host;
  const int32_t described = host.pinCount();
  std::string counts;
  for (int32_t n : {0, described - 1, described + 3}) {
    if (n < 0) continue;
    host.setPinCount(n);
    AudioObject* p = openStreaming(host);
    if (p == nullptr) continue;
    p->run(4096, 1024, sine);
    if (!noStrayWrites(r, *p)) return false;
    p->close();
    counts += (counts.empty() ? "" : ", ") + std::to_string(n);
  }
  host.setPinCount(described);
  r.c.check(true, kPinCounts, "counts " + counts + " (" + std::to_string(described) + " described on the audio side)");
  return true;
}

// The steps in the order they run, each reporting its check. A step that
// finds a write outside the block ends the group: its check and those
// after it are reported skipped.
struct Step {
  const Check& check;
  bool (*run)(Rig&);
};
const Step kSteps[] = {
    {kBlockSizes, blockSizes}, {kHostileInput, hostileInput}, {kNoDenormals, noDenormals},
    {kClockWrap, clockWrap},   {kPinCounts, pinCounts},
};

void run(Context& c) {
  Subject subject = loadWithHost(c, false);
  if (!subject) return;
  Rig rig{c, *subject.host, openStreaming(*subject.host)};
  if (!c.check(rig.first != nullptr, kMakesAudioObjects)) return;
  for (int32_t j = 0; j < rig.host.boundPinCount(); ++j) {
    const qnhost::PinInfo* pin = rig.host.audioPin(j);
    if (pin == nullptr || !pin->samplePin()) continue;
    (pin->direction == DR_IN ? rig.inputs : rig.outputs) += 1;
  }
  for (std::size_t k = 0; k < std::size(kSteps); ++k) {
    if (kSteps[k].run(rig)) continue;
    for (std::size_t rest = k; rest < std::size(kSteps); ++rest)
      c.skip(kSteps[rest].check, "after a write outside the block");
    return;
  }
  c.check(true, kInsideItsBlock);
  rig.host.collect();
  checkHostRequests(c, rig.host);
}

const Group kGroup{50, "samples", "sample pins through the reference host's audio model", checks, run};

}  // namespace

}  // namespace qnval
