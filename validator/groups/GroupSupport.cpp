/*
 * Supplies the steps a group is built from: load the module, make a host, open and feed objects,
 * watch their outputs, and put findings into words. Helpers that take the Context record shared
 * checks themselves, so after load, loadWithHost or makeAudio a caller has just an empty result to
 * look for. The usual path runs from loadWithHost through the group's own driving to
 * checkHostRequests, which reads what the host gathered and passes on to checkConvention.
 */
#include "GroupSupport.h"

#include "refhost/Bits.h"
#include "refhost/Text.h"
#include "refhost/TraceFormat.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qnval {

// Shared checks in one file, so that their order is the order declared.
const Check kRanToTheEnd{sharedChecks(), "ran to the end",
                         "the group's process reported its own end: no crash, abort, exit, hang or "
                         "uncaught exception on the way"};
const Check kLeftNothingRunning{sharedChecks(), "left no process running",
                                "every process the module started in the group's process (and theirs) ended "
                                "with it; those still running are ended by qnval (not checked with --in-process)"};
const Check kBuffersGuarded{sharedChecks(), "sample buffers guarded",
                            "every sample buffer the group made lies between guard pages (a warning where the "
                            "system would map no more: writes past those buffers go unseen)"};
const Check kLibraryLoads{sharedChecks(), "library loads",
                          "the file loads as a library exporting getModuleProperties and makeModule"};
const Check kMakesAudioObjects{sharedChecks(), "makeModule creates audio objects",
                               "makeModule(0, 1, ...) answers a record"};
const Check kMakesGuiObjects{sharedChecks(), "makeModule creates GUI objects",
                             "makeModule(0, 2, ...) answers a record"};
const Check kCloseAnswers1{sharedChecks(), "close answers 1", "opcode 1 answers 1 and ends the object"};
const Check kHostRequests{sharedChecks(), "host requests within the format",
                          "every host opcode the module sends exists on its side, names a pin the "
                          "module described and passes a pointer where the opcode takes one"};

const Check kKeepsTheConvention{sharedChecks(), "entries keep the C calling convention",
                                "process, event_handler, the dispatchers and the two exports return with the "
                                "stack pointer and the registers "
                                "their caller keeps as they found them (measured on 32-bit Windows: EBX, "
                                "ESI, EDI, EBP, where stdcall and thiscall differ from cdecl; and on x86-64 "
                                "Linux: RBX, RBP, R12 to R15), the direction flag clear and MXCSR's "
                                "rounding, flush-to-zero and exception-mask bits as they were"};

// The check is recorded on success as well as on failure, with the loader's error as its detail.
// The caller must test the pointer before using it.
std::unique_ptr<refhost::Library> load(Context& c) {
  std::string error;
  std::unique_ptr<refhost::Library> library = refhost::Library::load(c.options.file, error);
  c.check(library != nullptr, kLibraryLoads, library ? "" : error);
  return library;
}

Subject loadWithHost(Context& c, bool tracing) {
  Subject s;
  s.library = load(c);
  // Leaving the host null is what makes the Subject test false, so callers need no separate look
  // at the library.
  if (!s.library) return s;
  s.host = std::make_unique<refhost::Host>(*s.library);
  s.host->setTracing(tracing);
  return s;
}

std::vector<refhost::AudioObject*> makeAudio(Context& c, refhost::Host& host, int count) {
  std::vector<refhost::AudioObject*> made;
  for (int k = 0; k < count; ++k) made.push_back(host.createAudio());
  // One refusal among several empties the whole answer, so a caller never meets a null entry or a
  // shorter list than it asked for. With a count of 0 the check passes and the list is empty too.
  const bool all = std::find(made.begin(), made.end(), nullptr) == made.end();
  if (!c.check(all, kMakesAudioObjects)) made.clear();
  return made;
}

void sendInputStatus(refhost::Host& host, refhost::AudioObject& a, int32_t status) {
  for (int32_t j = 0; j < host.boundPinCount(); ++j) {
    const refhost::PinInfo* pin = host.audioPin(j);
    if (pin == nullptr || !pin->samplePin() || pin->direction != DR_IN) continue;
    QNTimedEvent e{};
    e.time_stamp = host.sampleClock();
    e.event_type = EV_PIN_STATUS;
    e.data1 = status;
    // The pin is named by its index among the bound pins, the same index the loop hands to
    // audioPin.
    e.data3 = j;
    host.post(a, e);
  }
  // Advancing by 0 samples delivers the posted events without waiting for a block to be run.
  host.advance(0);
}

// The deadline counts from construction, so build the budget right before the work it limits. A
// time-out of 60 s with a share of 0.5 ends 30000 ms from now.
TimeBudget::TimeBudget(const Context& c, double share)
    : m_seconds(c.options.timeoutSeconds * share),
      m_end(std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<int64_t>(c.options.timeoutSeconds * share * 1000))) {}

bool TimeBudget::spent() {
  // The first call looks at the clock, then the 65th, so work may overrun the deadline by up to 63
  // askings. Once spent, the answer stays true and the clock is not read again. The counter may
  // wrap, as its range is a multiple of 64.
  if (!m_spent && m_asked++ % 64 == 0) m_spent = std::chrono::steady_clock::now() >= m_end;
  return m_spent;
}

refhost::AudioObject::TakeOutput OutputWatch::take() {
  return [this](int32_t pin, uint32_t clock, const float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      const float v = samples[k];
      const bool finite = std::isfinite(v), denormal = v != 0.0f && std::fabs(v) < FLT_MIN;
      // The quick way out for ordinary samples, before any text is built. Zero passes here too, as
      // it does not count as denormal. A NaN fails the finite test and goes on.
      if (finite && !denormal && std::fabs(v) <= peak) continue;
      // Once one denormal has been told, later ones are just counted. If the caller clears
      // firstDenormal, the next one is described again while the count runs on.
      if (denormal && !firstDenormal.empty()) {
        ++denormals;
        continue;
      }
      // Compared as bits, so that nothing but the exact marker pattern is passed over.
      if (refhost::floatBits(v) == refhost::kUnwrittenBits) continue;
      // (Made only for a sample that may be told.)
      const std::string where = refhost::audioPinName(host, pin) + " at sample " + std::to_string(k) +
                                " of a block of " + std::to_string(n) + " (clock " +
                                std::to_string(clock + static_cast<uint32_t>(k)) + ") " + doing;
      if (!finite) {
        // Only the first non-finite sample is kept, and none gets as far as the peak, which
        // therefore stays a finite number.
        if (firstNonFinite.empty()) firstNonFinite = (std::isnan(v) ? "NaN on " : "infinity on ") + where;
        continue;
      }
      if (denormal) {
        ++denormals;
        firstDenormal = where;
      }
      // A first denormal arrives here as well: with the peak still 0, a sample of 1e-40 becomes
      // the peak until a larger one replaces it.
      if (std::fabs(v) > peak) {
        peak = std::fabs(v);
        peakAt = where;
      }
    }
  };
}

// The phase depends on the clock alone, so blocks join without a jump: 64 samples from clock 512
// end at 575, and the next block goes on at 576. At 0.0625 radians a sample, a period is about
// 100.5 samples.
void steadySine(int32_t, uint32_t clock, float* samples, int32_t n) {
  // Every input of a block gets the same samples: made once a block, not
  // once an input (a module with hundreds of inputs spent most of its run
  // in sin). Per thread, as the blocks are.
  thread_local uint32_t madeAt = 0;
  thread_local std::vector<float> made;
  // The size is part of the test because a longer block at the same clock needs more samples than
  // were made; a shorter one uses the front of what is there. The test for empty matters at clock
  // 0, which equals the starting value of madeAt.
  if (made.empty() || madeAt != clock || made.size() < static_cast<std::size_t>(n)) {
    made.resize(static_cast<std::size_t>(std::max<int32_t>(n, 0)));
    for (int32_t k = 0; k < n; ++k)
      made[static_cast<std::size_t>(k)] =
          0.5f * static_cast<float>(std::sin(0.0625 * static_cast<double>(clock + static_cast<uint32_t>(k))));
    madeAt = clock;
  }
  // A negative n would turn into a huge size in the cast, so nothing is copied for it.
  if (n > 0) std::memcpy(samples, made.data(), static_cast<std::size_t>(n) * sizeof(float));
}

// The object is opened before the status is sent, so that the status reaches an open object. A
// refusal is passed on as null without recording a check; that is left to the caller.
refhost::AudioObject* openWithInputStatus(refhost::Host& host, int32_t status) {
  refhost::AudioObject* a = host.createAudio();
  if (a == nullptr) return nullptr;
  a->open();
  sendInputStatus(host, *a, status);
  return a;
}

int scaled(const Context& c, int quick, int exhaustive) {
  // Squaring keeps the middle settings cheap: strictness 4 gives t = 1/3, so a ninth of the way,
  // and a range of 20 to 20000 yields about 2240.
  const double t = (c.options.strictness - 1) / 9.0;
  return static_cast<int>(quick + (exhaustive - quick) * t * t);
}

void checkHostRequests(Context& c, const refhost::Host& host) {
  const refhost::Host::Violations& v = host.violations();
  std::string detail;
  for (const std::string& text : v.first) detail += (detail.empty() ? "" : "; ") + text;
  // The host may keep fewer texts than it counted. With 5 texts and a count of 12, the detail
  // lists the 5 and ends with "(12 in all)".
  if (v.count > static_cast<int>(v.first.size()))
    detail += " (" + std::to_string(v.count) + " in all)";
  c.check(v.count == 0, kHostRequests, detail);
  checkConvention(c, host.library(), &host);
}

void checkConvention(Context& c, const refhost::Library& library, const refhost::Host* host) {
  // Where the host cannot measure this, no result is recorded, so no pass is claimed.
  if (!refhost::Host::kChecksConvention) return;
  const std::vector<std::string>& exports = library.conventionBreaks();
  std::string detail;
  for (const std::string& text : exports) detail += (detail.empty() ? "" : "; ") + text;
  int count = static_cast<int>(exports.size());
  if (host != nullptr) {
    const refhost::Host::Violations& breaks = host->conventionBreaks();
    for (const std::string& text : breaks.first) detail += (detail.empty() ? "" : "; ") + text;
    // The total includes the exports' breaks, since their texts already stand in the detail. Two
    // from the exports and 9 from the host with 3 kept gives five texts and "(11 in all)". Adding
    // to count must wait until after this line, or the host's breaks would be counted twice.
    if (breaks.count > static_cast<int>(breaks.first.size()))
      detail += " (" + std::to_string(breaks.count + count) + " in all)";
    count += breaks.count;
  }
  c.check(count == 0, kKeepsTheConvention, detail);
}

void listAdd(std::string& list, const std::string& item) { list += (list.empty() ? "" : ", ") + item; }

std::string pinLabel(int32_t index, const QNPinProperties& p) {
  return std::to_string(index) + (p.name != nullptr ? " \"" + refhost::printableText(p.name) + "\"" : std::string());
}

std::string blockFault(const refhost::Host& host, const refhost::BlockFault& f, uint64_t blocks, const char* what) {
  // The first letter of `what` picks the wording: "did not write samples " gets "... of", anything
  // not starting with d gets " of". Keep that in mind when adding a phrase. The block count
  // includes the one described, so 10 reads "9 more blocks".
  return std::string(what) + std::to_string(f.at) + (what[0] == 'd' ? "... of " : " of ") +
         refhost::audioPinName(host, f.pin) + " in a block of " + std::to_string(f.block) + " (clock " +
         std::to_string(f.clock) + ")" + (blocks > 1 ? ", and in " + std::to_string(blocks - 1) + " more blocks" : "");
}

std::string hex32(uint32_t v) {
  // Room for "0x", eight digits and the closing null, 11 bytes in all; the return copies them into
  // a string.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", v);
  return buffer;
}

}  // namespace qnval
