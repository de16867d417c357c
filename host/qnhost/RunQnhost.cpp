/*
 * Turns a command line into one of qnhost's commands and its result into an exit status. runQnhost
 * wraps the output streams and calls runCommand, which parses the options through the tables and
 * hands over to describe, run, shell, analyze or serve. In run and analyze, scripts are checked
 * and the plot file is opened before a module is loaded; then guard notes the step about to run in
 * g_at and arms the fatal report. The watchdog's thread reads g_at and g_closeReport under
 * g_atLock when time is up, so both are touched only with that lock held. The local objects there
 * depend on their order of declaration, because it decides what is still armed while a session
 * ends.
 */
#include "RunQnhost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Analyze.h"
#include "Plot.h"
#include "Script.h"
#include "Serve.h"
#include "Session.h"
#include "refhost/ProcessEnd.h"
#include "refhost/ExitStatus.h"
#include "refhost/Files.h"
#include "refhost/Library.h"
#include "refhost/OptionTable.h"
#include "refhost/Text.h"
#include "refhost/TraceFormat.h"
#include "refhost/Watchdog.h"

namespace {

using namespace qnhost;

// Holds references only, so the three streams must outlive it; runCommand builds one for the
// length of a command.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;

  // Hands back the status along with printing, so that a caller can refuse and leave in one
  // statement: return io.badInput(...).
  int badInput(const std::string& message) const {
    err << "qnhost: " << message << "\n";
    return refhost::kExitBadInput;
  }
};

// Names the known bits in table order and clears each from `rest`, so that bits without a name
// still show, as one hex number at the end. IO_REPEATING with IO_PRIVATE gives
// "repeating,private"; no flags at all give "-".
std::string flagNames(int32_t flags) {
  std::string names;
  const struct {
    int32_t bit;
    const char* name;
  } known[] = {{IO_REPEATING, "repeating"},      {IO_PRIVATE, "private"},
               {IO_UI_COMMUNICATION, "ui"},      {IO_AUDIO_SIDE, "audio-side"},
               {IO_PATCH_STORE, "patch-store"}};
  int32_t rest = flags;
  for (const auto& k : known) {
    if ((flags & k.bit) == 0) continue;
    names += names.empty() ? "" : ",";
    names += k.name;
    rest &= ~k.bit;
  }
  if (rest != 0) {
    char buffer[16];
    // At most "0x", eight digits and the closing zero, 11 bytes, so 16 are enough.
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(rest));
    names += (names.empty() ? "" : ",") + std::string(buffer);
  }
  return names.empty() ? "-" : names;
}

// Shows the 32-bit pattern, not a signed value: -1 gives 0xffffffff.
std::string hexWord(int32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(v));
  return buffer;
}

// Fills a column to `width` bytes; longer texts keep their whole length.
std::string padded(std::string text, std::size_t width) {
  // The test has to come before the subtraction: sizes are unsigned, and a text longer than the
  // column would wrap round to a huge count.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Prints what module 0 says of itself, then builds a Host on the library to list the pins. A
// library that does not load, or that describes no module 0, is bad input and prints no table.
int describe(const Streams& io, const std::string& path) {
  std::string error;
  std::unique_ptr<Library> library = Library::load(path, error);
  if (!library) return io.badInput(error);
  QNModuleProperties p;
  // Zeroed first, so that a field the module leaves alone reads as 0 or a null pointer instead of
  // stack contents.
  std::memset(&p, 0, sizeof p);
  if (library->describe(0, &p) == 0)
    return io.badInput("'" + path + "' describes no module 0");
  // A null pointer may not be given to std::string, so it is turned into a visible "(null)" here.
  auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string("(null)"); };
  io.out << "file         " << library->path() << "\n";
  io.out << "name         " << text(p.name) << "\n";
  io.out << "id           " << text(p.id) << "\n";
  std::string about = text(p.about);
  std::string indented;
  // A line break is followed by 13 spaces, the width of the label column, so that further lines
  // stand under the first.
  for (char c : about) indented += c == '\n' ? std::string("\n             ") : std::string(1, c);
  io.out << "about        " << indented << "\n";
  io.out << "flags1       " << p.flags1 << " (" << hexWord(p.flags1) << ")\n";
  io.out << "flags2       " << p.flags2 << " (" << hexWord(p.flags2) << ")\n";
  io.out << "sdk version  " << p.sdk_version << "\n";

  // Declared after the library and so destroyed before it, as the Host is built on a reference to
  // it.
  Host host(*library);
  io.out << "pins         " << host.pins().size() << "\n";
  // Starts at 4, the length of the heading "name"; the 2 added are for the quotes, so a pin called
  // gain asks for 6.
  std::size_t nameWidth = 4;
  for (const PinInfo& pin : host.pins()) nameWidth = std::max(nameWidth, pin.name.size() + 2);
  io.out << "  " << padded("index", 5) << " " << padded("name", nameWidth) << " " << padded("direction", 9) << " "
         << padded("type", 7) << " flags\n";
  for (std::size_t i = 0; i < host.pins().size(); ++i) {
    const PinInfo& pin = host.pins()[i];
    const std::string name = pin.named ? "\"" + pin.name + "\"" : "(null)";
    io.out << "  " << padded(std::to_string(i), 5) << " " << padded(name, nameWidth) << " "
           << padded(pin.direction == DR_IN ? "in" : pin.direction == DR_OUT ? "out" : "?", 9) << " "
           << padded(pinTypeName(pin.datatype), 7) << " " << hexWord(pin.flags) << " " << flagNames(pin.flags)
           << "\n";
  }
  return 0;
}

std::string where(const std::string& scriptPath, int line) {
  return scriptPath + (line > 0 ? ":" + std::to_string(line) : "");
}

// Disarms the fatal report however `run` returns.
struct FatalReportOff {
  FatalReportOff() = default;
  // No copies: the destructor of a copy would disarm the report while the run still needs it.
  FatalReportOff(const FatalReportOff&) = delete;
  FatalReportOff& operator=(const FatalReportOff&) = delete;
  ~FatalReportOff() { setFatalReport("", 0); }
};

// The line a run is at, for the watchdog's report, and what closes the
// report document the run is writing with that report as its error (none:
// nothing to close); written by the run, read by the watchdog's thread.
std::mutex g_atLock;
std::string g_at;
std::function<std::string(const std::string& error)> g_closeReport;

// From here on, a module that crashes or ends the process, or takes past
// the run's time, is reported with the line it was running.
void guard(const std::string& scriptPath, int line, const std::string& text) {
  // Made printable here because this text goes to the fatal report and the watchdog, not through
  // the wrapped error stream.
  const std::string at = printableText("qnhost: " + where(scriptPath, line) + ": " + clipped(text, 80));
  setFatalReport(at + ": the module crashed or ended the process\n", refhost::kExitModuleEnded);
  // Held for the assignment alone; the watchdog's thread takes the same lock to read the text.
  const std::lock_guard<std::mutex> lock(g_atLock);
  g_at = at;
}

// Ends the process with the line the run is at once `seconds` have passed,
// unless destroyed first (0: never).
std::unique_ptr<refhost::Watchdog> watchRun(int seconds) {
  // `seconds` is captured by value, as the callback is called after this function has returned.
  return std::make_unique<refhost::Watchdog>(seconds, [seconds] {
    std::string at, tail;
    const std::string timedOut = ": timed out after " + std::to_string(seconds) + " s";
    {
      // One lock covers both the line and the closing function, so neither can change halfway
      // through this read. It is released before the process is ended.
      const std::lock_guard<std::mutex> atLock(g_atLock);
      at = g_at;
      // The report's error goes without the leading "qnhost: ", 8 characters: "qnhost: x.qnm:
      // analyze: s" becomes "x.qnm: analyze: s: timed out after 600 s". The min covers a time-out
      // before the first guard, when `at` is empty and substr from 8 would throw.
      if (g_closeReport) tail = g_closeReport(at.substr(std::min(at.size(), std::string("qnhost: ").size())) + timedOut);
    }
    endProcessNow(at + timedOut + "\n", refhost::kExitModuleEnded, tail);
  });
}

// A scenario's time unless --timeout says otherwise.
constexpr int kDefaultTimeout = 600;

struct RunOptions {
  bool json = false;
  int timeout = kDefaultTimeout;  // seconds for the whole run; 0: none
  bool strict = false;  // a warning fails the run
  std::string plot;  // an SVG file
  std::string wav;   // a folder for the output pins' WAV files
  bool plotGiven = false, wavGiven = false;  // (an empty name is refused, not ignored)
};

// Plays a script against a module and returns the exit status. The script and the output options
// are checked first, then the module is loaded, the session started and the commands run up to the
// first failure. WAV files, the closing of the session and the plot follow even after a failed
// command, with the data gathered so far.
int run(const Streams& io, const std::string& path, const std::string& scriptPath, const RunOptions& options) {
  const std::string& plotPath = options.plot;
  // This one text is walked three times: for its syntax, for how it begins and whether it fits the
  // pins, and to run it.
  std::string source, error;
  if (!readScriptFile(scriptPath, source, error)) return io.badInput(error);
  // Before the module is loaded: it may change the current folder.
  std::error_code unknown;
  // The error_code overload does not throw; should it fail, the path is empty and so is the
  // folder.
  const std::filesystem::path scriptFolder = std::filesystem::absolute(nativePath(scriptPath), unknown).parent_path();
  // A broken script loads nothing and runs nothing.
  try {
    // No module is loaded yet, so there are no pins to give; names of pins are looked at in the
    // later walk.
    forEachCommand(source, nullptr, [](const Command&) {});
  } catch (const ScriptError& e) {
    return io.badInput(scriptPath + ":" + std::to_string(e.line) + ": " + e.what());
  }
  // Whether this is open stands for "a plot is wanted" from here on: it decides if samples are
  // kept and if anything is drawn.
  std::ofstream plot;
  if (options.plotGiven) {
    // Asked before the open below, since trunc empties an existing file at once.
    const std::string refused = refusedOutput("--plot", plotPath, {path, scriptPath});
    if (!refused.empty()) return io.badInput(refused);
    plot.open(nativePath(plotPath), std::ios::binary | std::ios::trunc);
    if (!plot) return io.badInput("cannot write plot '" + plotPath + "'");
  }
  if (options.wavGiven) {
    if (options.wav.empty()) return io.badInput("--wav takes a folder");
    std::error_code ec;
    // With an error_code, a path that does not exist or cannot be looked up gives false instead of
    // an exception, and is refused like a plain file.
    if (!std::filesystem::is_directory(nativePath(options.wav), ec))
      return io.badInput("--wav: '" + options.wav + "' is not a folder");
  }
  std::unique_ptr<Library> library = Library::load(path, error);
  if (!library) return io.badInput(error);

  // Starts counting after Library::load. It lives until run returns, so the time covers the start,
  // the commands, the close and the writing of the plot.
  const auto watchdog = watchRun(options.timeout);
  int status = 0;
  PlotData plotData;
  std::vector<PinInfo> pins;
  std::string wavError;
  // Declared outside the block that holds the session: on an early return the session is destroyed
  // first, while the report is still armed.
  const FatalReportOff off;
  {
    guard(scriptPath, 0, "loading");
    Session::Options sessionOptions;
    sessionOptions.json = options.json;
    sessionOptions.keepSamples = plot.is_open();
    sessionOptions.wavDir = options.wav;
    sessionOptions.scriptFolder = scriptFolder;
    Session session(*library, io.out, sessionOptions);
    if (!session.described()) return io.badInput("'" + path + "': makeModule made no audio object");
    // Kept outside the session, because the plot is drawn after the session is gone.
    pins = session.pins();
    bool ownInit = false;
    bool first = true;
    // Finds the first command that is neither an untimed set nor an echo, and notes whether it is
    // init. A script of set, echo, init sets ownInit; with a timed set ahead of the init it stays
    // false, and start does the initialising.
    try {
      // Values set before it are a saved patch being restored: the host
      // writes them into the pins, then initialises (the reference host's
      // model of a restore).
      forEachCommand(source, &session.pins(), [&](const Command& c) {
        // Later commands need no look, but the walk goes on to the end, so a line that does not
        // fit the pins is refused before the session starts.
        if (!first) return;
        const std::string word = c.row->word;
        if ((word == "set" && !c.timed) || word == "echo") return;
        ownInit = word == "init";
        first = false;
      });
    } catch (const ScriptError& e) {
      return io.badInput(scriptPath + ":" + std::to_string(e.line) + ": " + e.what());
    }
    // A script that initialises the GUI object first (after the patch it
    // restores) does it its own way.
    guard(scriptPath, 0, "start");
    session.start(!ownInit);
    if (!session.ready()) {
      // described() held above; asked again after the start, it tells which object the message has
      // to name.
      return io.badInput("'" + path + "': makeModule made no " +
                         std::string(session.described() ? "GUI" : "audio") + " object");
    }
    // The callback cannot end forEachCommand's walk, so after a stop this flag makes it pass over
    // the remaining commands.
    bool stopped = false;
    forEachCommand(source, &session.pins(), [&](const Command& c) {
      if (stopped) return;
      // Set before the command runs, so that a crash or a time-out inside it is put down to this
      // line.
      guard(scriptPath, c.line, c.text);
      std::string failure;
      const Outcome outcome = session.run(c, failure);
      const bool failed = outcome == Outcome::Failed || outcome == Outcome::BadInput;
      // Collected after each command, and before its failure is looked at, so that a warning
      // carries the line that raised it and is shown even if the command failed too.
      for (const std::string& warning : session.takeWarnings()) {
        io.err << "qnhost: " << scriptPath << ":" << c.line << ": " << clipped(c.text, 200) << ": "
               << (options.strict ? "" : "warning: ") << warning << "\n";
        // The loop goes on, so the command's other warnings are still printed before the run
        // stops.
        if (options.strict) status = refhost::kExitFailed, stopped = true;
      }
      if (failed) {
        io.err << "qnhost: " << scriptPath << ":" << c.line << ": " << clipped(c.text, 200) << ": " << failure
               << "\n";
        // Replaces what a strict warning may have set: a command that warned and was also bad
        // input ends with kExitBadInput.
        status = outcome == Outcome::BadInput ? refhost::kExitBadInput : refhost::kExitFailed;
        stopped = true;
      }
    });
    // Taken while the session exists; the drawing happens after it.
    plotData = session.plotData();
    session.finish(wavError);
    guard(scriptPath, 0, "close");
    std::string failure;
    // As the left operand, close is called whatever the status; its failure is reported only if
    // nothing failed before it.
    if (!session.close(failure) && status == 0) {
      io.err << "qnhost: " << scriptPath << ": close: " << failure << "\n";
      status = refhost::kExitFailed;
    }
  }
  // The session has ended and the host's own writing follows, so a fatal end is no longer put down
  // to the module. The watchdog goes on.
  setFatalReport("", 0);
  if (!wavError.empty()) {
    io.err << "qnhost: --wav: " << wavError << "\n";
    // An earlier failure keeps its own status; the WAV error is printed either way.
    if (status == 0) status = refhost::kExitBadInput;
  }
  if (plot.is_open()) {
    plot << plotSvg(plotData, pins, "qnhost run " + scriptPath);
    plot.close();
    // Tested after close, since buffered output may fail only when it is flushed.
    if (!plot) {
      io.err << "qnhost: cannot write plot '" << plotPath << "'\n";
      // A failed expectation stays the outcome that matters.
      return status == 0 ? refhost::kExitBadInput : status;
    }
  }
  return status;
}

// A number of the command line, whole of it, within [lo, hi].
bool argumentNumber(const std::string& text, double lo, double hi, double& value) {
  float f = 0.0f;
  // Written as a negated range so that NaN is refused too: both comparisons are false for it.
  // `value` is left alone on refusal, and what it gets has the precision of a float.
  if (!parseFloatText(text, f) || !(f >= lo && f <= hi)) return false;
  value = f;
  return true;
}

// What analyze's command line says.
struct AnalyzeArgs {
  // Filled by the setters in kAnalyzeOptions; `against` says whether `second` counts, and analyze
  // fills in what was not named there.
  AnalyzeSettings settings;
  AnalyzeTarget first, second;
  bool json = false, against = false, plotGiven = false;
  std::string plotPath;
  int timeout = kDefaultTimeout;
  bool thdGiven = false, levelGiven = false;  // (the first given replaces the default)
};

// A word argument into `out`, or "<option> needs <what>".
std::string word(const std::string* v, const std::string& option, const char* what, std::string& out) {
  // An empty return means the value was taken, which is the convention of these helpers and of the
  // tables' setters. A null pointer is a missing value; one that is present but empty is accepted
  // here.
  if (v == nullptr) return option + " needs " + what;
  out = *v;
  return "";
}

std::string fileName(const std::string* v, const std::string& option, std::string& out) {
  return word(v, option, "a file name", out);
}

std::string frequency(const std::string* v, const std::string& option, double& out) {
  // Takes 1 to 1000000, both included.
  if (v == nullptr || !argumentNumber(*v, 1.0, 1.0e6, out)) return option + " takes a frequency in Hz, from 1";
  return "";
}

std::string seconds(const std::string* v, int& out) {
  uint64_t n = 0;
  // The upper bound, one day, also keeps the cast to int below in range.
  if (v == nullptr || !refhost::parseWholeNumber(*v, 0, 86400, n))
    return "--timeout takes a number of seconds from 0 (none) to 86400";
  out = static_cast<int>(n);
  return "";
}

using refhost::Option;
// Each row joins an option's texts to the setter that stores its value. analyze parses with this
// table and usage prints from it, so a new row shows up in both. The last flag of a row is true
// just for --thd, --level and --at, whose setters append to a list.
const Option<AnalyzeArgs> kAnalyzeOptions[] = {
    {{"--setup", "SCRIPT", nullptr, true, false},
     [](AnalyzeArgs& a, const std::string* v) { return fileName(v, "--setup", a.first.setupPath); }},
    {{"--input", "PIN", nullptr, true, false},
     [](AnalyzeArgs& a, const std::string* v) { return word(v, "--input", "a pin", a.settings.input); }},
    {{"--output", "PIN", nullptr, true, false},
     [](AnalyzeArgs& a, const std::string* v) { return word(v, "--output", "a pin", a.settings.output); }},
    {{"--length", "SAMPLES", nullptr, true, false},
     [](AnalyzeArgs& a, const std::string* v) -> std::string {
       uint64_t samples = 0;
       // (At most what a run keeps of a pin.)
       if (v == nullptr || !refhost::parseWholeNumber(*v, 16, Session::kKeptSamples, samples))
         return "--length takes a number of samples from 16 to " + std::to_string(Session::kKeptSamples);
       a.settings.length = static_cast<std::size_t>(samples);
       return "";
     }},
    {{"--thd", "HZ", nullptr, true, true},
     [](AnalyzeArgs& a, const std::string* v) {
       double hz = 0.0;
       std::string problem = frequency(v, "--thd", hz);
       if (!problem.empty()) return problem;
       // Only the first --thd clears the defaults: --thd 100 --thd 1000 leaves 100 and 1000, while
       // no --thd leaves the list as it was. --level works the same way.
       if (!a.thdGiven) a.settings.thdHz.clear();
       a.thdGiven = true;
       a.settings.thdHz.push_back(hz);
       return problem;
     }},
    {{"--level", "DBFS", nullptr, true, true},
     [](AnalyzeArgs& a, const std::string* v) -> std::string {
       double db = 0.0;
       if (v == nullptr || !argumentNumber(*v, -200.0, 40.0, db))
         return "--level takes a level in dB below full scale, from -200 to 40";
       if (!a.levelGiven) a.settings.levelsDb.clear();
       a.levelGiven = true;
       a.settings.levelsDb.push_back(db);
       return "";
     }},
    {{"--delay-at", "HZ", nullptr, true, false},
     [](AnalyzeArgs& a, const std::string* v) { return frequency(v, "--delay-at", a.settings.delayHz); }},
    {{"--at", "HZ", nullptr, true, true},
     [](AnalyzeArgs& a, const std::string* v) {
       double hz = 0.0;
       std::string problem = frequency(v, "--at", hz);
       if (problem.empty()) a.settings.atHz.push_back(hz);
       return problem;
     }},
    {{"--reference", "dc|peak|HZ", nullptr, true, false},
     [](AnalyzeArgs& a, const std::string* v) -> std::string {
       double hz = 0.0;
       // The two words are tried before the number; referenceHz is written only when a frequency
       // is given.
       if (v != nullptr && (*v == "dc" || *v == "peak")) {
         a.settings.reference = *v == "dc" ? Reference::Dc : Reference::Peak;
       } else if (v != nullptr && argumentNumber(*v, 1.0, 1.0e6, hz)) {
         a.settings.reference = Reference::Frequency;
         a.settings.referenceHz = hz;
       } else {
         return "--reference takes dc, peak or a frequency in Hz, from 1";
       }
       return "";
     }},
    {{"--against", "FILE.qnm", nullptr, true, false},
     [](AnalyzeArgs& a, const std::string* v) { return a.against = true, fileName(v, "--against", a.second.module); }},
    {{"--against-setup", "SCRIPT", nullptr, true, false},
     [](AnalyzeArgs& a, const std::string* v) {
       // The comma sets `against` and then returns fileName's answer. Either of the two --against
       // options turns the comparison on by itself.
       return a.against = true, fileName(v, "--against-setup", a.second.setupPath);
     }},
    {{"--json", nullptr, nullptr, true, false},
     [](AnalyzeArgs& a, const std::string*) -> std::string { return a.json = true, ""; }},
    {{"--plot", "FILE.svg", nullptr, true, false},
     [](AnalyzeArgs& a, const std::string* v) { return a.plotGiven = true, fileName(v, "--plot", a.plotPath); }},
    {{"--timeout", "SECONDS", nullptr, true, false},
     [](AnalyzeArgs& a, const std::string* v) { return seconds(v, a.timeout); }},
};

const Option<RunOptions> kRunOptions[] = {
    {{"--json", nullptr, nullptr, true, false},
     [](RunOptions& o, const std::string*) -> std::string { return o.json = true, ""; }},
    {{"--strict", nullptr, nullptr, true, false},
     [](RunOptions& o, const std::string*) -> std::string { return o.strict = true, ""; }},
    {{"--timeout", "SECONDS", nullptr, true, false},
     [](RunOptions& o, const std::string* v) { return seconds(v, o.timeout); }},
    {{"--plot", "FILE.svg", nullptr, true, false},
     [](RunOptions& o, const std::string* v) { return o.plotGiven = true, fileName(v, "--plot", o.plot); }},
    {{"--wav", "DIR", nullptr, true, false},
     [](RunOptions& o, const std::string* v) { return o.wavGiven = true, word(v, "--wav", "a folder", o.wav); }},
};

// The usage, made from the commands' option tables.
std::string usage() {
  using refhost::optionTexts;
  using refhost::usageOptions;
  using refhost::wrapUsage;
  // The further lines begin with seven spaces, the length of "usage: ", so that the commands stand
  // under each other.
  return wrapUsage("usage: qnhost describe ", "FILE.qnm") +
         wrapUsage("       qnhost run ", usageOptions(optionTexts(kRunOptions)) + " FILE.qnm SCRIPT") +
         wrapUsage("       qnhost shell ", "FILE.qnm") +
         wrapUsage("       qnhost analyze ", usageOptions(optionTexts(kAnalyzeOptions)) + " FILE.qnm") +
         wrapUsage("       qnhost serve ", usageOptions(serveOptions()) + " FILE.qnm") + "       qnhost --version\n";
}

// Measures one module, or two when something is to be compared, and prints a JSON document or a
// text report, then the plot if asked for. The modules are loaded one after the other, and the
// first that cannot be analysed ends the command.
int analyze(const Streams& io, std::vector<std::string> args) {
  AnalyzeArgs parsed;
  std::vector<std::string> positional;
  const std::string problem = refhost::parseOptions(args, kAnalyzeOptions, parsed, positional, " for analyze");
  if (!problem.empty()) return io.badInput(problem);
  AnalyzeSettings& settings = parsed.settings;
  AnalyzeTarget &first = parsed.first, &second = parsed.second;
  const bool json = parsed.json, against = parsed.against, plotGiven = parsed.plotGiven;
  const std::string& plotPath = parsed.plotPath;
  const int timeout = parsed.timeout;
  if (positional.size() != 1) {
    io.err << usage();
    return refhost::kExitBadInput;
  }
  first.module = positional[0];
  // The second is the first module unless named, set up as the first
  // unless its own set-up is named.
  if (against && second.module.empty()) second.module = first.module;
  if (against && second.setupPath.empty()) second.setupPath = first.setupPath;
  // Pointers into `parsed`, so the loop below stores the script's text and folder in first and
  // second themselves.
  std::vector<AnalyzeTarget*> targets{&first};
  if (against) targets.push_back(&second);
  // The set-up scripts, read and checked before any module is loaded (it
  // may change the current folder).
  for (AnalyzeTarget* t : targets) {
    if (t->setupPath.empty()) continue;
    std::string error;
    if (!readScriptFile(t->setupPath, t->setup, error)) return io.badInput(error);
    std::error_code unknown;
    t->setupFolder = std::filesystem::absolute(nativePath(t->setupPath), unknown).parent_path();
    try {
      forEachCommand(t->setup, nullptr, [](const Command&) {});
    } catch (const ScriptError& e) {
      return io.badInput(t->setupPath + ":" + std::to_string(e.line) + ": " + e.what());
    }
  }
  std::ofstream plot;
  if (plotGiven) {
    std::vector<std::string> inputs{first.module, first.setupPath, second.module, second.setupPath};
    // Takes out the paths that were not given, such as an absent set-up or second module, so that
    // only real inputs are handed to the check.
    inputs.erase(std::remove(inputs.begin(), inputs.end(), std::string()), inputs.end());
    const std::string refused = refusedOutput("--plot", plotPath, inputs);
    if (!refused.empty()) return io.badInput(refused);
    plot.open(nativePath(plotPath), std::ios::binary | std::ios::trunc);
    if (!plot) return io.badInput("cannot write plot '" + plotPath + "'");
  }

  // A time-out closes the JSON with it as the error. (Cleared before the
  // watchdog is gone: it is declared after.)
  struct CloseReportOff {
    ~CloseReportOff() {
      const std::lock_guard<std::mutex> lock(g_atLock);
      g_closeReport = nullptr;
    }
  } closeReportOff;
  if (json) {
    const std::lock_guard<std::mutex> lock(g_atLock);
    // Closes the array that is opened below, so what is already out plus this text is one whole
    // document: {"analyses":[ and then ],"error":"..."}.
    g_closeReport = [](const std::string& error) { return "],\"error\":" + jsonString(error) + "}\n"; };
  }
  // Declared after closeReportOff and so destroyed before it: the closing text stays in place as
  // long as the watchdog lives.
  const auto watchdog = watchRun(timeout);
  const FatalReportOff off;
  // Each module's part of the report is out before the next is loaded:
  // whatever the second does, what the first showed stays (in JSON, a
  // failure closes the document with its error).
  std::vector<ModuleAnalysis> analyses;
  if (json) io.out << "{\"analyses\":[";
  // The opening must be out before a module gets to run: the closing text of a crash or a time-out
  // follows on from it.
  io.out.flush();
  for (const AnalyzeTarget* t : targets) {
    ModuleAnalysis a;
    std::string error;
    bool failed = false;
    const bool ok = analyzeModule(*t, settings, a, error, failed, [&](const std::string& stage) {
      guard(t->module, 0, "analyze: " + stage);
      // A crash there closes the JSON with it as the error.
      if (json)
        setFatalReportTail("],\"error\":" +
                           jsonString(t->module + ": analyze: " + clipped(stage, 80) + ": the module crashed or ended the process") +
                           "}\n");
    });
    // Disarmed before the host writes its own ending, which would otherwise be followed by the
    // module's if the process ended now.
    setFatalReport("", 0);
    if (!ok) {
      if (json) io.out << "],\"error\":" << jsonString(error) << "}\n";
      io.out.flush();
      io.err << "qnhost: " << error << "\n";
      // `failed` tells an analysis that failed from input that could not be used; the error itself
      // is printed the same way for both.
      return failed ? refhost::kExitFailed : refhost::kExitBadInput;
    }
    // The comma goes out together with the object after it, so between two modules the array can
    // be closed as it stands.
    if (json)
      io.out << (analyses.empty() ? "" : ",") << analysisJsonObject(a);
    else
      io.out << analysisSummary(a, against ? (analyses.empty() ? "A" : "B") : "");
    io.out.flush();
    // Comes after the printing, which reads an empty list as "this is the first": it decides the
    // comma and the letter A or B.
    analyses.push_back(std::move(a));
  }
  // Reached only when no target failed, so with `against` there are two analyses and the index 1
  // exists.
  if (json)
    io.out << "]" << (against ? ",\"difference\":" + analysisJsonDifference(analyses[0], analyses[1]) : "") << "}\n";
  else
    io.out << analysisTable(analyses);
  if (plot.is_open()) {
    // The file names alone; the set-up scripts where both are one module.
    auto name = [](const std::string& path) { return std::filesystem::path(nativePath(path)).filename().string(); };
    std::string title = "qnhost analyze " + name(first.module);
    // For --against-setup b.txt without a --setup the title reads "qnhost analyze x.qnm: no set-up
    // against b.txt"; naming the module twice would not tell the two apart.
    if (against && second.module == first.module)
      title += ": " + (first.setupPath.empty() ? std::string("no set-up") : name(first.setupPath)) + " against " +
               (second.setupPath.empty() ? std::string("no set-up") : name(second.setupPath));
    else if (against)
      title += " against " + name(second.module);
    plot << analysisPlotSvg(analyses, title);
    plot.close();
    if (!plot) return io.badInput("cannot write plot '" + plotPath + "'");
  }
  return 0;
}

// Reads commands line by line and runs each at once, going on after an error. Piped input makes
// errors count in the exit status; for someone typing it stays 0. Neither guard nor watchRun is
// called, so no time limit is set here.
int shell(const Streams& io, const std::string& path, bool interactive) {
  std::string error;
  // The shell's relative names are the folder's it started in (before the module may move).
  Session::Options shellOptions;
  std::error_code unknown;
  shellOptions.scriptFolder = std::filesystem::current_path(unknown);
  std::unique_ptr<Library> library = Library::load(path, error);
  if (!library) return io.badInput(error);
  // Declared after the library, so that it is destroyed first, while the library object still
  // exists.
  Session session(*library, io.out, shellOptions);
  if (!session.described()) return io.badInput("'" + path + "': makeModule made no audio object");
  session.start(true);
  if (!session.ready()) return io.badInput("'" + path + "': makeModule made no GUI object");
  if (interactive) io.out << "qnhost shell: " << session.pins().size() << " pins; type help for commands\n";
  std::string text;
  int line = 0;
  int status = 0;
  while (true) {
    // Prompts only for someone typing; piped commands get a plain trace.
    if (interactive) io.out << "qnhost> " << std::flush;
    if (!std::getline(io.in, text)) break;
    ++line;
    Command c;
    try {
      // False means the line holds nothing to run; it has been counted all the same, so the
      // numbers match the input.
      if (!parseLine(text, line, &session.pins(), true, c)) continue;
    } catch (const ScriptError& e) {
      // Errors go to the normal output here, in their place between the traces of the commands
      // around them.
      io.out << "error: " << e.what() << "\n";
      if (!interactive) status = refhost::kExitBadInput;
      continue;
    }
    std::string failure;
    const Outcome outcome = session.run(c, failure);
    if (outcome == Outcome::Quit) break;
    if (outcome == Outcome::Failed || outcome == Outcome::BadInput) {
      io.out << "error: " << failure << "\n";
      // Keeps the higher of the two codes, so a later failure cannot lower the status. The cast is
      // there because std::max needs both arguments of one type.
      if (!interactive) status = std::max(status, static_cast<int>(outcome == Outcome::BadInput ? refhost::kExitBadInput : refhost::kExitFailed));
    }
  }
  // At the end of input the cursor still stands behind the last prompt.
  if (interactive) io.out << "\n";
  return status;
}

}  // namespace

namespace qnhost {

namespace {
// Declared ahead because runQnhost calls it; the later unnamed namespace within qnhost is the same
// one, so the definition there matches.
int runCommand(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
               bool interactive);
}  // namespace

// Whatever the command came to, output that did not reach standard output
// (a full disk, a module that closed the descriptor) is bad input's status:
// a trace or a help cut short is no success.
int runQnhost(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
              bool interactive) {
  // What a module named or printed reaches a terminal as text, never as
  // its control codes (the JSON form escapes it itself).
  PrintableStream printableOut(out), printableErr(err);
  const int status = runCommand(std::move(args), in, printableOut, printableErr, interactive);
  // Flushed before the test, as a failure to write buffered text may show only now. Both the
  // wrapper and the stream beneath it are then asked.
  printableOut.flush();
  if (printableOut && out) return status;
  printableErr << "qnhost: cannot write to standard output\n";
  // Success and a failed expectation both become bad input, as the output that would show them is
  // incomplete; another status, such as kExitModuleEnded, is kept.
  return status == 0 || status == refhost::kExitFailed ? refhost::kExitBadInput : status;
}

namespace {

int runCommand(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
               bool interactive) {
  const Streams io{in, out, err};
  if (!args.empty() && args[0] == "--version") {
    io.out << "qnhost " << QN_PROJECT_VERSION << "\n";
    return 0;
  }
  // The two --markdown forms have to be tested before the general help below, which takes "help"
  // with whatever follows it.
  if (args.size() == 2 && (args[0] == "--help" || args[0] == "help") && args[1] == "--markdown") {
    io.out << scriptTableMarkdown();
    return 0;
  }
  if (args.size() == 3 && (args[0] == "--help" || args[0] == "help") && args[1] == "analyze" && args[2] == "--markdown") {
    io.out << analysisResultsMarkdown();
    return 0;
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    io.out << usage() << "\n" << scriptHelp();
    // A call without arguments prints the same help, but counts as bad input.
    return args.empty() ? refhost::kExitBadInput : 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  // analyze and serve leave here with their arguments still unparsed, since each has options of
  // its own.
  if (command == "analyze") return analyze(io, std::move(args));
  if (command == "serve") return serve(io.out, io.err, args);
  RunOptions options;
  std::vector<std::string> positional;
  // (describe and shell take no options.)
  const bool takesOptions = command == "run";
  // For anything but run the table is empty, a null pointer with a count of 0, so describe and
  // shell have no option to match. An unknown command passes through here as well.
  const std::string problem =
      refhost::parseOptions(args, takesOptions ? kRunOptions : nullptr, takesOptions ? std::size(kRunOptions) : 0,
                            options, positional, " for " + command);
  if (!problem.empty()) return io.badInput(problem);
  if (command == "describe" && positional.size() == 1) return describe(io, positional[0]);
  if (command == "run" && positional.size() == 2) return run(io, positional[0], positional[1], options);
  if (command == "shell" && positional.size() == 1) return shell(io, positional[0], interactive);
  // Left for an unknown command and for a known one with the wrong number of file names.
  io.err << usage();
  return refhost::kExitBadInput;
}

}  // namespace

}  // namespace qnhost
