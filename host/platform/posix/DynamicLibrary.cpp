/*
 * Loads module libraries through the dynamic linker, and keeps a last line ready to print should
 * the process crash or exit early. Setting that line stores it with an exit code in static memory
 * and, the first time, hooks the fault signals and exit. Both hooks read this state, and a length
 * of zero tells them to stand aside.
 */
#include "qnhost/DynamicLibrary.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>


namespace qnhost {
namespace {

class PosixLibrary final : public DynamicLibrary {
 public:
  explicit PosixLibrary(void* handle) : m_handle(handle) {}
  // Pointers got from symbol must not be used once this object is gone.
  ~PosixLibrary() override { dlclose(m_handle); }
  PosixLibrary(const PosixLibrary&) = delete;
  PosixLibrary& operator=(const PosixLibrary&) = delete;

  void* symbol(const char* name) override { return dlsym(m_handle, name); }

 private:
  void* m_handle;
};

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& full, const std::string& name,
                                                     std::string& error) {
  // The full path: a bare name would make dlopen search the library path.
  void* handle = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = "cannot load '" + name + "': " + (why != nullptr ? why : "not a loadable library");
    return nullptr;
  }
  return std::make_unique<PosixLibrary>(handle);
}

namespace {

char g_fatalLine[512];
std::size_t g_fatalLength = 0;
int g_fatalCode = 0;
char g_fatalStack[64 * 1024];

void writeFatal() {
  const char* data = g_fatalLine;
  std::size_t n = g_fatalLength;
  while (n > 0) {
    // write may be called from a signal handler, unlike stdio, and may take only part of the text,
    // hence the loop.
    const ssize_t w = write(2, data, n);
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void onFault(int signal) {
  if (g_fatalLength == 0) {
    ::signal(signal, SIG_DFL);
    // The signal stays blocked while its handler runs, so this one strikes, with the default
    // action, on return.
    raise(signal);
    return;
  }
  writeFatal();
  _exit(g_fatalCode);
}

void onExit() {
  if (g_fatalLength == 0) return;
  writeFatal();
  // Replaces the status given to exit with the stored code.
  _exit(g_fatalCode);
}

}  // namespace

bool standardInputIsTerminal() { return isatty(0) == 1; }

void setFatalReport(const std::string& line, int code) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    // Its own stack, so that a stack overflow is reported too.
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = g_fatalStack;
    stack.ss_size = sizeof g_fatalStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onFault;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(s, &action, nullptr);
    std::atexit(onExit);
  }
  g_fatalLength = 0;
  g_fatalCode = code;
  // A longer line is cut: of 600 bytes the first 512 stay. An empty line leaves the length at
  // zero, which disarms both hooks.
  const std::size_t n = std::min(line.size(), sizeof g_fatalLine);
  std::memcpy(g_fatalLine, line.data(), n);
  g_fatalLength = n;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string executableDirectory() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the path is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace qnhost
