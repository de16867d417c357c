/*
 * Turns a qnval command line into an exit status. runQnval wraps the caller's streams and hands
 * over to runOn, which parses the arguments into one Settings and then prints a text, runs a
 * single group as a child, or validates the files one after another. For a file, validate runs the
 * chosen groups through runInProcess or runIsolated and gathers their results in a FileReport.
 * Verdicts are printed as they are taken in text mode, while the JSON and JUnit forms are made
 * from the gathered reports at the end. The highest status of the files is returned, unless a
 * report cannot be written, which counts as bad input.
 */
#include "RunQnval.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "Registry.h"
#include "Report.h"
#include "Runner.h"
#include "groups/GroupSupport.h"
#include "refhost/DynamicLibrary.h"
#include "refhost/ExitStatus.h"
#include "refhost/Files.h"
#include "refhost/OptionTable.h"
#include "refhost/Text.h"

namespace qnval {
namespace {

constexpr int kDefaultTimeout = 60;  // seconds

// What the command line asked for. The option callbacks fill it during parse; after that runOn
// still changes two fields, inProcess when it may not isolate and seed when none was given.
struct Settings {
  int strictness = kDefaultStrictness;
  uint64_t seed = 0;
  // Tells "--seed 0" from no seed at all, since 0 is a seed the user may ask for.
  bool seedGiven = false;
  bool json = false;
  bool markdown = false;
  bool inProcess = false;
  bool list = false;
  bool help = false;
  bool version = false;
  double timeout = kDefaultTimeout;
  // 0 stands for no budget given. The option accepts 1 and up, so it cannot be confused with a
  // value from the user.
  int budget = 0;
  std::string junit;
  // Empty runs every group. The names were checked with findGroup when they were parsed.
  std::vector<std::string> only;
  std::vector<std::string> files;
  // Not empty makes this process the child for that one group. Its results go to the file named by
  // childResult.
  std::string childGroup;
  std::string childResult;
};

// A whole number argument from `least` to `most` into `out`, or `problem`.
template <class T>
std::string number(const std::string* v, uint64_t least, uint64_t most, T& out, const std::string& problem) {
  // `out` is written only once the text has parsed within the range, so a refused argument leaves
  // the default in place. The caller keeps the range inside what T can hold, as the cast does not
  // check.
  uint64_t n = 0;
  if (v == nullptr || !refhost::parseWholeNumber(*v, least, most, n)) return problem;
  out = static_cast<T>(n);
  return std::string();
}

// The options, the usage and the help made from them (a default is written
// into its help by help()). --child and --result are the parent's to give
// a group's child.
using refhost::Option;
// Each callback stores its value and returns an empty string, or returns the text of the problem.
// In the flags, the comma expression sets the field first and then yields the empty string.
const Option<Settings> kOptions[] = {
    {{"--strictness", "1-10", "1 quick to 10 exhaustive (default @STRICTNESS@)", true, false},
     [](Settings& s, const std::string* v) {
       return number(v, 1, 10, s.strictness, "--strictness takes a number from 1 to 10");
     }},
    {{"--seed", "N", "replay a run (default: a new seed, printed)", true, false},
     [](Settings& s, const std::string* v) {
       s.seedGiven = true;
       return number(v, 0, UINT64_MAX, s.seed, "--seed takes a whole number from 0 to " + std::to_string(UINT64_MAX));
     }},
    {{"--group", "NAME", "run only these groups (see --list)", true, true},
     [](Settings& s, const std::string* v) -> std::string {
       // Looked up here so that a misspelt name is refused before anything runs, instead of
       // quietly matching no group in validate.
       if (v == nullptr || findGroup(*v) == nullptr) return "--group takes one of the names --list shows";
       s.only.push_back(*v);
       return "";
     }},
    {{"--timeout", "SECONDS", "seconds a group may take (default @TIMEOUT@)", true, false},
     [](Settings& s, const std::string* v) {
       // At most a day, 24 * 60 * 60 = 86400. The value is whole although the field is a double,
       // so the casts to int in childArguments and in the timeout messages lose nothing.
       return number(v, 1, 86400, s.timeout, "--timeout takes a number of seconds");
     }},
    {{"--budget", "PERCENT",
      "the cost group fails a block size whose 99th percentile takes more than PERCENT % of the block's real time",
      true, false},
     [](Settings& s, const std::string* v) {
       return number(v, 1, 100000, s.budget, "--budget takes a whole percentage from 1 to 100000");
     }},
    {{"--json", nullptr, "one JSON report on standard output", true, false},
     [](Settings& s, const std::string*) -> std::string { return s.json = true, ""; }},
    {{"--junit", "FILE.xml", "a JUnit XML report as well", true, false},
     [](Settings& s, const std::string* v) -> std::string {
       if (v == nullptr || v->empty()) return "--junit takes a file name";
       s.junit = *v;
       return "";
     }},
    {{"--in-process", nullptr, "every group in this process, not a child each (for a debugger)", true, false},
     [](Settings& s, const std::string*) -> std::string { return s.inProcess = true, ""; }},
    {{"--list", nullptr, "the groups and their checks (--json, --markdown: as JSON, as the guide's tables)", false, false},
     [](Settings& s, const std::string*) -> std::string { return s.list = true, ""; }},
    {{"--markdown", nullptr, nullptr, false, false},
     [](Settings& s, const std::string*) -> std::string { return s.markdown = true, ""; }},
    {{"--help", nullptr, nullptr, false, false},
     [](Settings& s, const std::string*) -> std::string { return s.help = true, ""; }},
    {{"-h", nullptr, nullptr, false, false},
     [](Settings& s, const std::string*) -> std::string { return s.help = true, ""; }},
    {{"--version", nullptr, nullptr, false, false},
     [](Settings& s, const std::string*) -> std::string { return s.version = true, ""; }},
    {{"--child", "GROUP", nullptr, false, false},
     [](Settings& s, const std::string* v) -> std::string {
       // runOn dereferences findGroup's result for this name without testing it again, so an
       // unknown name has to be stopped here.
       if (v == nullptr || findGroup(*v) == nullptr) return "--child takes a group name";
       s.childGroup = *v;
       return "";
     }},
    {{"--result", "PATH", nullptr, false, false},
     [](Settings& s, const std::string* v) -> std::string {
       if (v == nullptr) return "--result takes a path";
       s.childResult = *v;
       return "";
     }},
};

std::string usage() {
  return refhost::wrapUsage("usage: qnval ", refhost::usageOptions(refhost::optionTexts(kOptions)) + " FILE.qnm...") +
         "       qnval --list [--json | --markdown]\n"
         "       qnval --help | --version\n";
}

// Builds the text with the placeholders still in it, then puts the defaults in, so the help cannot
// drift from the constants: "(default @TIMEOUT@)" becomes "(default 60)".
std::string help() {
  std::string text =
      "Checks what every module of this format must do, in groups that each run in a\n"
      "child process.\n" +
      refhost::optionHelp(refhost::optionTexts(kOptions)) +
      "Exit status: 0 every check passed, 1 a check failed, 2 bad input.\n";
  const auto fill = [&text](const std::string& name, const std::string& value) {
    // Replaces the first occurrence only, and the name has to be in the text: find would otherwise
    // give npos, for which replace throws std::out_of_range.
    text.replace(text.find(name), name.size(), value);
  };
  fill("@STRICTNESS@", std::to_string(kDefaultStrictness));
  fill("@TIMEOUT@", std::to_string(kDefaultTimeout));
  return text;
}

// Empty on success, otherwise what was wrong.
std::string parse(const std::vector<std::string>& args, Settings& s) {
  // A problem with an option comes before everything else, so it is reported even when --help is
  // also set.
  const std::string problem = refhost::parseOptions(args, kOptions, s, s.files);
  if (!problem.empty()) return problem;
  // These three need no module file, so they leave before the files are counted.
  if (s.list || s.help || s.version) return "";
  if (s.files.empty()) return "expected a module file";
  // runOn reads files[0] alone for a child. A second file would go unchecked without a word.
  if (!s.childGroup.empty() && s.files.size() != 1) return "--child takes one module file";
  return "";
}

// Runs the chosen groups on one file that exists. Stops at a file that does
// not load as a module: that is bad input, not a failed check.
// `progress`: the group running is shown on standard error (a terminal),
// and wiped before its verdicts come. (Written to std::cerr itself: the
// stream the caller gave escapes the carriage return; the text is ours.)
void validate(const Settings& s, FileReport& report, std::ostream& out, bool progress) {
  Options options;
  options.file = report.loaded;
  options.strictness = s.strictness;
  options.seed = s.seed;
  options.budgetPercent = s.budget;
  options.timeoutSeconds = s.timeout;
  const bool text = !s.json;
  if (text) out << "qnval: validating " << report.loaded << "\n" << std::flush;
  // Both ways of running a group end here. runInProcess is given it as the sink for its results,
  // while the results of runIsolated are passed in one by one after the child is done.
  auto take = [&](const Result& r) {
    // A module that does not load turns into the file's error, which ends the loop below and makes
    // runOn report bad input. The first such detail is kept; the result itself is still counted
    // and listed.
    if (r.check == kLibraryLoads.name && r.verdict == Verdict::Fail && report.error.empty()) report.error = r.detail;
    report.counts.add(r.verdict);
    report.results.push_back(r);
    if (text) {
      printResult(out, r);
      // Flushed at each verdict, so that what was found so far is visible even if a later check
      // brings this process down.
      out.flush();
    }
  };
  for (const Group* group : groups()) {
    // Goes by the order of groups(), not by that of the --group options, and a name given twice
    // still runs its group once.
    if (!s.only.empty() && std::find(s.only.begin(), s.only.end(), group->name) == s.only.end()) continue;
    ++report.groups;
    // Kept in a variable because its length is needed again to blank the line out.
    const std::string showing = "qnval: " + std::string(group->name) + " ...";
    if (progress) std::cerr << "\r" << showing << std::flush;
    const auto start = std::chrono::steady_clock::now();
    if (s.inProcess) {
      runInProcess(*group, options, s.timeout, take, !text);
    } else {
      std::vector<Result> results = runIsolated(*group, options, s.timeout);
      // Spaces cover exactly what was shown and the second carriage return goes back to the first
      // column, so the next verdict does not mix with leftovers of the progress text.
      if (progress) std::cerr << "\r" << std::string(showing.size(), ' ') << "\r" << std::flush;
      for (const Result& r : results) take(r);
    }
    // Recorded before the error is looked at, so the group in which loading failed has its time in
    // the report too. For a child the time includes starting it and reading its results.
    report.seconds.emplace_back(group->name,
                                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!report.error.empty()) return;
  }
}

int runOn(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool isolate);

}  // namespace

// Flushes both wrappers before they go out of scope, since runOn has returns, such as the one for
// a bad option, that do not flush.
int runQnval(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool isolate) {
  // What a module named or printed reaches a terminal as text, never as
  // its control codes (the JSON and JUnit forms escape it themselves).
  refhost::PrintableStream printableOut(out), printableErr(err);
  const int status = runOn(args, printableOut, printableErr, isolate);
  printableOut.flush();
  printableErr.flush();
  return status;
}

namespace {

int runOn(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool isolate) {
  Settings s;
  // Searched for in the raw arguments because parsing may stop at a bad option before it reaches
  // --json, and the caller still expects a JSON document then.
  const bool jsonWanted = std::find(args.begin(), args.end(), "--json") != args.end();
  const std::string problem = parse(args, s);
  if (!problem.empty()) {
    if (jsonWanted) out << jsonError(problem);
    err << "qnval: " << problem << "\n" << usage();
    return refhost::kExitBadInput;
  }
  // Every normal end passes through here. A failed write may show only once the buffer is flushed,
  // and it then replaces the status: a run whose report was lost must not return 0.
  auto written = [&](int status) {
    out.flush();
    if (out) return status;
    err << "qnval: cannot write the report to standard output\n";
    return refhost::kExitBadInput;
  };
  if (s.version) {
    out << "qnval " << QN_PROJECT_VERSION << "\n";
    return written(0);
  }
  if (s.help) {
    out << usage() << "\n" << help();
    return written(0);
  }
  if (s.list) {
    // --json wins when --markdown is given as well.
    out << (s.json ? listJson() : s.markdown ? listMarkdown() : listText());
    return written(0);
  }
  // Comes before the scratch folder check, the choice of a seed and the report files: those belong
  // to the parent, which passes its seed on the command line.
  if (!s.childGroup.empty()) {
    Options options;
    options.file = s.files[0];
    options.strictness = s.strictness;
    options.seed = s.seed;
    options.budgetPercent = s.budget;
  options.timeoutSeconds = s.timeout;
    return runChild(*findGroup(s.childGroup), options, s.childResult);
  }

  // Without `isolate` the running program may not be qnval, and starting it again as a child would
  // not run a group.
  if (!isolate) s.inProcess = true;
  // Children hand over their results through scratch files, so a folder that cannot be written is
  // reported once here and not as a failure of every group.
  if (!s.inProcess) {
    const std::string scratch = scratchFolderProblem();
    if (!scratch.empty()) {
      if (s.json) out << jsonError(scratch);
      err << "qnval: " << scratch << "\n";
      return refhost::kExitBadInput;
    }
    removeStaleScratchFiles();
  }
  // Drawn once, ahead of the loop, so all files and groups of a run share it and replaying needs
  // one number. The remainder keeps it at 1000000006 or below, which is short to type.
  if (!s.seedGiven)
    s.seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000007ull;
  // An unwritable report is found before anything runs, and a report is
  // never written over an input.
  std::ofstream junit;
  if (!s.junit.empty()) {
    // Must come before the open below, which truncates: by then an input named as the report would
    // already be empty.
    const std::string refused = refhost::refusedOutput("--junit", s.junit, s.files);
    if (!refused.empty()) {
      if (s.json) out << jsonError(refused);
      err << "qnval: " << refused << "\n";
      return refhost::kExitBadInput;
    }
    junit.open(refhost::nativePath(s.junit), std::ios::binary | std::ios::trunc);
    if (!junit) {
      if (s.json) out << jsonError("cannot write '" + s.junit + "'");
      err << "qnval: cannot write '" << s.junit << "'\n";
      return refhost::kExitBadInput;
    }
  }

  const RunInfo run{s.strictness, s.seed};
  std::vector<FileReport> reports;
  int worst = 0;
  for (const std::string& file : s.files) {
    FileReport report;
    report.given = file;
    // Checked here, before any child loads it.
    std::string full;
    // Fills `full` and, for a bad file, the error. A refused file runs no group but still gets its
    // entry in the reports.
    const bool loadable = refhost::checkModuleFile(file, full, report.error);
    report.loaded = full.empty() ? file : full;
    // Progress is for isolated text runs on a terminal. In this process the verdicts are printed
    // while the group is still running, and would land on the progress line.
    if (loadable) validate(s, report, out, isolate && !s.json && !s.inProcess && refhost::standardErrorIsTerminal());
    int status = report.counts.failed > 0 ? refhost::kExitFailed : 0;
    if (!report.error.empty()) {
      err << "qnval: " << report.error << "\n";
      // Outranks failed checks, since counts from a file that did not load say nothing about its
      // behaviour. No summary is printed for it either.
      status = refhost::kExitBadInput;
    } else if (!s.json) {
      printSummary(out, report, run);
    }
    // Works because the statuses grow with severity: files ending in 0, 2 and 1 make the run end
    // in 2.
    worst = std::max(worst, status);
    reports.push_back(std::move(report));
  }

  if (s.json) out << jsonReport(reports, run);
  if (junit.is_open()) {
    junit << junitReport(reports, run);
    // Closed before the test, because the last buffered part is written only now and a full disk
    // may not show earlier.
    junit.close();
    if (!junit) {
      err << "qnval: cannot write '" << s.junit << "'\n";
      worst = refhost::kExitBadInput;
    }
  }
  return written(worst);
}

}  // namespace

}  // namespace qnval
