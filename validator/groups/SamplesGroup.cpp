// Sample pins driven through the reference host's audio model: block sizes
// up to the buffers, guard samples around every buffer, hostile input,
// denormal output after silence, the clock across its wrap, and pin counts
// other than the module describes.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>


#include "GroupSupport.h"
#include "refhost/Bits.h"
#include "refhost/TraceFormat.h"

namespace qnval::samples_group {
namespace {

using refhost::AudioObject;
using refhost::Host;
using refhost::kBufferLength;

CheckList checks;

const Check kBlockSizes{checks, "runs every block size up to the buffers",
                        "blocks of 1 to 8192 samples, the most the host's buffers hold"};
const Check kInsideItsBlock{checks, "writes only inside its block",
                            "no sample written before a buffer's first or past the block's last"};
const Check kFiniteOutput{checks, "finite output from finite input",
                          "no NaN or infinity in any sample output while the inputs carry ordinary signals"};
const Check kSaneMagnitudes{checks, "no absurd output magnitudes",
                            "no output sample above 1e6 in magnitude from full-scale input (a warning)"};
const Check kReadsInsideItsBlock{checks, "reads only inside its block",
                                 "the same input gives the same output bit for bit whatever the buffers hold "
                                 "outside the block (new guard patterns each run)"};
const Check kWritesItsBlock{checks, "writes every output sample of its block",
                            "every process call writes samples 0 to n-1 of every sample output, idle or not "
                            "(before each call they hold a NaN of the host's own that no arithmetic makes: "
                            "one left so was not written)"};
const Check kLeavesInputs{checks, "leaves its inputs as they were",
                          "process changes no sample of an input's block (in a patch one output feeds several "
                          "inputs: a write there changes its neighbours' signal)"};
const Check kBlockPartition{checks, "output independent of the block sizes",
                            "constant pins, no events: the same input in blocks of 1, 7, 64, 1024 and seeded "
                            "sizes gives the same output (a warning: a module that recomputes per block may "
                            "differ legitimately)"};
const Check kHostileInput{checks, "survives hostile input samples",
                          "NaN, infinities, denormals and full scale on every input"};
const Check kNoDenormals{checks, "no denormal output after silence",
                         "silent input after a signal (a generator: its output once settled) leaves no "
                         "denormal numbers in the output (a warning: they cost many times the time of "
                         "other numbers)"};
const Check kClockWrap{checks, "runs across the sample clock's wrap",
                       "blocks, pin statuses and events on both sides of 2^32 samples"};
const Check kPinCounts{checks, "runs with other pin counts",
                       "no pins, fewer and more audio-side pins than described"};

void setAll(float* samples, int32_t n, float v) {
  for (int32_t k = 0; k < n; ++k) samples[k] = v;
}

bool isDenormal(float v) { return v != 0.0f && std::fabs(v) < FLT_MIN; }

// One object opened, its sample inputs told they stream.
AudioObject* openStreaming(Host& host) { return openWithInputStatus(host, kStreamingStatus); }

struct SamplesRun {
  Context& c;
  Host& host;
  AudioObject* first;  // opened before the steps, for the first two
  int32_t inputs = 0, outputs = 0;
  OutputWatch sanity;  // the output while the inputs carry ordinary signals
};

// Watches the output of a run with ordinary input for the sanity checks.
AudioObject::TakeOutput watch(SamplesRun& r, const char* input) {
  r.sanity.doing = std::string("from ") + input;
  return r.sanity.take();
}

// A steady signal on every input.
constexpr auto sine = steadySine;

// False at the first write outside a block, with that check failed: the
// group stops there, before a memory checker may stop the process.
bool noStrayWrites(SamplesRun& r, const AudioObject& a, const char* when = "") {
  if (a.strayWriteCount() == 0) return true;
  r.c.check(false, kInsideItsBlock,
            refhost::describeStrayWrite(r.host, a.strayWrites().front()) + when +
                (a.strayWriteCount() > 1 ? ", and " + std::to_string(a.strayWriteCount() - 1) + " more" : std::string()));
  return false;
}

// Closes an object whose blocks wrote nothing outside them: false when its
// close did.
bool closeClean(SamplesRun& r, AudioObject& a) {
  a.close();
  return noStrayWrites(r, a, ", by close after that block");
}

// Block sizes from 1 to the buffer length.
bool blockSizes(SamplesRun& r) {
  AudioObject* a = r.first;
  std::vector<int32_t> sizes{1, 2, 3, 7, 16, 64, 100, 256, 1000, 1024, 4095, 4096, kBufferLength - 1, kBufferLength};
  for (int k = scaled(r.c, 2, 40); k > 0; --k)
    sizes.push_back(1 + static_cast<int32_t>((r.c.options.seed + 7919u * static_cast<uint64_t>(k)) % kBufferLength));
  for (int32_t size : sizes) {
    a->run(static_cast<uint64_t>(size) * 2, size, sine, watch(r, "a sine of amplitude 0.5"));
    if (!noStrayWrites(r, *a)) return false;
  }
  r.c.check(a->alive(), kBlockSizes, std::to_string(sizes.size()) + " sizes, " + std::to_string(r.inputs) +
                                         " sample inputs, " + std::to_string(r.outputs) + " sample outputs");
  return true;
}

// Full-scale input, then both sanity verdicts.
bool outputSanity(SamplesRun& r) {
  if (r.outputs == 0) {
    r.c.skip(kFiniteOutput, "the module has no sample output");
    r.c.skip(kSaneMagnitudes, "the module has no sample output");
    return true;
  }
  AudioObject* a = openStreaming(r.host);
  if (a == nullptr) return true;
  a->run(16384, 1024, [](int32_t, uint32_t clock, float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k) samples[k] = ((clock + static_cast<uint32_t>(k)) / 64) % 2 == 0 ? 1.0f : -1.0f;
  }, watch(r, "a full-scale square wave"));
  if (!noStrayWrites(r, *a) || !closeClean(r, *a)) return false;
  r.c.check(r.sanity.firstNonFinite.empty(), kFiniteOutput, r.sanity.firstNonFinite);
  if (r.sanity.peak > kAbsurdOutput)
    r.c.warn(kSaneMagnitudes, "output " + refhost::formatFloat(static_cast<float>(r.sanity.peak)) + " on " + r.sanity.peakAt);
  else
    r.c.check(true, kSaneMagnitudes, "peak " + refhost::formatFloat(static_cast<float>(r.sanity.peak)));
  return true;
}

// The output samples of one run, as bits, by audio-side pin.
using Outputs = std::map<int32_t, std::vector<uint32_t>>;

// A fresh object from the same clock, its guards from `seed`, fed the same
// sine in blocks of `sizes` (taken in turn); false after a stray write.
bool record(SamplesRun& r, uint64_t seed, uint64_t samples, const std::vector<int32_t>& sizes, Outputs& out) {
  constexpr uint32_t kStart = 48000;
  r.host.setSampleClock(kStart);
  r.host.setGuardSeed(seed);
  AudioObject* a = openStreaming(r.host);
  if (a == nullptr) return true;
  auto keep = [&out](int32_t pin, uint32_t, const float* s, int32_t n) {
    std::vector<uint32_t>& bits = out[pin];
    for (int32_t k = 0; k < n; ++k) bits.push_back(refhost::floatBits(s[k]));
  };
  for (std::size_t k = 0; samples > 0 && a->alive(); ++k) {
    const auto n = std::min<uint64_t>(samples, static_cast<uint64_t>(sizes[k % sizes.size()]));
    a->run(n, static_cast<int32_t>(n), sine, keep);
    samples -= n;
  }
  if (noStrayWrites(r, *a)) return closeClean(r, *a);
  a->close();
  return false;
}

// Where two runs first differ: "pin 1 "Out" at sample 17 (0.25 against
// 0.5)", or empty when they agree.
std::string firstDifference(const Host& host, const Outputs& a, const Outputs& b) {
  for (const auto& [pin, bits] : a) {
    const auto other = b.find(pin);
    if (other == b.end()) continue;
    const std::size_t n = std::min(bits.size(), other->second.size());
    for (std::size_t k = 0; k < n; ++k)
      if (bits[k] != other->second[k])
        return refhost::audioPinName(host, pin) + " at sample " + std::to_string(k) + " (" +
               refhost::formatFloat(refhost::bitsAsFloat(other->second[k])) + " against " +
               refhost::formatFloat(refhost::bitsAsFloat(bits[k])) + ")";
  }
  return "";
}

// The same blocks three times: twice with the same guard patterns (a
// module whose output differs there is not deterministic, and the check
// cannot tell), once with others.
bool readsInsideItsBlock(SamplesRun& r) {
  if (r.outputs == 0) {
    r.c.skip(kReadsInsideItsBlock, "the module has no sample output");
    return true;
  }
  const uint64_t seed = r.c.options.seed;
  std::vector<int32_t> sizes{1, 7, 64, 1024, kBufferLength};
  sizes.push_back(1 + static_cast<int32_t>((seed * 2654435761u) % kBufferLength));
  for (int32_t size : sizes) {
    const uint64_t samples = std::max<uint64_t>(static_cast<uint64_t>(size) * 3, 512);
    Outputs first, again, other;
    if (!record(r, seed, samples, {size}, first) || !record(r, seed, samples, {size}, again) ||
        !record(r, seed ^ 0x5A5A5A5A5A5A5A5Aull, samples, {size}, other))
      return false;
    const std::string unsteady = firstDifference(r.host, first, again);
    if (!unsteady.empty()) {
      r.c.skip(kReadsInsideItsBlock, "two runs alike differ, in blocks of " + std::to_string(size) + ", " + unsteady +
                                         ": the output does not follow from the input alone");
      return true;
    }
    const std::string moved = firstDifference(r.host, first, other);
    if (!moved.empty()) {
      // An output left unwritten also changes with the buffers' contents:
      // that is said below, rather than a read.
      if (r.host.blockChecks.unwrittenBlocks > 0) {
        r.c.skip(kReadsInsideItsBlock, "an output sample was not written");
        return true;
      }
      r.c.check(false, kReadsInsideItsBlock, "reads outside its block: in blocks of " + std::to_string(size) +
                                                 ", other contents outside the block change " + moved);
      return true;
    }
  }
  r.c.check(true, kReadsInsideItsBlock, std::to_string(sizes.size()) + " block sizes");
  return true;
}

// What every block of the steps before did to its outputs and inputs.
bool blockContents(SamplesRun& r) {
  const Host::BlockChecks& b = r.host.blockChecks;
  if (r.outputs == 0)
    r.c.skip(kWritesItsBlock, "the module has no sample output");
  else if (b.unwrittenBlocks > 0)
    r.c.check(false, kWritesItsBlock, blockFault(r.host, b.unwritten, b.unwrittenBlocks, "did not write samples "));
  else
    r.c.check(true, kWritesItsBlock);
  if (r.inputs == 0)
    r.c.skip(kLeavesInputs, "the module has no sample input");
  else if (b.inputWrittenBlocks > 0)
    r.c.check(false, kLeavesInputs, blockFault(r.host, b.inputWritten, b.inputWrittenBlocks, "wrote sample "));
  else
    r.c.check(true, kLeavesInputs);
  return true;
}

bool blockPartition(SamplesRun& r) {
  if (r.outputs == 0) {
    r.c.skip(kBlockPartition, "the module has no sample output");
    return true;
  }
  if (r.host.blockChecks.unwrittenBlocks > 0) {
    r.c.skip(kBlockPartition, "an output sample was not written");
    return true;
  }
  constexpr uint64_t kSamples = 2048;
  const uint64_t seed = r.c.options.seed;
  Outputs reference, again;
  if (!record(r, seed, kSamples, {1024}, reference) || !record(r, seed, kSamples, {1024}, again)) return false;
  // (An output that differs between two runs alike cannot tell partitions apart.)
  const std::string unsteady = firstDifference(r.host, reference, again);
  if (!unsteady.empty()) {
    r.c.skip(kBlockPartition, "two runs alike differ, in blocks of 1024, " + unsteady +
                                  ": the output does not follow from the input alone");
    return true;
  }
  std::vector<std::vector<int32_t>> partitions{{1}, {7}, {64}};
  uint64_t state = seed;
  for (int k = scaled(r.c, 1, 8); k > 0; --k) {
    std::vector<int32_t> sizes;
    for (int j = 0; j < 16; ++j) sizes.push_back(1 + static_cast<int32_t>(refhost::splitmix64(state) % 600));
    partitions.push_back(sizes);
  }
  for (const std::vector<int32_t>& sizes : partitions) {
    Outputs cut;
    if (!record(r, seed, kSamples, sizes, cut)) return false;
    const std::string differs = firstDifference(r.host, reference, cut);
    if (differs.empty()) continue;
    std::string named;
    for (std::size_t k = 0; k < sizes.size() && k < 4; ++k) named += (k ? ", " : "") + std::to_string(sizes[k]);
    if (sizes.size() > 4) named += ", ...";
    r.c.warn(kBlockPartition, "in blocks of " + named + " against blocks of 1024: " + differs);
    return true;
  }
  r.c.check(true, kBlockPartition, std::to_string(partitions.size()) + " partitions of " + std::to_string(kSamples) + " samples");
  return true;
}

bool hostileInput(SamplesRun& r) {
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
  return closeClean(r, *a);
}

// Signal, then silence: what the output does as it decays. A generator
// (no sample input) is heard once it has settled.
bool noDenormals(SamplesRun& r) {
  if (!r.c.runs(kNoDenormals)) return true;
  if (r.outputs == 0) {
    r.c.skip(kNoDenormals, "the module has no sample output");
    return true;
  }
  AudioObject* d = openStreaming(r.host);
  if (d == nullptr) return true;
  uint64_t denormal = 0, seen = 0;
  std::string first;
  auto count = [&](int32_t pin, uint32_t clock, const float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      if (!isDenormal(samples[k])) continue;
      if (denormal++ == 0)
        first = refhost::audioPinName(r.host, pin) + " first at clock " + std::to_string(clock + static_cast<uint32_t>(k));
    }
    seen += static_cast<uint64_t>(n);
  };
  d->run(8192, 512, sine);
  d->run(static_cast<uint64_t>(scaled(r.c, 64, 512)) * 1024, 1024,
         [](int32_t, uint32_t, float* samples, int32_t n) { setAll(samples, n, 0.0f); }, count);
  if (!noStrayWrites(r, *d) || !closeClean(r, *d)) return false;
  const std::string after = r.inputs > 0 ? " after silence" : " once settled";
  if (denormal == 0)
    r.c.check(true, kNoDenormals, std::to_string(seen) + " samples" + after);
  else
    r.c.warn(kNoDenormals, std::to_string(denormal) + " of " + std::to_string(seen) + " output samples" + after +
                               " were denormal (" + first + "); flush the state to zero below what is audible");
  return true;
}

// The clock 3 blocks before its wrap, events on both sides.
bool clockWrap(SamplesRun& r) {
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
  return closeClean(r, *w);
}

// Other pin counts: none, one fewer, a few more than described.
bool pinCounts(SamplesRun& r) {
  Host& host = r.host;
  const int32_t described = host.pinCount();
  std::string counts;
  for (int32_t n : {0, described - 1, described + 3}) {
    if (n < 0) continue;
    host.setPinCount(n);
    AudioObject* p = openStreaming(host);
    if (p == nullptr) continue;
    p->run(4096, 1024, sine);
    if (!noStrayWrites(r, *p) || !closeClean(r, *p)) return false;
    counts += (counts.empty() ? "" : ", ") + std::to_string(n);
  }
  host.setPinCount(described);
  r.c.check(true, kPinCounts, "counts " + counts + " (" + std::to_string(described) + " described on the audio side)");
  return true;
}

// The steps in the order they run, each reporting its check (a row
// without a function is reported by the step before it). A step that
// finds a write outside the block ends the group: its checks and those
// after it are reported skipped.
struct Step {
  const Check& check;
  bool (*run)(SamplesRun&);
};
const Step kSteps[] = {
    {kBlockSizes, blockSizes},         {kHostileInput, hostileInput},
    {kFiniteOutput, outputSanity},     {kSaneMagnitudes, nullptr},
    {kReadsInsideItsBlock, readsInsideItsBlock}, {kBlockPartition, blockPartition},
    {kNoDenormals, noDenormals},       {kClockWrap, clockWrap},
    {kPinCounts, pinCounts},           {kWritesItsBlock, blockContents},
    {kLeavesInputs, nullptr},
};

void run(Context& c) {
  Subject subject = loadWithHost(c, false);
  if (!subject) return;
  subject.host->blockChecks.on = true;
  SamplesRun rig{c, *subject.host, openStreaming(*subject.host), 0, 0, OutputWatch{*subject.host}};
  if (!c.check(rig.first != nullptr, kMakesAudioObjects)) return;
  for (int32_t j = 0; j < rig.host.boundPinCount(); ++j) {
    const refhost::PinInfo* pin = rig.host.audioPin(j);
    if (pin == nullptr || !pin->samplePin()) continue;
    (pin->direction == DR_IN ? rig.inputs : rig.outputs) += 1;
  }
  for (std::size_t k = 0; k < std::size(kSteps); ++k) {
    if (kSteps[k].run == nullptr || kSteps[k].run(rig)) continue;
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

}  // namespace qnval::samples_group
