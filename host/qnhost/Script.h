// The scenario language of qnhost: one command a line, '#' starts a comment.
// The commands are declared once, in the table in Script.cpp: each row its
// word, its arguments and their parser, its help and the Session member
// that runs it. `qnhost --help` and the table in docs/qnhost.md are printed from it.
//
// PIN is an index or a quoted name. A VALUE is read by the pin's data type
// (float pins: 4, 0.5, nan, inf, -inf; others: integers, true, false); a
// quoted VALUE is the pin's text.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "refhost/Host.h"

namespace qnhost {

// The runner is built on the reference host library; its names are the
// runner's own vocabulary.
using namespace refhost;

class Session;
class Parser;
struct Command;

// What a command came to.
// Failed: the command's expectation or action failed (status 1); BadInput:
// what the command names cannot be used, a file it reads (status 2).
enum class Outcome { Done, Failed, BadInput, Quit };

// A row of the command table.
struct CommandRow {
  const char* word;
  const char* alias;        // or null
  std::size_t least, most;  // arguments after the word
  const char* usage;        // the arguments
  const char* help;
  bool shellOnly;
  void (*parse)(Parser&, Command&);  // or null: no arguments to read
  // Runs it; `failure` says what a failed command saw.
  Outcome (Session::*run)(const Command&, std::string& failure);
  // Its line is echoed before it runs (not for the shell's own listings,
  // nor for expect, whose line comes with its verdict).
  bool echoed;
};

// What an input pin is fed from, block after block.
enum class SignalKind { Constant, Ramp, Sine, Noise, Wav, Impulse };

// What an expectation on a sample pin measures, over the samples of the
// latest `process` or `samples` command; Status: the latest status the
// module sent for an audio-side pin; Idle: whether the last process call
// of the latest run asked for idle (`flag`). Response (dB at `a` Hz) and
// Latency (`count` samples) are of the impulse an input was fed in the
// latest run; Thd is of a tone of `a` Hz in the output.
enum class Measure { Every, Sample, Peak, Rms, Status, Idle, Response, Latency, Thd };

struct Command {
  const CommandRow* row = nullptr;
  int line = 0;
  std::string text;  // the line as written, without its comment
  int32_t pin = -1;
  uint32_t bits = 0;      // a pin value as the host stores it
  bool isText = false;    // set/expect: `words` holds the pin's text
  std::string words;      // a text value; fill wav: the file
  bool flag = false;      // init, echo
  bool timed = false;     // set: at `count` samples from now, announced
  int64_t count = 0;      // wait (ms), process (blocks), samples, block, clock, pincount, set/status/event delay
  int32_t opcode = 0, index = 0, value = 0;
  float opt = 0.0f;
  float tolerance = 0.0f;
  SignalKind signal = SignalKind::Constant;
  double a = 0.0, b = 0.0;  // fill: value | from, step | frequency, amplitude | seed, amplitude | amplitude;
                            // expect response, thd: the frequency
  Measure measure = Measure::Every;
  double expected = 0.0;    // sample expectations
};

struct ScriptError : std::runtime_error {
  ScriptError(int at, const std::string& what) : std::runtime_error(what), line(at) {}
  int line;
};

// Parses one line (possibly empty: returns false). Throws ScriptError.
// Without `pins` (the module not loaded yet) only the syntax is checked: a
// pin is any index or quoted name, a value any number.
bool parseLine(const std::string& text, int line, const std::vector<PinInfo>* pins, bool shell,
               Command& out);

// Parses a script line by line, handing each command to `each` as soon as
// it is read, so that memory does not grow with the script. Lines end in
// LF, CR LF or CR; a UTF-8 byte order mark is skipped. Throws ScriptError.
// Run it once without acting on the commands to find a broken script before
// any of it runs.
void forEachCommand(const std::string& source, const std::vector<PinInfo>* pins,
                    const std::function<void(const Command&)>& each);

// Commands made in code, as their lines parse, for a program that drives
// a session (analyze): no line is formatted and read back, so the numbers
// keep their doubles (a script's are floats), and the text made for the
// trace and for a failure names them in full. `pin` is the pin's
// description index.
Command fillCommand(int32_t pin, SignalKind kind, double a, double b);
Command statusCommand(int32_t pin, int32_t status);
Command samplesCommand(uint64_t samples);

// A script file's bytes; false and a one-line reason naming `path`.
bool readScriptFile(const std::string& path, std::string& contents, std::string& error);

// The commands with their usage and what they do, from the one table.
std::string scriptHelp();
// The same as a Markdown table, for docs/qnhost.md (`qnhost help --markdown`).
std::string scriptTableMarkdown();

}  // namespace qnhost
