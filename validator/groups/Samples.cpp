// Sample pins driven through the reference host's audio model: block sizes
// up to the buffers, guard samples around every buffer, hostile input,
// denormal output after silence, the clock across its wrap, and pin counts
// other than the module describes.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Common.h"
#include "Groups.h"

namespace qnval {
namespace {

using qnhost::AudioObject;
using qnhost::Host;
using qnhost::kBufferLength;
using qnhost::Library;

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

// The checks after the block sizes, in the order they are reported.
const Check* const kLater[] = {&kBlockSizes, &kHostileInput, &kNoDenormals, &kClockWrap, &kPinCounts};

// False at the first write outside a block: that check fails, and the ones
// `after` have not been reported yet are skipped (the group stops there,
// before a memory checker may stop the process).
bool noStrayWrites(Context& c, const Host& host, const AudioObject& a, const Check& after) {
  if (a.strayWriteCount() == 0) return true;
  c.check(false, kInsideItsBlock,
          stray(host, a.strayWrites().front()) + (a.strayWriteCount() > 1 ? ", and " + std::to_string(a.strayWriteCount() - 1) + " more" : std::string()));
  bool reached = false;
  for (const Check* later : kLater) {
    reached = reached || later == &after;
    if (reached) c.skip(*later, "after a write outside the block");
  }
  return false;
}

void run(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;
  Host host(*library);
  host.setTracing(false);
  int32_t inputs = 0, outputs = 0;
  for (int32_t j = 0; j < host.boundPinCount(); ++j) {
    const qnhost::PinInfo* pin = host.audioPin(j);
    if (pin == nullptr || !pin->samplePin()) continue;
    (pin->direction == DR_IN ? inputs : outputs) += 1;
  }
  AudioObject* a = openStreaming(host);
  if (!c.check(a != nullptr, kMakesAudioObjects)) return;

  // A steady signal in, block sizes from 1 to the buffer length; the first
  // stray write ends the group, before a memory checker may stop it.
  auto sine = [](int32_t, uint32_t clock, float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k)
      samples[k] = 0.5f * static_cast<float>(std::sin(0.0625 * static_cast<double>(clock + static_cast<uint32_t>(k))));
  };
  std::vector<int32_t> sizes{1, 2, 3, 7, 16, 64, 100, 256, 1000, 1024, 4095, 4096, kBufferLength - 1, kBufferLength};
  for (int k = scaled(c, 2, 40); k > 0; --k) sizes.push_back(1 + static_cast<int32_t>((c.options.seed + 7919u * static_cast<uint64_t>(k)) % kBufferLength));
  for (int32_t size : sizes) {
    a->run(static_cast<uint64_t>(size) * 2, size, sine);
    if (!noStrayWrites(c, host, *a, kBlockSizes)) return;
  }
  c.check(a->alive(), kBlockSizes, std::to_string(sizes.size()) + " sizes, " + std::to_string(inputs) +
                                       " sample inputs, " + std::to_string(outputs) + " sample outputs");

  // Hostile input.
  const uint32_t hostile[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                              0x807FFFFFu, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x3F800000u, 0xBF800000u};
  for (uint32_t bits : hostile) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    a->run(1024, 1024, [v](int32_t, uint32_t, float* samples, int32_t n) { setAll(samples, n, v); });
    if (!noStrayWrites(c, host, *a, kHostileInput)) return;
  }
  // Alternating extremes within a block, too.
  a->run(1024, 1024, [](int32_t, uint32_t, float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k) samples[k] = k % 2 == 0 ? FLT_MAX : -FLT_MAX;
  });
  c.check(a->alive(), kHostileInput, std::to_string(std::size(hostile) + 1) + " kinds of input");
  a->close();

  // Signal, then silence: what the output does as it decays.
  if (c.runs(kNoDenormals)) {
    if (inputs == 0 || outputs == 0) {
      c.skip(kNoDenormals, "the module has no sample input and output");
    } else {
      AudioObject* d = openStreaming(host);
      uint64_t denormal = 0, seen = 0;
      auto count = [&](int32_t, uint32_t, const float* samples, int32_t n) {
        for (int32_t k = 0; k < n; ++k) denormal += isDenormal(samples[k]) ? 1 : 0;
        seen += static_cast<uint64_t>(n);
      };
      if (d != nullptr) {
        d->run(8192, 512, sine);
        d->run(static_cast<uint64_t>(scaled(c, 64, 512)) * 1024, 1024,
               [](int32_t, uint32_t, float* samples, int32_t n) { setAll(samples, n, 0.0f); }, count);
        d->close();
      }
      if (denormal == 0)
        c.check(true, kNoDenormals, std::to_string(seen) + " samples after silence");
      else
        c.warn(kNoDenormals, std::to_string(denormal) + " of " + std::to_string(seen) +
                                 " output samples after silence were denormal; flush the state to zero below "
                                 "what is audible");
    }
  }

  // The clock 3 blocks before its wrap, events on both sides.
  AudioObject* w = openStreaming(host);
  if (w != nullptr) {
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
    if (!noStrayWrites(c, host, *w, kClockWrap)) return;
    c.check(w->alive(), kClockWrap, "clock now " + std::to_string(host.sampleClock()));
    w->close();
  }

  // Other pin counts: none, one fewer, a few more than described.
  const int32_t described = host.pinCount();
  std::string counts;
  for (int32_t n : {0, described - 1, described + 3}) {
    if (n < 0) continue;
    host.setPinCount(n);
    AudioObject* p = openStreaming(host);
    if (p == nullptr) continue;
    p->run(4096, 1024, sine);
    if (!noStrayWrites(c, host, *p, kPinCounts)) return;
    p->close();
    counts += (counts.empty() ? "" : ", ") + std::to_string(n);
  }
  c.check(true, kPinCounts, "counts " + counts + " (" + std::to_string(described) + " described on the audio side)");
  c.check(true, kInsideItsBlock);
  host.collect();
  checkHostRequests(c, host);
}

}  // namespace

const Group& samplesGroup() {
  static const Group group{"samples", "sample pins through the reference host's audio model", checks, run};
  return group;
}

}  // namespace qnval
