/*
 * Runs this same executable again as a child with its standard streams on pipes, and opens an
 * address in the desktop's browser. BenchProcess::start() makes the pipes, spawns the copy and
 * hands this process's three ends to the object it returns. From there writeLine() feeds the
 * child's input, read() drains its output or error stream, and wait() tells how it ended. The
 * destructor kills and reaps the child before it closes the pipes.
 */
#include "BenchProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace qnhost {
namespace {

// The bytes a read of the descriptor gave; 0 at its end or on an error.
std::size_t readSome(int fd, char* into, std::size_t most) {
  while (true) {
    const ssize_t n = ::read(fd, into, most);
    // A signal that arrives before any byte is not the end of the stream; without the retry the
    // caller would take it for one.
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

class PosixBenchProcess final : public BenchProcess {
 public:
  PosixBenchProcess(pid_t pid, int in, int out, int err) : m_pid(pid), m_in(in), m_out(out), m_err(err) {}
  ~PosixBenchProcess() override {
    // The kill comes first because wait() blocks until the child ends, and an idle child might
    // never end by itself.
    kill();
    wait();
    ::close(m_in);
    ::close(m_out);
    ::close(m_err);
  }
  bool writeLine(const std::string& line) override {
    const std::string text = line + "\n";
    std::size_t done = 0;
    // A pipe may take part of the text: if 4 of 10 bytes went, the next write starts at byte 4.
    while (done < text.size()) {
      const ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  std::size_t read(Stream stream, char* into, std::size_t most) override {
    return readSome(stream == Stream::Output ? m_out : m_err, into, most);
  }
  std::string wait() override {
    // A child can be reaped once, so the first call keeps the text and later calls repeat it.
    if (!m_ended) {
      int status = 0;
      while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
      // After the reaping the system may give the pid to another process, hence the test of this
      // flag in kill().
      m_ended = true;
      if (WIFSIGNALED(status)) {
        const int s = WTERMSIG(status);
        const char* name = strsignal(s);
        m_how = "killed by signal " + std::to_string(s) + (name != nullptr ? std::string(" (") + name + ")" : "");
      } else {
        m_how = "exited with code " + std::to_string(WEXITSTATUS(status));
      }
    }
    return m_how;
  }
  void kill() override {
    if (!m_ended) ::kill(m_pid, SIGKILL);
  }

 private:
  pid_t m_pid;
  int m_in, m_out, m_err;
  std::atomic<bool> m_ended{false};  // (kill may come from another thread than wait)
  std::string m_how;
};

}  // namespace

std::unique_ptr<BenchProcess> BenchProcess::start(const std::vector<std::string>& args, std::string& error) {
  char self[PATH_MAX];
  // readlink adds no terminator, so one byte of the buffer is held back for it.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    error = "cannot find this program's own file";
    return nullptr;
  }
  self[length] = '\0';
  int in[2], out[2], err[2];
  // Close-on-exec keeps these six descriptors out of the child; the copies dup2 makes at 0, 1 and
  // 2 lack the flag and survive.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    error = std::string("cannot make pipes: ") + std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv{self};
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  // The child's ends are closed next, started or not: while this process held out[1], a read of
  // out[0] would not end with the child.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns its error number, so the message uses that and not errno.
  if (failed != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    error = std::string("cannot start ") + self + ": " + std::strerror(failed);
    return nullptr;
  }
  // A write to a copy that is gone is an answer of false, not SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  return std::unique_ptr<BenchProcess>(new PosixBenchProcess(pid, in[1], out[0], err[0]));
}

}  // namespace qnhost

#include "Serve.h"

namespace qnhost {

bool openInBrowser(const std::string& url) {
  // The address is the argument, never part of a shell command.
  std::string program = "xdg-open", address = url;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A launcher that started but exited with another code than 0 also counts as no browser.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qnhost
