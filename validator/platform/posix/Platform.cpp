/*
 * Runs this same executable again as a child with a time limit and turns its end into a status
 * that can be put in words, next to small helpers for scratch files, process id and memory use. It
 * leans on Linux's /proc for the executable's path and the resident size. The caller blocks until
 * the child has ended or been killed.
 */
#include "Platform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace qnval {

// The order matters: code is read only once a failed start and a timeout are ruled out, since
// runSelf leaves it unset in both.
std::string ChildStatus::describe() const {
  if (!started) return "could not be started";
  if (timedOut) return "timed out";
  if (signalled) {
    const char* name = strsignal(code);
    return "killed by signal " + std::to_string(code) + (name != nullptr ? std::string(" (") + name + ")" : "");
  }
  return "exited with code " + std::to_string(code);
}

ChildStatus runSelf(const std::vector<std::string>& args, const std::string& stderrPath,
                    double timeoutSeconds) {
  ChildStatus status;
  char self[PATH_MAX];
  // readlink adds no terminator, so one byte is kept back for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return status;
  self[n] = '\0';

  std::vector<std::string> all{self};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of all, which must not grow or go away before the spawn.
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return status;
  status.started = true;

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
  int wstatus = 0;
  while (true) {
    // WNOHANG returns 0 while the child runs, so the deadline is looked at about every 2 ms.
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child, which would otherwise stay a zombie.
      waitpid(pid, &wstatus, 0);
      status.timedOut = true;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFSIGNALED(wstatus)) {
    status.signalled = true;
    status.code = WTERMSIG(wstatus);
  } else {
    status.code = WEXITSTATUS(wstatus);
  }
  return status;
}

std::string scratchPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + name;
}

void removeFile(const std::string& path) { std::remove(path.c_str()); }

uint64_t processMemoryBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int read = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  // statm counts pages: 2560 resident pages of 4096 bytes give 10485760.
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

int processId() { return static_cast<int>(getpid()); }

}  // namespace qnval
