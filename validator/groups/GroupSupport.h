// What the groups share: loading the module under test, counts scaled with
// the strictness, and the shared checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Registry.h"
#include "refhost/Host.h"
#include "refhost/Library.h"

namespace qnval {

extern const Check kLibraryLoads;
extern const Check kMakesAudioObjects;
extern const Check kMakesGuiObjects;
extern const Check kCloseAnswers1;
extern const Check kHostRequests;

// Freed memory waits in AddressSanitizer's quarantine, so the process grows
// by design there; LeakSanitizer reports real leaks when the process ends.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The module file, with "library loads" failed if it does not load.
std::unique_ptr<refhost::Library> load(Context& c);

// What most groups open with: the module file loaded and a reference host
// for it, tracing as asked. The host is destroyed first (closing what is
// still alive), then the library.
struct Subject {
  std::unique_ptr<refhost::Library> library;
  std::unique_ptr<refhost::Host> host;
  explicit operator bool() const { return host != nullptr; }
};
// Empty when the file does not load ("library loads" failed).
Subject loadWithHost(Context& c, bool tracing = true);

// The status the groups send a sample input that carries a signal: what
// the modules here take a streaming input to mean (others ignore it).
constexpr int32_t kStreamingStatus = 2;
// A new audio object, opened, with every bound sample input sent `status`
// (delivered at once); null when makeModule refuses.
refhost::AudioObject* openWithInputStatus(refhost::Host& host, int32_t status);
// Sends every bound sample input of `a` that status, delivered at once.
void sendInputStatus(refhost::Host& host, refhost::AudioObject& a, int32_t status);

// A steady sine of amplitude 0.5 on every input, its phase from the clock:
// an AudioObject::FillInput.
void steadySine(int32_t pin, uint32_t clock, float* samples, int32_t n);

// What a run's sample outputs did, for the checks that watch them: the
// first sample that was not finite, the largest magnitude and the denormal
// samples, each told with where it was and `doing`, what the run was at
// ("from a sine of amplitude 0.5"). A sample the block checks mark
// unwritten (refhost::kUnwrittenBits) is theirs to report, not counted here.
struct OutputWatch {
  const refhost::Host& host;
  std::string doing = {};
  std::string firstNonFinite = {};
  double peak = 0.0;
  std::string peakAt = {};
  uint64_t denormals = 0;
  std::string firstDenormal = {};  // since it was last cleared
  // Feeds this watch; it must outlive the run.
  refhost::AudioObject::TakeOutput take();
};
// An output magnitude no signal of a module should reach (a warning).
constexpr double kAbsurdOutput = 1.0e6;

// `count` new audio objects, or none and "makeModule creates audio
// objects" failed.
std::vector<refhost::AudioObject*> makeAudio(Context& c, refhost::Host& host, int count);

// Scales a count with the strictness: 1 gives `quick`, 10 gives `exhaustive`.
int scaled(const Context& c, int quick, int exhaustive);

// A share of the group's time-out for work that repeats: a group stops
// repeating once it is spent, so that a slow but correct module never runs
// past the time-out on a loaded machine (its detail says how far it got).
class TimeBudget {
 public:
  TimeBudget(const Context& c, double share);
  // Looks at the clock every 64th time it is asked.
  bool spent();
  double seconds() const { return m_seconds; }

 private:
  double m_seconds;
  std::chrono::steady_clock::time_point m_end;
  unsigned m_asked = 0;
  bool m_spent = false;
};

// Every request the module sent this host that the format does not have:
// the "host requests within the format" check; and, where the host measures
// it, every return that broke the calling convention. Call it once a group
// is done with the host.
void checkHostRequests(Context& c, const refhost::Host& host);
// The calling-convention check alone: the library's exports, and the
// host's entries where there is a host.
void checkConvention(Context& c, const refhost::Library& library, const refhost::Host* host);

std::string hex32(uint32_t v);

// The first fault the block checks (Host::blockChecks) found, `what` before
// it ("did not write samples ", "wrote sample "): "did not write samples
// 3... of pin 1 "Out" in a block of 64 (clock 512), and in 9 more blocks".
std::string blockFault(const refhost::Host& host, const refhost::BlockFault& f, uint64_t blocks, const char* what);

// Adds `item` to a list a detail names ("1, 2, -1"), separated by commas.
void listAdd(std::string& list, const std::string& item);
// A described pin as a detail names it: its index, and its name where it
// has one, as a terminal may show it ("4 \"Gain\"").
std::string pinLabel(int32_t index, const QNPinProperties& p);

}  // namespace qnval
