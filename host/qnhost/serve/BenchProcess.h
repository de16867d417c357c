// The copy of qnhost that runs the module for `qnhost serve`, with pipes on
// its standard streams: a module that crashes or hangs ends that copy, never
// the server. Made per system in platform/<system>/.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qnhost {

class BenchProcess {
 public:
  // Starts this executable again with `args` (without the program name);
  // null and the reason in `error` when it could not be started.
  static std::unique_ptr<BenchProcess> start(const std::vector<std::string>& args, std::string& error);
  // Ends the copy if it still runs.
  virtual ~BenchProcess() = default;

  // One line to its standard input; false once it is gone.
  virtual bool writeLine(const std::string& line) = 0;
  // The next line of its standard output, or of its standard error (each
  // from one thread only); false at the stream's end.
  virtual bool readLine(std::string& line) = 0;
  virtual bool readErrorLine(std::string& line) = 0;
  // Waits for its end and says how it ended ("exited with code 3", "killed
  // by signal 11 (Segmentation fault)", "ended by exception 0xc0000005").
  virtual std::string wait() = 0;
  // Ends it now (a hung module).
  virtual void kill() = 0;

 protected:
  BenchProcess() = default;
};

}  // namespace qnhost
