// The paths a host calls, each twice: through a loaded module library (its
// record entries, dispatcher, accessor and virtual hooks) and as a baseline
// doing the same work as direct C++ calls with the same host callback.
// Shared by the Google Benchmark binary, the instruction counter and the
// allocation test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qnhost/Host.h"

namespace qnbench {

// Recording answers as Minimal does and also keeps every request, so tests
// can check that a baseline asks the host what the module asks.
enum class Callback { Minimal, Reference, Recording };

// A minimal host callback: answers GUI value reads from a slot table and
// nothing else, so a module's own cost shows.
intptr_t QN_CDECL minimalCallback(void* record, int32_t opcode, int32_t index, int32_t value,
                                  void* ptr, float opt);

// A request the Recording callback saw: its arguments but the record, and
// for a value read the answer.
struct Request {
  int32_t opcode;
  int32_t index;
  int32_t value;
  uint32_t optBits;
  uint32_t answer;
  bool operator==(const Request& o) const {
    return opcode == o.opcode && index == o.index && value == o.value && optBits == o.optBits &&
           answer == o.answer;
  }
};

// What the Recording callback saw since the last clear.
std::vector<Request>& recordedRequests();

// One path, ready to run many times in a row.
class Path {
 public:
  virtual ~Path() = default;
  virtual void run() = 0;
  // The samples the last run wrote, for a path that writes samples.
  virtual std::vector<float> produced() const { return {}; }
};

struct PathInfo {
  const char* name;
  const char* file;  // the module library it exercises
  bool process;      // the audio process path (its target is looser)
  // Makes the path on `file` in `dir`.
  std::unique_ptr<Path> (*make)(const std::string& dir, const char* file, bool baseline, Callback callback);
};

const std::vector<PathInfo>& paths();

// The module side or the baseline of a path, with either callback. Loads
// the library from `directory`. Null if the library does not load.
std::unique_ptr<Path> makePath(const std::string& name, bool baseline, Callback callback,
                               const std::string& directory);

}  // namespace qnbench
