/*
 * Turns the qnval command line into a run of validator groups and reports the verdicts as text or
 * JSON. Arguments are parsed first into one settings object, which then steers everything else. By
 * default the parent starts this same executable once per group, with the hidden `--child` and
 * `--result` options, and reads the verdicts back from a scratch file; `--in-process` collects
 * them directly in memory instead. Both ways give the same list of results, so counting, printing
 * and the exit status are shared.
 */
#include "Cli.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Checks.h"
#include "Platform.h"
#include "qnhost/TraceFormat.h"

namespace qnval {
namespace {

constexpr int kFailed = 1;
constexpr int kBadInput = 2;

const char kUsage[] =
    "usage: qnval [--strictness 1-10] [--seed N] [--json] [--in-process] [--timeout SECONDS]\n"
    "             [--group NAME]... FILE.qnm\n"
    "       qnval --list\n";

// A non-empty `childGroup` switches the process into child mode. An empty `only` means no filter,
// so all groups run.
struct Settings {
  Options options;
  bool json = false;
  bool inProcess = false;
  bool list = false;
  // Lets an explicit `--seed 0` be told apart from no seed, since 0 is also the default.
  bool seedGiven = false;
  // In seconds, and per group rather than for the whole run. It has no effect with `--in-process`.
  double timeout = 300.0;
  std::vector<std::string> only;
  std::string childGroup;
  std::string childResult;
};

// Accepts `text` when strtoll stops exactly at its end: "12x" stops at the x and is refused. The
// test for empty text is needed because "" would otherwise read as 0, a valid seed. `out` is left
// alone on failure.
bool parseNumber(const std::string& text, long long least, long long most, long long& out) {
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != '\0' || v < least || v > most) return false;
  out = v;
  return true;
}

// Empty on success, otherwise what was wrong.
std::string parse(const std::vector<std::string>& args, Settings& s) {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves `i` past it, so the loop does not meet it again as an
    // option or a file. Null when the option came last.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    long long n = 0;
    if (a == "--json") {
      s.json = true;
    } else if (a == "--in-process") {
      s.inProcess = true;
    } else if (a == "--list") {
      s.list = true;
    } else if (a == "--strictness") {
      const std::string* v = value();
      if (v == nullptr || !parseNumber(*v, 1, 10, n)) return "--strictness takes a number from 1 to 10";
      s.options.strictness = static_cast<int>(n);
    } else if (a == "--seed") {
      const std::string* v = value();
      // The bound is the signed maximum because the number is parsed as a long long before it
      // becomes unsigned.
      if (v == nullptr || !parseNumber(*v, 0, INT64_MAX, n)) return "--seed takes a whole number";
      s.options.seed = static_cast<uint64_t>(n);
      s.seedGiven = true;
    } else if (a == "--timeout") {
      const std::string* v = value();
      if (v == nullptr || !parseNumber(*v, 1, 86400, n)) return "--timeout takes a number of seconds";
      s.timeout = static_cast<double>(n);
    } else if (a == "--group") {
      const std::string* v = value();
      if (v == nullptr || findGroup(*v) == nullptr) return "--group takes one of the names --list shows";
      s.only.push_back(*v);
    } else if (a == "--child") {
      const std::string* v = value();
      if (v == nullptr || findGroup(*v) == nullptr) return "--child takes a group name";
      s.childGroup = *v;
    } else if (a == "--result") {
      const std::string* v = value();
      if (v == nullptr) return "--result takes a path";
      // Must stay after the known options, as it refuses whatever else begins with two dashes.
      s.childResult = *v;
    } else if (a.rfind("--", 0) == 0) {
      return "unknown option '" + a + "'";
    } else {
      files.push_back(a);
    }
  }
  // Listing needs no module, so this comes before the file count is checked.
  if (s.list) return "";
  if (files.size() != 1) return "expected one module file";
  s.options.file = files[0];
  return "";
}

void listChecks(std::ostream& out) {
  for (const Group& g : groups()) {
    out << g.name << ": " << g.summary << "\n";
    for (const char* check : g.checks) out << "  " << check << "\n";
  }
}

// Turns an exception into a failed check, so the verdicts already given are kept and the remaining
// groups still run.
void runGroup(const Group& group, Context& context) {
  try {
    group.run(context);
  } catch (const std::exception& e) {
    context.check(false, "ran to the end", std::string("exception: ") + e.what());
  }
}

int runChild(const Settings& s) {
  std::ofstream result(s.childResult, std::ios::binary | std::ios::trunc);
  Context context(s.options, s.childGroup, [&result](const Result& r) {
    result << encodeResult(r) << "\n";
    result.flush();
  });
  runGroup(*findGroup(s.childGroup), context);
  // Zero even when checks failed: those verdicts are in the result file. Any other code makes the
  // parent add a failed "ran to the end".
  return 0;
}

// What a dead child said: the line naming its failure (an assertion, a
// sanitizer's finding) if there is one, else its last lines.
std::string stderrSummary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) continue;
    // The first line with a marker wins at once, whatever follows it.
    for (const char* marker : {"Assertion failed", "runtime error", "ERROR: "})
      if (line.find(marker) != std::string::npos) return line;
    lines.push_back(line);
  }
  std::string text;
  // Keeps the last two non-empty lines: of a, b and c, `k` starts at 1 and the text is "b | c".
  // The size is compared before subtracting because it is unsigned and would wrap.
  for (std::size_t k = lines.size() > 2 ? lines.size() - 2 : 0; k < lines.size(); ++k)
    text += (text.empty() ? "" : " | ") + lines[k];
  return text;
}

std::vector<Result> runIsolated(const Group& group, const Settings& s) {
  // The process id keeps validators running at the same time out of each other's scratch files.
  const std::string stem = "qnval-" + std::to_string(processId()) + "-" + group.name;
  const std::string resultPath = scratchPath(stem + ".result");
  const std::string stderrPath = scratchPath(stem + ".stderr");
  // Empties the file beforehand, so that if the child never starts, no lines left by an earlier
  // process with the same id are read as its results.
  std::ofstream(resultPath, std::ios::trunc).close();
  // The child gets the parent's seed and strictness, so its checks match what the report states.
  // The time limit is not passed on, as the parent enforces it.
  const ChildStatus status = runSelf({"--child", group.name, "--result", resultPath, "--seed",
                                      std::to_string(s.options.seed), "--strictness",
                                      std::to_string(s.options.strictness), s.options.file},
                                     stderrPath, s.timeout);
  std::vector<Result> results;
  std::ifstream in(resultPath, std::ios::binary);
  std::string line;
  // Read however the child ended: verdicts written before a crash or timeout still count, and a
  // line that does not decode is passed over.
  while (std::getline(in, line)) {
    Result r;
    if (decodeResult(line, r)) results.push_back(r);
  }
  // Closed before the removal below, since Windows does not normally delete a file that is still
  // open.
  in.close();
  const bool clean = status.started && !status.timedOut && !status.signalled && status.code == 0;
  if (!clean) {
    std::string detail = status.timedOut ? "timed out after " + std::to_string(static_cast<int>(s.timeout)) + " s"
                                         : status.describe();
    const std::string tail = stderrSummary(stderrPath);
    if (!tail.empty()) detail += "; stderr: " + tail;
    results.push_back(Result{Verdict::Fail, group.name, "ran to the end", detail});
  }
  removeFile(resultPath);
  removeFile(stderrPath);
  return results;
}

// Here a crash in a group takes the whole validator down, unlike in `runIsolated`.
std::vector<Result> runInProcess(const Group& group, const Settings& s) {
  std::vector<Result> results;
  Context context(s.options, group.name, [&results](const Result& r) { results.push_back(r); });
  runGroup(group, context);
  return results;
}

void printText(std::ostream& out, const Result& r) {
  const char* verdict = r.verdict == Verdict::Pass ? "PASS" : r.verdict == Verdict::Fail ? "FAIL" : "info";
  out << verdict << "  " << r.group << ": " << r.check;
  if (!r.detail.empty()) out << " (" << r.detail << ")";
  out << "\n";
}

}  // namespace

int runQnval(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Settings s;
  const std::string problem = parse(args, s);
  if (!problem.empty()) {
    err << "qnval: " << problem << "\n" << kUsage;
    return kBadInput;
  }
  if (s.list) {
    listChecks(out);
    return 0;
  }
  // Ahead of the file test and the seed choice, because the parent has done both and passed the
  // seed along.
  if (!s.childGroup.empty()) return runChild(s);

  if (!std::ifstream(s.options.file, std::ios::binary)) {
    err << "qnval: cannot open '" << s.options.file << "': no such file\n";
    return kBadInput;
  }
  // A seed taken from the clock, below 1000000007. It appears in the report, so giving it back
  // with `--seed` repeats the run.
  if (!s.seedGiven)
    s.options.seed = static_cast<uint64_t>(
                         std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000007ull;

  std::vector<Result> all;
  int passed = 0, failed = 0, groupCount = 0;
  for (const Group& group : groups()) {
    // The names act as a filter over the registry, so groups run in registry order and one named
    // twice runs once.
    if (!s.only.empty() && std::find(s.only.begin(), s.only.end(), group.name) == s.only.end()) continue;
    ++groupCount;
    const std::vector<Result> results = s.inProcess ? runInProcess(group, s) : runIsolated(group, s);
    // A file that does not load as a module is bad input, not a failed check.
    for (const Result& r : results) {
      // Checked before this group's results are printed or counted. Text from earlier groups is
      // already out by then, but in JSON mode nothing has been written, so no half object is left
      // behind.
      if (r.check == "library loads" && r.verdict == Verdict::Fail) {
        err << "qnval: " << r.detail << "\n";
        return kBadInput;
      }
    }
    // Info results are shown but counted neither as passed nor as failed.
    for (const Result& r : results) {
      if (r.verdict == Verdict::Pass) ++passed;
      if (r.verdict == Verdict::Fail) ++failed;
      if (!s.json) printText(out, r);
      all.push_back(r);
    }
  }

  // JSON waits until the end because the totals come before the list of checks.
  if (s.json) {
    out << "{\"file\":" << qnhost::jsonString(s.options.file) << ",\"strictness\":" << s.options.strictness
        << ",\"seed\":" << s.options.seed << ",\"passed\":" << passed << ",\"failed\":" << failed
        << ",\"checks\":[";
    for (std::size_t k = 0; k < all.size(); ++k) {
      const Result& r = all[k];
      const char* verdict = r.verdict == Verdict::Pass ? "pass" : r.verdict == Verdict::Fail ? "fail" : "info";
      out << (k ? "," : "") << "{\"group\":" << qnhost::jsonString(r.group) << ",\"check\":"
          << qnhost::jsonString(r.check) << ",\"verdict\":\"" << verdict << "\",\"detail\":"
          << qnhost::jsonString(r.detail) << "}";
    }
    out << "]}\n";
  } else {
    out << "qnval: " << passed << " checks passed, " << failed << " failed, in " << groupCount
        << " groups (strictness " << s.options.strictness << ", seed " << s.options.seed << ")\n";
  }
  return failed == 0 ? 0 : kFailed;
}

}  // namespace qnval
