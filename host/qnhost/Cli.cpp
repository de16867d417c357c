/*
 * Turns a command line into one of three jobs on a module: printing its properties and pins,
 * playing a script against it, or answering commands typed at a prompt. runQnhost sorts options
 * from positional arguments and hands over to one job, which loads the library before making the
 * Host or Session that works on it. A script is parsed whole against the session's pins before the
 * session starts, so a bad line is reported before any command runs. Input, output and messages go
 * through the caller's streams, and the jobs return the exit status instead of ending the process.
 */
#include "Cli.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Plot.h"
#include "Script.h"
#include "Session.h"
#include "qnhost/Library.h"
#include "qnhost/TraceFormat.h"

namespace {

using namespace qnhost;

// Returned when a script command fails while running; what stops a job before that, or a plot that
// cannot be written, gives kBadInput.
constexpr int kFailed = 1;
constexpr int kBadInput = 2;

const char kUsage[] =
    "usage: qnhost describe FILE.qnm\n"
    "       qnhost run [--json] [--plot FILE.svg] FILE.qnm SCRIPT\n"
    "       qnhost shell FILE.qnm\n";

// Holds references only, so the caller's streams must outlive it.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;

  // Returns the status as well as printing, so that a caller can report and leave in one
  // statement.
  int badInput(const std::string& message) const {
    err << "qnhost: " << message << "\n";
    return kBadInput;
  }
};

std::string flagNames(int32_t flags) {
  std::string names;
  const struct {
    int32_t bit;
    const char* name;
  } known[] = {{IO_REPEATING, "repeating"},      {IO_PRIVATE, "private"},
               {IO_UI_COMMUNICATION, "ui"},      {IO_AUDIO_SIDE, "audio-side"},
               {IO_PATCH_STORE, "patch-store"}};
  // Each named bit is cleared from `rest`, so bits without a name here are still shown, together
  // as one hex number at the end.
  int32_t rest = flags;
  for (const auto& k : known) {
    if ((flags & k.bit) == 0) continue;
    names += names.empty() ? "" : ",";
    names += k.name;
    rest &= ~k.bit;
  }
  if (rest != 0) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(rest));
    names += (names.empty() ? "" : ",") + std::string(buffer);
  }
  return names.empty() ? "-" : names;
}

const char* typeName(int32_t datatype) {
  switch (datatype) {
    case DT_INT16: return "int16";
    case DT_BOOL: return "bool";
    case DT_FSAMPLE: return "samples";
    case DT_FLOAT: return "float";
    case DT_INT32: return "int32";
    default: return "other";
  }
}

// The cast shows the bit pattern of a negative value: -1 gives 0xffffffff, which with its
// terminator fits the buffer.
std::string hexWord(int32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(v));
  return buffer;
}

int describe(const Streams& io, const std::string& path) {
  std::string error;
  std::unique_ptr<Library> library = Library::load(path, error);
  if (!library) return io.badInput(error);
  QNModuleProperties p;
  // Fields the module leaves unset then read as null or 0, and `text` prints a null string as
  // "(null)".
  std::memset(&p, 0, sizeof p);
  if (library->getModuleProperties(0, &p) == 0)
    return io.badInput("'" + path + "' describes no module 0");
  auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string("(null)"); };
  io.out << "name         " << text(p.name) << "\n";
  io.out << "id           " << text(p.id) << "\n";
  std::string about = text(p.about);
  std::string indented;
  // Later lines of the text are indented by 13 spaces, the width of the headings, to stay in the
  // same column.
  for (char c : about) indented += c == '\n' ? std::string("\n             ") : std::string(1, c);
  io.out << "about        " << indented << "\n";
  io.out << "flags1       " << p.flags1 << " (" << hexWord(p.flags1) << ")\n";
  io.out << "flags2       " << p.flags2 << " (" << hexWord(p.flags2) << ")\n";
  io.out << "sdk version  " << p.sdk_version << "\n";

  // The host is declared after the library and so is destroyed before it, while the module's code
  // is still loaded.
  Host host(*library);
  io.out << "pins         " << host.pins().size() << "\n";
  // The 2 is for the quotes put round a name, and 4 is the width of the heading "name".
  std::size_t nameWidth = 4;
  for (const PinInfo& pin : host.pins()) nameWidth = std::max(nameWidth, pin.name.size() + 2);
  char line[256];
  std::snprintf(line, sizeof line, "  %-5s %-*s %-9s %-7s %s\n", "index",
                static_cast<int>(nameWidth), "name", "direction", "type", "flags");
  io.out << line;
  for (std::size_t i = 0; i < host.pins().size(); ++i) {
    const PinInfo& pin = host.pins()[i];
    // A pin with an empty name prints as "" and one without a name as (null), so the two can be
    // told apart.
    const std::string name = pin.named ? "\"" + pin.name + "\"" : "(null)";
    std::snprintf(line, sizeof line, "  %-5zu %-*s %-9s %-7s %s %s\n", i,
                  static_cast<int>(nameWidth), name.c_str(),
                  pin.direction == DR_IN ? "in" : pin.direction == DR_OUT ? "out" : "?",
                  typeName(pin.datatype), hexWord(pin.flags).c_str(), flagNames(pin.flags).c_str());
    io.out << line;
  }
  return 0;
}

// Read as binary, so line ends reach the parser as they are in the file. `contents` is left alone
// when the file cannot be opened.
bool readFile(const std::string& path, std::string& contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  contents = buffer.str();
  return true;
}

int run(const Streams& io, const std::string& path, const std::string& scriptPath, bool json,
        const std::string& plotPath) {
  std::string error;
  std::unique_ptr<Library> library = Library::load(path, error);
  if (!library) return io.badInput(error);
  std::string source;
  if (!readFile(scriptPath, source)) return io.badInput("cannot read script '" + scriptPath + "'");

  int status = 0;
  // Copied out of the session, which is destroyed at the end of the inner block, before the plot
  // is drawn.
  std::vector<Sample> samples;
  int steps = 0;
  std::vector<PinInfo> pins;
  {
    Session session(*library, io.out, json);
    pins = session.pins();
    std::vector<Command> commands;
    try {
      commands = parseScript(source, session.pins());
    } catch (const ScriptError& e) {
      return io.badInput(scriptPath + ":" + std::to_string(e.line) + ": " + e.what());
    }
    // A script that initialises the GUI object first does it its own way.
    const bool ownInit = !commands.empty() && commands.front().op == Op::Init;
    // An empty script gets the usual initialisation too. Parsing has to come first, since its
    // first command decides this.
    session.start(!ownInit);
    if (!session.ready()) return io.badInput("'" + path + "' refused to create its objects");
    for (const Command& c : commands) {
      std::string failure;
      // The first failure ends the script, as later commands may rest on it. What was recorded up
      // to there is still collected and plotted.
      if (!session.run(c, failure)) {
        io.err << "qnhost: " << scriptPath << ":" << c.line << ": " << c.text << ": " << failure
                  << "\n";
        status = kFailed;
        break;
      }
    }
    samples = session.samples();
    steps = session.steps();
  }
  if (!plotPath.empty()) {
    std::ofstream out(plotPath, std::ios::binary);
    out << plotSvg(samples, steps, pins, "qnhost run " + scriptPath);
    // A file that could not be opened leaves the stream failed, so it is caught here too. This
    // status of 2 replaces a 1 from the script.
    if (!out) return io.badInput("cannot write plot '" + plotPath + "'");
  }
  return status;
}

int shell(const Streams& io, const std::string& path) {
  std::string error;
  std::unique_ptr<Library> library = Library::load(path, error);
  if (!library) return io.badInput(error);
  Session session(*library, io.out, false);
  session.start(true);
  if (!session.ready()) return io.badInput("'" + path + "' refused to create its objects");
  io.out << "qnhost shell: " << session.pins().size() << " pins; type help for commands\n";
  std::string text;
  int line = 0;
  while (true) {
    // The prompt has no line end, so it is flushed to be seen before the wait for input.
    io.out << "qnhost> " << std::flush;
    if (!std::getline(io.in, text)) break;
    ++line;
    Command c;
    try {
      // False means the line holds nothing to run, so the prompt simply comes back.
      if (!parseLine(text, line, session.pins(), true, c)) continue;
    } catch (const ScriptError& e) {
      io.out << "error: " << e.what() << "\n";
      continue;
    }
    std::string failure;
    if (!session.run(c, failure)) {
      // Quitting also arrives as a run that returns false, so it is tested before the failure is
      // printed as an error. Real errors go to the output beside the prompt and leave the session
      // open.
      if (session.quitRequested()) break;
      io.out << "error: " << failure << "\n";
    }
  }
  // Ends the prompt's line when input stops or the user quits.
  io.out << "\n";
  return 0;
}

}  // namespace

namespace qnhost {

int runQnhost(std::vector<std::string> args, std::istream& in, std::ostream& out,
              std::ostream& err) {
  const Streams io{in, out, err};
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    io.out << kUsage << "\n" << scriptHelp();
    // Help that was asked for is a success; a call without arguments prints the same text but
    // counts as bad input.
    return args.empty() ? kBadInput : 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  bool json = false;
  std::string plot;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Options may stand anywhere after the command, but these two belong to `run`: with another
    // command they fall through to the unknown option message.
    if (args[i] == "--json" && command == "run") {
      json = true;
    } else if (args[i] == "--plot" && command == "run") {
      if (i + 1 >= args.size()) return io.badInput("--plot needs a file name");
      // The step of `i` consumes the file name, which would otherwise be counted as a positional
      // argument.
      plot = args[++i];
    } else if (args[i].rfind("--", 0) == 0) {
      return io.badInput("unknown option '" + args[i] + "' for " + command);
    } else {
      positional.push_back(args[i]);
    }
  }
  // The number of positional arguments must match exactly; one too many or too few ends in the
  // usage text, like an unknown command.
  if (command == "describe" && positional.size() == 1) return describe(io, positional[0]);
  if (command == "run" && positional.size() == 2) return run(io, positional[0], positional[1], json, plot);
  if (command == "shell" && positional.size() == 1) return shell(io, positional[0]);
  io.err << kUsage;
  return kBadInput;
}

}  // namespace qnhost
