// Loading a module library, and the running program's place and
// arguments. How the process ends when a module it runs fails is in
// ProcessEnd.h; both are made per system in platform/<system>/.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace refhost {

class DynamicLibrary {
 public:
  virtual ~DynamicLibrary() = default;
  // Resolves an exported symbol by its undecorated name; null if absent.
  virtual void* symbol(const char* name) = 0;
  // From now on the module's questions about the keyboard (Windows:
  // GetAsyncKeyState) get the keys holdKey holds, not the desktop's; false
  // where a module asks no one (its Linux build sees no key held).
  virtual bool answerKeyboard() { return false; }

  // Loads the file at the full path `full` (UTF-8, already checked: see
  // Library::load) with every symbol resolved at once. Null and a one-line
  // reason naming the file as `name` in `error` on failure.
  static std::unique_ptr<DynamicLibrary> open(const std::string& full, const std::string& name,
                                              std::string& error);
};

// Holds a key down or lets it go (a Windows virtual-key code: 0x11 CTRL,
// 0x10 SHIFT, 0x12 ALT) for the modules whose keyboard the host answers.
// Process-wide, as the desktop's keyboard is.
void holdKey(int virtualKey, bool held);

// Folder of the running executable, with a trailing separator.
std::string executableDirectory();

// True when standard input is a terminal (someone typing), not a pipe or file.
bool standardInputIsTerminal();
// True when standard error is a terminal (someone watching).
bool standardErrorIsTerminal();

// The program's arguments as UTF-8, the program name first (on Windows read
// from the wide command line, so any file name comes through).
std::vector<std::string> utf8Arguments(int argc, char** argv);

}  // namespace refhost
