// The validator's checks, in groups. Each group runs on its own (in a child
// process unless asked otherwise) and reports a verdict per check.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qnval {

enum class Verdict { Pass, Fail, Info };

struct Result {
  Verdict verdict;
  std::string group;
  std::string check;
  std::string detail;
};

struct Options {
  std::string file;
  int strictness = 5;  // 1 quick ... 10 exhaustive
  uint64_t seed = 0;
};

// Where a group's verdicts go as they are made (a child writes each one to
// its result file at once, so a crash loses nothing already found).
using Sink = std::function<void(const Result&)>;

class Context {
 public:
  Context(const Options& given, std::string group, Sink sink)
      : options(given), m_group(std::move(group)), m_sink(std::move(sink)) {}

  // Returns `ok`.
  bool check(bool ok, const std::string& check, const std::string& detail = "");
  void info(const std::string& check, const std::string& detail);
  bool failed() const { return m_failed; }

  const Options& options;

 private:
  std::string m_group;
  Sink m_sink;
  bool m_failed = false;
};

struct Group {
  const char* name;
  const char* summary;
  std::vector<const char*> checks;
  void (*run)(Context&);
};

const std::vector<Group>& groups();
const Group* findGroup(const std::string& name);

// One result as a line of a child's result file, and back.
std::string encodeResult(const Result& r);
bool decodeResult(const std::string& line, Result& r);

}  // namespace qnval
