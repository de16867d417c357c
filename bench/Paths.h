// The paths a host calls, each up to three ways: through a loaded module
// library (its record entries, dispatcher, accessor and virtual hooks), as a
// baseline doing the same work as direct C++ calls with the same host
// callback, and through the floor, a minimal library of the same format
// doing only what the format requires (bench/floor).
// Shared by the Google Benchmark binary, the instruction counter and the
// allocation test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "refhost/Host.h"
#include "refhost/Requests.h"

namespace qnbench {

// Recording answers as Minimal does and also keeps every request, so tests
// can check that a baseline asks the host what the module asks.
enum class Callback { Minimal, Reference, Recording };

// A minimal host callback: answers GUI value reads from a slot table and the
// pin count with setPinCountAnswer's number, nothing else, so a module's own
// cost shows.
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

enum class Side { Module, Baseline, Floor };

struct PathInfo {
  const char* name;
  const char* title;  // its row in docs/benchmarks.md
  const char* file;   // the module library it exercises
  const char* floor;  // the floor library with the same behaviour, or null
  bool process;       // the audio process path
  // Makes the path on library `file` in `dir` (the module's or the floor's),
  // or its baseline.
  std::unique_ptr<Path> (*make)(const std::string& dir, const char* file, bool baseline, Callback callback);
};

const std::vector<PathInfo>& paths();

// One side of a path, with either callback. Loads the library from
// `directory`. Null if the library does not load or the path has no floor.
std::unique_ptr<Path> makePath(const std::string& name, Side side, Callback callback, const std::string& directory);

// One request sent straight to the callback, as a module sends it, from an
// object of a module with pins on the request's side (Smoother's audio
// side, Module's GUI side): against the minimal callback, what the
// reference host's answer costs shows. Its path name is "request/" and the
// request's name (makePath takes it too).
std::unique_ptr<Path> makeRequestPath(const refhost::Request& request, Callback callback, const std::string& directory);

// What the minimal callback answers to HOST_PIN_COUNT (0 unless set).
void setPinCountAnswer(int32_t count);

}  // namespace qnbench
