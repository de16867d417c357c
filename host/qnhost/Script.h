// The scenario language of qnhost: one command a line, '#' starts a comment.
//
//   set PIN VALUE          the pin's slot, without telling the module
//   change PIN VALUE       set it and report the change (GUI opcode 7)
//   report PIN             report a change without setting anything
//   press PIN / release PIN   change a bool pin to 1 / 0
//   init true|false        GUI opcode 0 with that flag
//   wait MS                real time
//   process [N]            the audio object's process function, N times
//   gui OP [INDEX [VALUE [OPT]]]    a raw opcode to the GUI dispatcher
//   audio OP [INDEX [VALUE [OPT]]]  a raw opcode to the audio dispatcher
//   echo on|off            writes come back as opcode 7 before they return
//   expect PIN VALUE [TOLERANCE]    the pin's value in the host, or fail
//
// PIN is an index or a quoted name; VALUE is read by the pin's data type
// (float pins: 4, 0.5, nan, inf, -inf; others: integers, true, false).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qnhost/Host.h"

namespace qnhost {

enum class Op {
  Set, Change, Report, Press, Release, Init, Wait, Process, Gui, Audio, Echo, Expect,
  // Shell only.
  Help, Pins, Show, Quit,
};

struct Command {
  Op op = Op::Set;
  int line = 0;
  std::string text;  // the line as written, without its comment
  int32_t pin = -1;
  uint32_t bits = 0;      // a pin value as the host stores it
  bool flag = false;      // init, echo
  int64_t count = 0;      // wait (ms), process (times)
  int32_t opcode = 0, index = 0, value = 0;
  float opt = 0.0f;
  float tolerance = 0.0f;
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

const char* scriptHelp();

}  // namespace qnhost
