/*
 * Runs one group of checks, in this process or in a child that runs this program again, and brings
 * its results back. For a child, runIsolated names two scratch files and starts it with the
 * arguments from childArguments; runChild there writes one encoded line for each result and then
 * an end line. The parent decodes the lines and adds a failure of its own if the end line is
 * missing or the child ended badly, with a summary of the child's standard error. runInProcess
 * skips the files and passes results straight to the sink, under a watchdog. Scratch names start
 * with "qnval-", the process id and a dash, which is how removeStaleScratchFiles finds the ones
 * left behind.
 */
#include "Runner.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ChildProcess.h"
#include "refhost/ProcessEnd.h"
#include "refhost/Files.h"
#include "refhost/Realtime.h"
#include "refhost/AudioModel.h"
#include "refhost/SdkAssertions.h"
#include "refhost/SourceLines.h"
#include "refhost/Text.h"
#include "refhost/Watchdog.h"

namespace qnval {
namespace {

// Written after the last result. It has no tabs, so decodeResult could never take it for a result,
// which needs at least three fields.
const char kEndLine[] = "END";

// What a dead child's standard error says is kept short: a module may
// print megabytes without a newline.
constexpr std::streamoff kStderrTail = 64 * 1024;
// Long lines are clipped to this before they are kept, as they end up inside a result's detail.
constexpr std::size_t kStderrLine = 300;

// Turns the separators of the result format into spaces, so that no text from a module can start a
// new field, finding or line. This is one way: the parent does not get the tabs and line breaks
// back.
std::string escapeField(const std::string& s) {
  std::string out;
  for (char ch : s) out += ch == '\t' || ch == '\n' || ch == '\r' || ch == '\x1e' || ch == '\x1f' ? ' ' : ch;
  return out;
}

// Keeps exceptions from leaving the group: they become a result through endedEarly. A child whose
// group threw therefore still writes its end line and is not reported a second time as having
// died.
void runGroup(const Group& group, Context& context) {
  // The count is read before and after because it is not reset for a group. In-process, earlier
  // groups may have raised it already, and only the difference belongs to this one.
  const uint64_t unguarded = refhost::unguardedBuffers();
  try {
    group.run(context);
    if (refhost::unguardedBuffers() > unguarded)
      context.warn(kBuffersGuarded, refhost::unguardedWarning(refhost::unguardedBuffers() - unguarded));
  } catch (const std::exception& e) {
    context.endedEarly("exception", std::string("exception: ") + e.what());
  } catch (...) {
    context.endedEarly("exception", "an exception of unknown type");
  }
}

// The line naming a dead child's failure (an assertion, a sanitizer's
// finding) if there is one, else its last lines.
std::string stderrSummary(const std::string& path) {
  std::ifstream in(refhost::nativePath(path), std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Reading starts in the middle of the file here, so the first line taken may be the end of a
  // longer one.
  if (size > kStderrTail) in.seekg(size - kStderrTail);
  else in.seekg(0);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) continue;
    // Clipped before the search, so the line returned for a marker is short as well.
    line = refhost::clipped(line, kStderrLine);
    for (const char* marker : {"out-of-bounds access", "Assertion failed", "runtime error", "ERROR: "})
      if (line.find(marker) != std::string::npos) return refhost::explainedSdkAssertion(line);
    lines.push_back(line);
  }
  std::string text;
  // Keeps the last two lines that are not empty: "a", "b" and "c" give "b | c". Without any lines
  // the summary is empty and runIsolated leaves it out.
  for (std::size_t k = lines.size() > 2 ? lines.size() - 2 : 0; k < lines.size(); ++k)
    text += (text.empty() ? "" : " | ") + lines[k];
  return text;
}

// A crash line of the child's that names the module's offset alone (a
// signal handler may not read files) gets the module's source line here,
// where nothing is broken: "crash: signal 11 at M.qnm+0x11e0 at /src/M.cpp:42".
std::string withCrashLine(const std::string& tail, const std::string& modulePath) {
  // Returns the text unchanged whenever something does not fit, since the source line is an extra
  // and the crash report has to survive without it.
  const std::size_t crash = tail.find("crash: signal ");
  if (crash == std::string::npos) return tail;
  const std::size_t plus = tail.find("+0x", crash);
  const std::string name = modulePath.substr(modulePath.find_last_of("/\\") + 1);
  // The offset is of use only if it belongs to the checked module, so its file name must stand
  // right before "+0x". The length test comes first because the subtraction would wrap around
  // otherwise.
  if (plus == std::string::npos || plus < name.size() || tail.compare(plus - name.size(), name.size(), name) != 0)
    return tail;
  // Skips "+0x" and reads hexadecimal digits: "11e0" gives 4576. With the three skipped
  // characters, the limit of 19 below allows 16 digits, as many as fit in 64 bits.
  std::size_t end = plus + 3;
  uint64_t offset = 0;
  while (end < tail.size() && std::isxdigit(static_cast<unsigned char>(tail[end])) != 0) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(tail[end++])));
    offset = offset * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  // (Already there where the child looked it up itself.)
  if (end == plus + 3 || end - plus > 19 || tail.compare(end, 4, " at ") == 0) return tail;
  std::vector<refhost::SourceLine> lines;
  // A failed lookup must not cost the caller the summary it already has.
  try {
    lines = refhost::findSourceLines(modulePath, offset);
  } catch (const std::exception&) {
    return tail;
  }
  // Takes the first line that is not in the toolchain's own sources, so the report points at the
  // module's code and not at a library header.
  for (const refhost::SourceLine& line : lines)
    if (!refhost::realtime::isToolchainSource(line.file))
      return tail.substr(0, end) + " at " + line.file + ":" + std::to_string(line.line) + tail.substr(end);
  return tail;
}

// The child's command line: the options of this run (a budget only where
// one was given).
std::vector<std::string> childArguments(const Group& group, const Options& options, const std::string& resultPath) {
  // The seed is always passed on, also when the user gave none, so the child works with the one
  // the parent reports.
  std::vector<std::string> args = {"--child", group.name, "--result", resultPath, "--seed", std::to_string(options.seed),
                                   "--strictness", std::to_string(options.strictness)};
  if (options.budgetPercent > 0) args.insert(args.end(), {"--budget", std::to_string(options.budgetPercent)});
  args.insert(args.end(), {"--timeout", std::to_string(static_cast<int>(options.timeoutSeconds))});
  // Last, as the one argument that is not an option or an option's value.
  args.push_back(options.file);
  return args;
}

// Empty text gives no parts, and a separator at the very end adds no empty one.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, by)) parts.push_back(part);
  return parts;
}

}  // namespace

void removeStaleScratchFiles() {
  const std::string probe = scratchPath("qnval-");
  // The folder is taken from a name made by scratchPath, so the search looks where the scratch
  // files are written.
  const std::filesystem::path folder = refhost::nativePath(probe).parent_path();
  std::error_code failed;
  // Files are collected first and removed after the loop, because it is unspecified whether a
  // directory iterator sees changes made while it runs.
  std::vector<std::filesystem::path> stale;
  // Errors go to `failed` instead of being thrown. An unreadable folder just ends the search, as
  // tidying up must not stop a run.
  for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    const std::string name = refhost::utf8Path(it->path().filename());
    if (name.rfind("qnval-", 0) != 0) continue;
    // The id starts after the six characters of "qnval-": "qnval-4711-cost.stderr" gives 4711. At
    // most ten digits are read, which cannot overflow a long long, and a dash must follow, so
    // other files with this prefix are left alone.
    std::size_t at = 6;
    long long id = 0;
    while (at < name.size() && at < 16 && name[at] >= '0' && name[at] <= '9') id = id * 10 + (name[at++] - '0');
    if (at == 6 || at >= name.size() || name[at] != '-') continue;
    // Files of this process or of one still running may be in use by another qnval. If the system
    // has given the id to a new process, the file simply stays for a later run.
    if (id != processId() && !processRuns(static_cast<int>(id))) stale.push_back(it->path());
  }
  for (const std::filesystem::path& path : stale) removeFile(refhost::utf8Path(path));
}

// Tries a real write, under a name holding the process id so that two runs do not disturb each
// other. Returns an empty string if it worked.
std::string scratchFolderProblem() {
  const std::string probe = scratchPath("qnval-" + std::to_string(processId()) + "-probe");
  bool written = false;
  {
    std::ofstream f(refhost::nativePath(probe), std::ios::binary | std::ios::trunc);
    // The flush is part of the test: five bytes would otherwise sit in the buffer and seem written
    // on a full disk.
    written = static_cast<bool>(f << "probe") && static_cast<bool>(f.flush());
  }
  // Runs after the block has closed the stream, and also when the write failed, since an empty
  // file may have been made.
  removeFile(probe);
  if (written) return "";
  const std::size_t slash = probe.find_last_of("/\\");
  return "cannot write scratch files in the temporary folder '" +
         (slash == std::string::npos ? probe : probe.substr(0, slash)) + "' (TMPDIR, TEMP): groups run in child "
         "processes that report through them";
}

// A result file's line: verdict, group, check, detail, how, and the
// findings, each a run of "<s|n>NAME=VALUE" parts split by \x1f, split from
// each other by \x1e.
std::string encodeResult(const Result& r) {
  // Findings are joined from the inside out. A number field named "ratio" with the value 0.5
  // becomes "nratio=0.5", and the next field of that finding follows after \x1f.
  std::string found;
  for (const Finding& f : r.found) {
    if (!found.empty()) found += '\x1e';
    for (std::size_t k = 0; k < f.size(); ++k)
      found += (k ? "\x1f" : "") + std::string(f[k].number ? "n" : "s") + escapeField(f[k].name) + "=" +
               escapeField(f[k].value);
  }
  return std::string(verdictName(r.verdict)) + "\t" + escapeField(r.group) + "\t" + escapeField(r.check) + "\t" +
         escapeField(r.detail) + "\t" + escapeField(r.how) + "\t" + found;
}

// The reverse of encodeResult, returning false for a line that is not a result. Verdict, group and
// check are required; later fields may be absent, which also happens when they are empty, as
// getline yields nothing after a final tab.
bool decodeResult(const std::string& line, Result& r) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (fields.size() < 3) return false;
  if (!verdictFromName(fields[0], r.verdict)) return false;
  r.group = fields[1];
  r.check = fields[2];
  r.detail = fields.size() > 3 ? fields[3] : "";
  r.how = fields.size() > 4 ? fields[4] : "";
  if (fields.size() > 5)
    for (const std::string& one : split(fields[5], '\x1e')) {
      Finding f;
      for (const std::string& part : split(one, '\x1f')) {
        const std::size_t equals = part.find('=');
        // A malformed part is dropped on its own and the rest of the result is kept.
        if (part.size() < 2 || equals == std::string::npos) continue;
        // Splits at the first equals sign, so a value may contain more of them: "nratio=0.5" gives
        // "ratio", "0.5" and number set.
        f.push_back(Field{part.substr(1, equals - 1), part.substr(equals + 1), part[0] == 'n'});
      }
      if (!f.empty()) r.found.push_back(std::move(f));
    }
  return true;
}

// The child's side of runIsolated. The exit code speaks for the result file alone: failed checks
// are in the results and still end in 0, and 2 means the file could not be written.
int runChild(const Group& group, const Options& options, const std::string& resultPath) {
  becomeChild();
  refhost::reportCrashes();
  std::ofstream result(refhost::nativePath(resultPath), std::ios::binary | std::ios::trunc);
  Context context(options, group.name, [&result](const Result& r) {
    result << encodeResult(r) << "\n";
    // Flushed for each result, so that those found before a crash or a timeout still reach the
    // parent.
    result.flush();
  });
  runGroup(group, context);
  result << kEndLine << "\n";
  result.flush();
  return result ? 0 : 2;
}

// Returns whatever the child managed to report, followed by failures of the parent's own where the
// child did not end properly or left processes behind.
std::vector<Result> runIsolated(const Group& group, const Options& options, double timeoutSeconds) {
  const std::string stem = "qnval-" + std::to_string(processId()) + "-" + group.name;
  const std::string resultPath = scratchPath(stem + ".result");
  const std::string stderrPath = scratchPath(stem + ".stderr");
  // Empties the file before the child starts. If the child never gets as far as opening it, no
  // lines from an earlier use of the name can be read as its results.
  std::ofstream(refhost::nativePath(resultPath), std::ios::trunc).close();
  const ChildStatus status =
      runSelf(childArguments(group, options, resultPath), {resultPath, stderrPath}, stderrPath, timeoutSeconds);
  std::vector<Result> results;
  bool ended = false;
  std::ifstream in(refhost::nativePath(resultPath), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    Result r;
    if (line == kEndLine) ended = true;
    else if (decodeResult(line, r)) results.push_back(r);
  }
  in.close();
  // Code 0 alone is not enough: a module that calls exit(0) during a check would look fine, and
  // the missing end line gives it away.
  const bool clean = ended && status.started && !status.timedOut && !status.signalled && status.code == 0;
  if (!clean) {
    std::string detail;
    // Tested first, because a child stopped for its time may also show as signalled, and the
    // timeout is the cause worth naming.
    if (status.timedOut) detail = "timed out after " + std::to_string(static_cast<int>(timeoutSeconds)) + " s";
    else if (!ended && status.started && !status.signalled && status.code == 0)
      detail = "exited with code 0 before its end";
    else detail = status.describe() + (ended ? "" : " before its end");
    const std::string tail = withCrashLine(stderrSummary(stderrPath), options.file);
    if (!tail.empty()) detail += "; stderr: " + tail;
    results.push_back(Result{Verdict::Fail, group.name, kRanToTheEnd.name, detail, status.how()});
  }
  // Separate from the failure above: a child may end properly and still leave a process running,
  // or do both wrong and get two results.
  if (status.survivors > 0)
    results.push_back(Result{Verdict::Fail, group.name, kLeftNothingRunning.name,
                             std::to_string(status.survivors) +
                                 (status.survivors == 1 ? " process it started was" : " processes it started were") +
                                 " still running when it ended; qnval ended them"});
  // Only now, as the summary above still needed the standard error file.
  removeFile(resultPath);
  removeFile(stderrPath);
  return results;
}

void runInProcess(const Group& group, const Options& options, double timeoutSeconds, const Sink& sink,
                  bool toStderr) {
  // Ends in an open bracket, which each of the two messages below fills with its reason and
  // closes.
  const std::string head = std::string("FAIL  ") + group.name + ": " + kRanToTheEnd.name + " (";
  // A crash, or a module ending the process, is this group's failure.
  refhost::setFatalReport(head + "the process crashed or was ended)\n", 1);
  {
    // A hung check cannot be stopped alone within this process, so running out of time ends all of
    // it, and with it the groups still to come. With JSON the line goes to standard error, to keep
    // standard output for the document.
    const refhost::Watchdog watchdog(timeoutSeconds, [&head, timeoutSeconds, toStderr] {
      refhost::endProcessNow(head + "timed out after " + std::to_string(static_cast<int>(timeoutSeconds)) + " s)\n", 1,
                             "", toStderr ? refhost::LineTo::StandardError : refhost::LineTo::StandardOutput);
    });
    Context context(options, group.name, sink);
    runGroup(group, context);
  }
  // Cleared once the block has ended the watchdog, so that a later crash is not blamed on this
  // group.
  refhost::setFatalReport("", 0);
}

}  // namespace qnval
