// The validator's checks, each declared once: its name, what it checks and
// the strictness from which it runs. Groups report through a Context by the
// check itself, never by a name typed again, so the list a user sees
// (`--list`), the reports and the groups cannot disagree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qnval {

// pass and fail are verdicts; a warning does not fail the run; skipped is a
// check that did not run (below its strictness, or not measurable here);
// info is a fact found on the way. A group whose process died is a failure
// of the shared check "ran to the end", its detail saying how it died and
// its `how` which way.
enum class Verdict { Pass, Fail, Warning, Skipped, Info };
constexpr Verdict kVerdicts[] = {Verdict::Pass, Verdict::Fail, Verdict::Warning, Verdict::Skipped, Verdict::Info};
// The one name of each verdict, as JSON and the result files carry it:
// "pass", "fail", "warning", "skipped", "info".
const char* verdictName(Verdict verdict);
// The same as the text report's column: "PASS", "FAIL", "WARN", "SKIP", "info".
const char* verdictTag(Verdict verdict);
// The verdict of a name verdictName gives; false for any other text.
bool verdictFromName(const std::string& name, Verdict& verdict);

class CheckList;

struct Check {
  // Declared at namespace scope in the file of its group; adds itself to
  // `list`, whose order is the order --list shows.
  Check(CheckList& list, const char* name, const char* description, int fromStrictness = 1);
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  const char* name;
  const char* description;
  int fromStrictness;
};

class CheckList {
 public:
  void add(const Check& check) { m_checks.push_back(&check); }
  const std::vector<const Check*>& all() const { return m_checks; }

 private:
  std::vector<const Check*> m_checks;
};

// Checks any group may report: loading, making objects, the host requests
// a module sends, and the runner's own "ran to the end".
CheckList& sharedChecks();

// A part of what a check found, as the JSON report gives it: a text, or a
// number (true and false too).
struct Field {
  std::string name;
  std::string value;
  bool number = false;
};
using Finding = std::vector<Field>;

struct Result {
  Verdict verdict;
  std::string group;
  std::string check;
  std::string detail;  // the sentence a person reads, made of `found` where there is one
  // On a failed "ran to the end": "crashed", "exited", "timed out", "not
  // started" or "exception". Empty on every other result.
  std::string how = {};
  std::vector<Finding> found = {};  // one record a thing found, where a check finds several
};

// What a run without --strictness checks.
constexpr int kDefaultStrictness = 5;

struct Options {
  std::string file;  // the full path of the module file
  int strictness = kDefaultStrictness;  // 1 quick ... 10 exhaustive
  uint64_t seed = 0;
  int budgetPercent = 0;  // the cost group's budget: a block's share of its real time; 0: none
  double timeoutSeconds = 60.0;  // what a group may take (--timeout): the repeating groups keep within it
};

// Where a group's verdicts go as they are made (a child writes each one to
// its result file at once, so a crash loses nothing already found).
using Sink = std::function<void(const Result&)>;

class Context {
 public:
  Context(const Options& given, std::string group, Sink sink)
      : options(given), m_group(std::move(group)), m_sink(std::move(sink)) {}

  // Returns `ok`.
  bool check(bool ok, const Check& check, const std::string& detail = "", std::vector<Finding> found = {});
  // A finding that does not fail the run.
  void warn(const Check& check, const std::string& detail, std::vector<Finding> found = {});
  // "ran to the end" failed, the group ending early `how` (see Result).
  void endedEarly(const std::string& how, const std::string& detail);
  void skip(const Check& check, const std::string& why);
  void info(const Check& check, const std::string& detail);
  // False, with the check reported skipped, below its strictness.
  bool runs(const Check& check);
  bool failed() const { return m_failed; }

  const Options& options;

 private:
  void report(Verdict verdict, const Check& check, const std::string& detail, std::vector<Finding> found = {},
              std::string how = "");

  std::string m_group;
  Sink m_sink;
  bool m_failed = false;
};

struct Group {
  // Declared at namespace scope in the group's own file, after its checks;
  // adds itself to the groups a run knows. Groups run by `order`, lowest
  // first (the shipped groups leave room between their orders for a new one).
  Group(int order, const char* name, const char* summary, const CheckList& checks, void (*run)(Context&));
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  int order;
  const char* name;
  const char* summary;
  const CheckList& checks;  // its own; it may report shared checks too
  void (*run)(Context&);
};

// Every group, in the order they run.
const std::vector<const Group*>& groups();
const Group* findGroup(const std::string& name);
// The declaration of a check `group` may report; null if there is none.
const Check* findCheck(const Group& group, const std::string& name);

// The runner's verdict on a group that did not report its own end.
extern const Check kRanToTheEnd;
extern const Check kLeftNothingRunning;
extern const Check kBuffersGuarded;

}  // namespace qnval
