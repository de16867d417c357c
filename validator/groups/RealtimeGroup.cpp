// What the module calls while it runs on the audio side: the heap, locks
// and waits, sleeps, file and console I/O, new threads, each named with the
// entry it ran in and the place in the module it came from.
#include <algorithm>
#include <cmath>

#include "GroupSupport.h"
#include "refhost/Realtime.h"

namespace qnval::realtime_group {
namespace {

using refhost::AudioObject;
using refhost::Host;
namespace realtime = refhost::realtime;

CheckList checks;

// From this strictness on a finding fails the check; below it, it warns.
constexpr int kFailsFrom = 5;

const Check kRealtimeSafe{checks, "nothing unbounded on the audio side",
                          "process and event_handler call no allocator, lock, wait, sleep, file or console I/O "
                          "and start no thread, each finding named with its entry and its place in the module "
                          "(a warning below strictness 5)"};

// Drives the audio side as the samples group does, with events both ways.
void drive(Host& host, Context& c) {
  AudioObject* a = openWithInputStatus(host, kStreamingStatus);
  if (a == nullptr) return;
  auto sine = [](int32_t, uint32_t clock, float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k)
      samples[k] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(clock + static_cast<uint32_t>(k))));
  };
  for (int32_t size : {1, 64, 256, 1024, refhost::kBufferLength}) {
    for (uint32_t delay : {0u, 17u, 900u}) {
      QNTimedEvent e{};
      e.time_stamp = host.sampleClock() + delay;
      e.event_type = EV_TYPE2;
      e.data1 = static_cast<int32_t>(delay);
      host.post(*a, e);
    }
    a->run(static_cast<uint64_t>(size) * static_cast<uint64_t>(scaled(c, 4, 40)), size, sine);
  }
  // A stop and a new start on every input: the status path too.
  for (int32_t status : {0, kStreamingStatus}) {
    sendInputStatus(host, *a, status);
    a->run(48000, 1024, sine);
  }
  // Blocks after each change of rate: a module that notices one inside
  // process (and resizes its lines there) is seen doing so.
  for (float rate : {48000.0f, 96000.0f, 8000.0f, 192000.0f, 44123.45f, QN_DEFAULT_SAMPLE_RATE}) {
    a->dispatch(MOD_SAMPLE_RATE, 0, 0, nullptr, rate);
    a->run(4096, 1024, sine);
  }
  a->close();
}

void run(Context& c) {
  if (!realtime::available()) {
    c.skip(kRealtimeSafe, "this build does not watch the module's calls (the sanitizer builds bring their own)");
    return;
  }
  Subject subject = loadWithHost(c, false);
  if (!subject) return;
  Host& host = *subject.host;
  if (!realtime::watchModule(subject.library->symbol("makeModule"))) {
    c.skip(kRealtimeSafe, "the module's code could not be found in memory");
    return;
  }
  realtime::clear();
  drive(host, c);
  std::vector<realtime::Finding> found = realtime::findings();
  std::sort(found.begin(), found.end(), [](const realtime::Finding& a, const realtime::Finding& b) {
    return a.count > b.count;
  });
  // The most frequent first, as many as a line can carry; the rest counted.
  std::string detail;
  std::size_t untold = 0;
  std::vector<Finding> fields;
  for (const realtime::Finding& f : found) {
    if (detail.size() > 1200) {
      ++untold;
      continue;
    }
    detail += (detail.empty() ? "" : "; ") + realtime::describe(f);
    const realtime::Place place = realtime::placeOf(f.callers, f.tailCall);
    Finding one{{"function", f.function},
                {"entry", realtime::entryName(f.entry)},
                {"count", std::to_string(f.count), true},
                {"tail_call", f.tailCall ? "true" : "false", true}};
    if (!place.module.empty()) one.push_back({"module", place.module});
    one.push_back({"offset", std::to_string(place.offset), true});
    if (!place.file.empty()) {
      one.push_back({"file", place.file});
      one.push_back({"line", std::to_string(place.line), true});
    }
    if (!place.via.empty()) one.push_back({"via", place.via});
    fields.push_back(std::move(one));
  }
  if (untold > 0) detail += "; and " + std::to_string(untold) + (untold == 1 ? " more place" : " more places");
  if (realtime::dropped() > 0) detail += "; and " + std::to_string(realtime::dropped()) + " more calls";
  if (found.empty())
    c.check(true, kRealtimeSafe);
  else if (c.options.strictness >= kFailsFrom)
    c.check(false, kRealtimeSafe, detail, std::move(fields));
  else
    c.warn(kRealtimeSafe, detail + " (fails from strictness " + std::to_string(kFailsFrom) + ")", std::move(fields));
  checkHostRequests(c, host);
}

const Group kGroup{55, "realtime", "what the module calls on the audio side", checks, run};

}  // namespace
}  // namespace qnval::realtime_group
