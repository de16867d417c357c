#include "ChildProcess.h"


#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace qnval {

std::string ChildStatus::describe() const {
  if (!started) return "could not be started";
  if (timedOut) return "timed out";
  if (signalled) {
    const char* name = strsignal(code);
    return "killed by signal " + std::to_string(code) + (name != nullptr ? std::string(" (") + name + ")" : "");
  }
  return "exited with code " + std::to_string(code);
}

const char* ChildStatus::how() const {
  return !started ? "not started" : timedOut ? "timed out" : signalled ? "crashed" : "exited";
}

namespace {

// The child running now and its scratch files, for the signal handler:
// fixed storage, since a handler may not allocate.
constexpr int kScratchFiles = 4;
volatile sig_atomic_t g_child = 0;
char g_scratch[kScratchFiles][PATH_MAX];

void onStop(int signal) {
  if (g_child > 0) kill(-static_cast<pid_t>(g_child), SIGKILL);  // its process group
  for (auto& path : g_scratch)
    if (path[0] != '\0') unlink(path);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void handleStops() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &action, nullptr);
}

// The parent process and process group of `pid`, from /proc; false for a
// zombie or a process that is gone.
bool parentAndGroup(pid_t pid, pid_t& parent, pid_t& group) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  char text[512];
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // "pid (name) state ppid pgrp ...": the name may hold spaces and ')'.
  const char* close = std::strrchr(text, ')');
  char state = 0;
  int p = 0, g = 0;
  if (close == nullptr || std::sscanf(close + 1, " %c %d %d", &state, &p, &g) != 3) return false;
  parent = p;
  group = g;
  return state != 'Z' && state != 'X';
}

// Ends what is left of a child that has ended: the processes of its group,
// and those reparented to this process (its subreaper) from it, which left
// the group. Answers how many were still running.
int endSurvivors(pid_t group) {
  int found = 0;
  const pid_t self = getpid();
  for (int round = 0; round < 50; ++round) {
    int running = 0;
    // Counted before the group is killed: one killed first (a child that
    // has not yet left the group) would be gone before the count saw it.
    if (DIR* proc = opendir("/proc")) {
      while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        pid_t parent = 0, itsGroup = 0;
        if (*end != '\0' || pid <= 0 || pid == self || !parentAndGroup(static_cast<pid_t>(pid), parent, itsGroup)) continue;
        if (itsGroup != group && parent != self) continue;
        kill(static_cast<pid_t>(pid), SIGKILL);
        ++running;
      }
      closedir(proc);
    }
    kill(-group, SIGKILL);
    if (round == 0) found = running;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (running == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return found;
}

}  // namespace

ChildStatus runSelf(const std::vector<std::string>& args, const std::vector<std::string>& scratchFiles,
                    const std::string& stderrPath, double timeoutSeconds) {
  ChildStatus status;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return status;
  self[n] = '\0';

  std::vector<std::string> all{self};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  handleStops();
  for (int k = 0; k < kScratchFiles; ++k) {
    const std::string path = static_cast<std::size_t>(k) < scratchFiles.size() ? scratchFiles[static_cast<std::size_t>(k)] : "";
    std::snprintf(g_scratch[k], sizeof g_scratch[k], "%s", path.size() < PATH_MAX ? path.c_str() : "");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Orphans of the child's come to this process, not to init.
  static const bool reaping = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)reaping;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, numbered as the child
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return status;
  g_child = pid;
  status.started = true;

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
  int wstatus = 0;
  while (true) {
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      status.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  status.survivors = endSurvivors(pid);
  g_child = 0;
  if (status.timedOut) return status;
  if (WIFSIGNALED(wstatus)) {
    status.signalled = true;
    status.code = WTERMSIG(wstatus);
  } else {
    status.code = WEXITSTATUS(wstatus);
  }
  return status;
}

void becomeChild() {
  // Killed with the parent, however it ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // No file of the child grows past this: a module that writes to standard
  // error without end fills the scratch file the parent reads only the
  // tail of, not the disk. Its further writes fail (EFBIG) instead of
  // ending it.
  constexpr rlim_t kLargestFile = 16u << 20;
  struct rlimit files;
  if (getrlimit(RLIMIT_FSIZE, &files) == 0 && (files.rlim_cur == RLIM_INFINITY || files.rlim_cur > kLargestFile)) {
    files.rlim_cur = kLargestFile;
    setrlimit(RLIMIT_FSIZE, &files);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

std::string scratchPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + name;
}

void removeFile(const std::string& path) { std::remove(path.c_str()); }

bool processRuns(int id) { return id > 0 && (kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH); }

uint64_t processMemoryBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int read = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

int processId() { return static_cast<int>(getpid()); }

}  // namespace qnval
