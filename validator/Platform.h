// What the validator needs from the platform: running one of its own groups
// in a child process with a time limit, and the process's memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qnval {

struct ChildStatus {
  bool started = false;
  bool timedOut = false;
  bool signalled = false;  // POSIX: killed by a signal
  int code = 0;            // exit code, or the signal number
  std::string describe() const;
};

// Runs this executable again with `args` (without the program name), its
// standard error into `stderrPath`, and stops it after `timeoutSeconds`.
ChildStatus runSelf(const std::vector<std::string>& args, const std::string& stderrPath,
                    double timeoutSeconds);

// A path for a scratch file in the system's temporary folder.
std::string scratchPath(const std::string& name);
void removeFile(const std::string& path);

// Memory the process holds (resident or private bytes), for leak checks.
uint64_t processMemoryBytes();

int processId();

}  // namespace qnval
