// What a block costs: the process function timed block after block at the
// common block sizes, on a signal, on silence and on denormal input. Times
// are facts of this machine (info); the verdicts compare the module with
// itself (silence against signal, denormals against normal numbers) or with
// the budget the user gave, never with a time fixed here.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "GroupSupport.h"
#include "refhost/Numbers.h"
#include "refhost/Text.h"

namespace qnval::cost_group {
namespace {

using refhost::AudioObject;
using refhost::Host;

CheckList checks;

const Check kBlockCost{checks, "cost per block",
                       "median, 99th percentile and longest process call at blocks of 32, 64, 256 and 1024 "
                       "samples of a signal at 48 kHz, per sample and as a share of the block's real time (info)"};
const Check kWithinBudget{checks, "within the CPU budget",
                          "no block size's 99th percentile takes more than --budget percent of the block's "
                          "real time (skipped without --budget)"};
const Check kIdleOnSilence{checks, "idle on silence",
                           "on static silent input a module that costs more than a quarter of its signal cost, "
                           "and more than 0.1 % of the real time, asks for idle (a warning)"};
const Check kDenormalSlowdown{checks, "no denormal slowdown",
                              "denormal input costs at most three times what normal numbers of the same shape "
                              "cost (a warning: flush to zero, or set the processor's flush-to-zero mode)"};

constexpr double kRate = 48000.0;
constexpr int32_t kSizes[] = {32, 64, 256, 1024};

struct Timing {
  double median = 0, p99 = 0, longest = 0;  // seconds a call
};

Timing summarise(std::vector<double> seconds) {
  Timing t;
  if (seconds.empty()) return t;
  std::sort(seconds.begin(), seconds.end());
  const auto at = [&](double q) { return seconds[std::min(seconds.size() - 1, static_cast<std::size_t>(q * static_cast<double>(seconds.size())))]; };
  t.median = at(0.5);
  t.p99 = at(0.99);
  t.longest = seconds.back();
  return t;
}

// "850 ns" or "1.24 us" or "3.10 ms".
// (Numbers through fixedDecimal: whatever the C locale the module set.)
std::string duration(double seconds) {
  using refhost::fixedDecimal;
  if (seconds < 1e-7) return fixedDecimal(seconds * 1e9, 1) + " ns";
  if (seconds < 1e-6) return fixedDecimal(seconds * 1e9, 0) + " ns";
  if (seconds < 1e-3) return fixedDecimal(seconds * 1e6, 2) + " us";
  return fixedDecimal(seconds * 1e3, 2) + " ms";
}

std::string share(double seconds, int32_t n) { return refhost::fixedDecimal(100.0 * seconds / (n / kRate), 2) + " %"; }

// The input a phase feeds: sample k of the run.
using Signal = float (*)(uint64_t k);
// 440 Hz at 48 kHz repeats every 1200 samples (11 periods): one table, made
// once, rather than a sin for every sample of some 20 million (most of the
// group's own time, and more under Wine's C runtime).
constexpr std::size_t kSinePeriod = 1200;
float sineInput(uint64_t k) {
  static const std::vector<float> table = [] {
    std::vector<float> t(kSinePeriod);
    for (std::size_t j = 0; j < kSinePeriod; ++j)
      t[j] = 0.5f * static_cast<float>(std::sin(2.0 * refhost::kPi * 440.0 * static_cast<double>(j) / kRate));
    return t;
  }();
  return table[static_cast<std::size_t>(k % kSinePeriod)];
}
float silence(uint64_t) { return 0.0f; }
// The same sine scaled into the denormal range, and into normal small numbers.
float denormalInput(uint64_t k) { return sineInput(k) * 1e-38f; }
float smallInput(uint64_t k) { return sineInput(k) * 1e-3f; }

struct Phase {
  std::vector<double> seconds;  // each timed process call
  uint64_t idles = 0;           // HOST_IDLE requests during the timed calls
};

// Each of the group's phases (the block sizes, silence, denormal and small
// numbers) stops timing once its share of half the time-out is spent, so
// that a slow module is timed over fewer blocks rather than timed out.
constexpr int kPhases = static_cast<int>(std::size(kSizes)) + 3;
constexpr int kLeastTimed = 8;

// `blocks` timed process calls of `n` samples each, after `settle` untimed
// ones (fewer once `budget` is spent); the inputs are written straight into
// their buffers, the clock and the events move as the audio model moves them.
Phase measure(Host& host, int32_t status, int32_t n, int settle, int blocks, Signal signal, TimeBudget budget) {
  Phase phase;
  AudioObject* a = openWithInputStatus(host, status);
  if (a == nullptr) return phase;
  a->dispatch(MOD_SAMPLE_RATE, 0, 0, nullptr, static_cast<float>(kRate));
  a->dispatch(MOD_BLOCK_SIZE, 0, n);
  bool timing = false;
  host.interceptor = [&](refhost::Object*, const refhost::Call& call, intptr_t&) {
    if (timing && call.opcode == HOST_IDLE) ++phase.idles;
    return false;
  };
  uint64_t k = 0;
  for (int b = 0; b < settle + blocks && a->alive() && !(b >= settle + kLeastTimed && budget.spent()); ++b) {
    for (int32_t j = 0; j < host.boundPinCount(); ++j) {
      const refhost::PinInfo* pin = host.audioPin(j);
      if (pin == nullptr || !pin->samplePin() || pin->direction != DR_IN) continue;
      float* in = a->samples(j);
      for (int32_t s = 0; s < n; ++s) in[s] = signal(k + static_cast<uint64_t>(s));
    }
    a->bufferStart = host.sampleClock();
    timing = b >= settle;
    const auto start = std::chrono::steady_clock::now();
    a->process();
    const auto end = std::chrono::steady_clock::now();
    if (timing) phase.seconds.push_back(std::chrono::duration<double>(end - start).count());
    timing = false;
    host.advance(static_cast<uint32_t>(n));
    k += static_cast<uint64_t>(n);
  }
  host.interceptor = nullptr;
  if (a->alive()) a->close();
  host.collect();
  return phase;
}

void run(Context& c) {
  Subject subject = loadWithHost(c, false);
  if (!subject) return;
  Host& host = *subject.host;
  const int blocks = scaled(c, 200, 5000);
  const auto budget = [&c] { return TimeBudget(c, 0.5 / kPhases); };
  // "(timed over 40 blocks of 5000: the rest past the time budget)"
  const auto fewer = [blocks](const Phase& p) {
    return static_cast<int>(p.seconds.size()) >= blocks
               ? std::string()
               : " (timed over " + std::to_string(p.seconds.size()) + " blocks of " + std::to_string(blocks) +
                     ": the rest past the time budget)";
  };
  // Settled for a second of samples before silence is timed.
  const auto settleFor = [](int32_t n) { return static_cast<int>(kRate) / n + 1; };

  double worst = 0.0;
  std::string worstAt;
  double signalCost = 0.0;  // seconds a sample at blocks of 1024
  for (int32_t n : kSizes) {
    const Phase phase = measure(host, kStreamingStatus, n, 16, blocks, sineInput, budget());
    const Timing t = summarise(phase.seconds);
    c.info(kBlockCost, "block " + std::string(n < 100 ? "  " : n < 1000 ? " " : "") + std::to_string(n) + ": median " +
                           duration(t.median) + " (" + duration(t.median / n) + "/sample, " + share(t.median, n) +
                           "), p99 " + duration(t.p99) + " (" + share(t.p99, n) + "), max " + duration(t.longest) +
                           " (" + share(t.longest, n) + ")" + fewer(phase));
    const double p99Share = 100.0 * t.p99 / (n / kRate);
    if (p99Share > worst) worst = p99Share, worstAt = "block " + std::to_string(n) + ": p99 " + share(t.p99, n);
    if (n == 1024) signalCost = t.median / n;
  }
  if (c.options.budgetPercent <= 0)
    c.skip(kWithinBudget, "no --budget given");
  else
    c.check(worst <= c.options.budgetPercent, kWithinBudget,
            worstAt + " of the block's real time, budget " + std::to_string(c.options.budgetPercent) + " %");

  // Silence on inputs that say they are static (status 0), once settled.
  const Phase quiet = measure(host, 0, 1024, settleFor(1024), blocks, silence, budget());
  const double quietCost = summarise(quiet.seconds).median / 1024;
  const double ratio = signalCost > 0.0 ? quietCost / signalCost : 0.0;
  const std::string text = "silence costs " + refhost::fixedDecimal(100.0 * ratio, 0) + " % of a signal (" +
                           duration(quietCost) + " a sample), " +
                           (quiet.idles > 0 ? "asks for idle in " + std::to_string(quiet.idles) + " of " +
                                                  std::to_string(quiet.seconds.size()) + " blocks"
                                            : std::string("never asks for idle"));
  // (Below a thousandth of the real time there is nothing worth skipping.)
  const bool cheap = quietCost * kRate < 0.001;
  if (quiet.idles == 0 && ratio > 0.25 && !cheap)
    c.warn(kIdleOnSilence, text + ": a module with nothing to do asks for idle and skips the work");
  else
    c.check(true, kIdleOnSilence, text + (quiet.idles == 0 && cheap ? ", under 0.1 % of the real time" : ""));

  // Denormal input against normal numbers of the same shape.
  const double slow = summarise(measure(host, kStreamingStatus, 1024, 16, blocks, denormalInput, budget()).seconds).median;
  const double fast = summarise(measure(host, kStreamingStatus, 1024, 16, blocks, smallInput, budget()).seconds).median;
  const double slowdown = fast > 0.0 ? slow / fast : 1.0;
  const std::string slower = "denormal input " + refhost::fixedDecimal(slowdown, 1) +
                             " times the cost of normal numbers (" + duration(slow) + " against " + duration(fast) +
                             " a block)";
  if (slowdown > 3.0) c.warn(kDenormalSlowdown, slower);
  else c.check(true, kDenormalSlowdown, slower);
  checkHostRequests(c, host);
}

const Group kGroup{75, "cost", "what a block costs, on a signal, on silence and on denormals", checks, run};

}  // namespace
}  // namespace qnval::cost_group
