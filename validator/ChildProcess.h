// What the validator needs from the platform: running one of its own groups
// in a child process with a time limit, ending cleanly when it is stopped,
// and the process's memory.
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
  // Processes the child started (and theirs) still running when it ended;
  // they were ended with it.
  int survivors = 0;
  std::string describe() const;
  // Which way it ended, as a result's `how` says it: "not started", "timed
  // out", "crashed" (a signal; an exception code on Windows) or "exited".
  const char* how() const;
};

// Runs this executable again with `args` (without the program name), its
// standard error into `stderrPath`, and stops it after `timeoutSeconds`.
// Every process it starts ends with it (a process group and a subreaper on
// Linux, a job object on Windows); those still running are counted.
// Should this process be stopped meanwhile (a signal, the console closing),
// the child is killed and `scratchFiles` are removed first.
ChildStatus runSelf(const std::vector<std::string>& args, const std::vector<std::string>& scratchFiles,
                    const std::string& stderrPath, double timeoutSeconds);

// Called first in a child: it dies with its parent, and (POSIX) writes no
// file beyond 16 MiB, standard error's scratch file included.
void becomeChild();

// A path for a scratch file in the system's temporary folder (UTF-8).
std::string scratchPath(const std::string& name);
void removeFile(const std::string& path);


// Memory the process holds (resident or private bytes), for leak checks.
uint64_t processMemoryBytes();

int processId();
// Whether a process with this id runs (or may: one we may not ask about).
bool processRuns(int id);

}  // namespace qnval
