// Runs a group of checks, in a child process with a time limit or in this
// process, and collects its verdicts. A group has run only when its process
// says so: a child that ends before writing its end line has failed "ran to
// the end", whatever its exit code.
#pragma once

#include <string>
#include <vector>

#include "Registry.h"

namespace qnval {

// One result as a line of a child's result file, and back.
std::string encodeResult(const Result& r);
bool decodeResult(const std::string& line, Result& r);

// The child's side: runs `group` on `options`, writing each verdict to
// `resultPath` as it is made and the end line once the group has returned.
int runChild(const Group& group, const Options& options, const std::string& resultPath);

// Empty when the child processes can have their scratch files, else a
// one-line reason: an unusable temporary folder is the user's to mend, not
// the module's failure.
std::string scratchFolderProblem();
// Removes the scratch files ("qnval-PID-...") of runs whose process is gone
// (killed outright, they could not remove their own).
void removeStaleScratchFiles();

// The parent's side. Results come back once the child has ended.
std::vector<Result> runIsolated(const Group& group, const Options& options, double timeoutSeconds);

// In this process, each verdict to `sink` as it is made. A group that runs
// past `timeoutSeconds`, crashes or ends the process ends it with status 1,
// after a line naming the group (the timeout's on standard output, or
// standard error when `toStderr`; the others' on standard error).
void runInProcess(const Group& group, const Options& options, double timeoutSeconds, const Sink& sink,
                  bool toStderr);

}  // namespace qnval
