#include "refhost/DynamicLibrary.h"
#include "refhost/ProcessEnd.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ucontext.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/CallForm.h"
#include "platform/Pages.h"
#include "io/ReportOutput.h"
#include "refhost/Realtime.h"
#include "refhost/SourceLines.h"

namespace refhost {
namespace {

class PosixLibrary final : public DynamicLibrary {
 public:
  explicit PosixLibrary(void* handle) : m_handle(handle) {}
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
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_before[std::size(kFaults)];  // what each fault did before ours

// The report's tail for a fatal end (setFatalReport), and where the report
// goes (reportOutput's descriptor, once made).
char g_fatalTail[512];
std::size_t g_fatalTailLength = 0;
int g_reportDescriptor = -1;

void writeTo(int descriptor, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(descriptor, data, n);
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}
void writeAll(const char* data, std::size_t n) { writeTo(2, data, n); }

// The report's tail, then the line: what a fatal end leaves.
void writeFatal() {
  if (g_reportDescriptor >= 0) writeTo(g_reportDescriptor, g_fatalTail, g_fatalTailLength);
  writeAll(g_fatalLine, g_fatalLength);
}

// Ends the process at once, past any _exit of ours below.
[[noreturn]] void endNow(int code) {
  syscall(SYS_exit_group, code);
  __builtin_unreachable();
}

// This program's file, where a tool's main asked for crash lines
// (answerCrashLineRequest): a fresh copy of it looks a crash's source line
// up, since the crashed process may not allocate.
char g_self[PATH_MAX] = {};
const char kLineRequest[] = "--qn-source-line";

// " at FILE:LINE" for `offset` in `module`, to standard error, from a fresh
// copy of this program: a fork without the atfork handlers, and exec (what
// a signal handler may do).
void writeSourceLine(const char* module, uintptr_t offset) {
#if defined(SYS_fork)
  if (g_self[0] == '\0') return;
  char hex[2 * sizeof offset + 1];
  int n = 0;
  do {
    hex[n++] = "0123456789abcdef"[offset % 16];
    offset /= 16;
  } while (offset != 0);
  std::reverse(hex, hex + n);
  hex[n] = '\0';
  const auto pid = static_cast<pid_t>(syscall(SYS_fork));
  if (pid == 0) {
    char* const args[] = {g_self, const_cast<char*>(kLineRequest), const_cast<char*>(module), hex, nullptr};
    execv(g_self, args);
    _exit(127);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
#else
  (void)module;
  (void)offset;
#endif
}

// Bytes of this process's memory, or fewer where it is not mapped: a read
// that cannot fault, for a signal handler.
std::size_t readMemory(uintptr_t from, void* into, std::size_t n) {
  iovec local{into, n};
  iovec remote{reinterpret_cast<void*>(from), n};
  const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Whether the instruction that ends at `address` is a call; `target` the
// direct call's destination, else 0.
bool callEndsAt(uintptr_t address, uintptr_t& target) {
  unsigned char before[8];
  if (readMemory(address - sizeof before, before, sizeof before) != sizeof before) return false;
  const CallForm form = callEndingAt(before);
  target = form.kind == CallForm::Relative ? address + static_cast<uintptr_t>(static_cast<intptr_t>(form.displacement)) : 0;
  return form.kind != CallForm::None;
}

// The module's frames that called the faulting one, innermost first: the
// return addresses into the module on the faulting thread's stack that
// follow a call (a direct call's destination at or below the frame inside
// it). The modules carry no unwind tables to walk, so this is the stack's
// word for it.
int crashCallers(uintptr_t pc, uintptr_t sp, uintptr_t base, uintptr_t* callers, int most) {
  uintptr_t words[2048];
  const std::size_t n = readMemory(sp, words, sizeof words) / sizeof(uintptr_t);
  int found = 0;
  uintptr_t inner = pc;
  for (std::size_t k = 0; k < n && found < most; ++k) {
    const uintptr_t w = words[k];
    Dl_info where;
    if (w <= base || dladdr(reinterpret_cast<void*>(w), &where) == 0 ||
        reinterpret_cast<uintptr_t>(where.dli_fbase) != base)
      continue;
    uintptr_t target = 0;
    if (!callEndsAt(w, target)) continue;
    if (target != 0 && (target > inner || inner - target > (uintptr_t{1} << 20))) continue;
    callers[found++] = w;
    inner = w;
  }
  return found;
}

// "crash: signal 11 at Module.qnm+0x15a0 at /src/Module.cpp:42, from
// Module.qnm+0x1620 at /src/Module.cpp:60": the faulting instruction's
// module and offset, the module's source line where its debug information
// has it, then the module's frames that called it. Only what is safe in a
// signal handler: the heap may be what broke.
void writeCrash(int signal, void* context) {
  uintptr_t pc = 0, sp = 0;
#if defined(__x86_64__)
  pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  sp = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
  pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EIP]);
  sp = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ESP]);
#endif
  char line[512];
  Dl_info where;
  int n = 0;
  if (pc != 0 && dladdr(reinterpret_cast<void*>(pc), &where) != 0 && where.dli_fname != nullptr &&
      where.dli_fbase != nullptr) {
    const char* file = std::strrchr(where.dli_fname, '/');
    const uintptr_t offset = pc - reinterpret_cast<uintptr_t>(where.dli_fbase);
    n = std::snprintf(line, sizeof line, "crash: signal %d at %s+0x%lx", signal,
                      file != nullptr ? file + 1 : where.dli_fname, static_cast<unsigned long>(offset));
    if (n > 0) writeAll(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
    writeSourceLine(where.dli_fname, offset);
    constexpr int kCallers = 4;
    uintptr_t callers[kCallers];
    const auto base = reinterpret_cast<uintptr_t>(where.dli_fbase);
    const int found = sp != 0 ? crashCallers(pc, sp, base, callers, kCallers) : 0;
    for (int k = 0; k < found; ++k) {
      // (A return address: the call is the instruction before it.)
      const uintptr_t at = callers[k] - 1 - base;
      n = std::snprintf(line, sizeof line, ", from %s+0x%lx", file != nullptr ? file + 1 : where.dli_fname,
                        static_cast<unsigned long>(at));
      if (n > 0) writeAll(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
      writeSourceLine(where.dli_fname, at);
    }
    writeAll("\n", 1);
    return;
  } else {
    n = std::snprintf(line, sizeof line, "crash: signal %d at 0x%lx\n", signal, static_cast<unsigned long>(pc));
  }
  if (n > 0) writeAll(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

// Calls the handler the fault had before ours, where it had one.
bool callBefore(int signal, siginfo_t* info, void* context) {
  for (std::size_t k = 0; k < std::size(kFaults); ++k) {
    if (kFaults[k] != signal) continue;
    const struct sigaction& before = g_before[k];
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
      before.sa_sigaction(signal, info, context);
      return true;
    }
    if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN &&
        before.sa_handler != nullptr) {
      before.sa_handler(signal);
      return true;
    }
  }
  return false;
}

void onFault(int signal, siginfo_t* info, void* context) {
  // A write into a page the guard compare watches: opened and marked, and
  // the write goes on (see platform/Pages.h).
  if (signal == SIGSEGV && info != nullptr && openWatchedPage(reinterpret_cast<uintptr_t>(info->si_addr))) return;
  if ((signal == SIGSEGV || signal == SIGBUS) && info != nullptr) {
    char line[256];
    writeAll(line, describeFault(reinterpret_cast<uintptr_t>(info->si_addr), line, sizeof line));
  }
  if (signal != SIGABRT && context != nullptr) writeCrash(signal, context);
  if (g_fatalLength != 0) {
    writeFatal();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own report of the fault follows ours, and it ends the
    // process (with the status the tool gave it).
    if (callBefore(signal, info, context)) return;
#endif
    endNow(g_fatalCode);
  }
  // Otherwise what the fault did before: a sanitizer's report, say, or the
  // default, which ends the process by the signal.
  if (callBefore(signal, info, context)) return;
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void onExit() {
  if (g_fatalLength == 0) return;
  writeFatal();
  endNow(g_fatalCode);
}

}  // namespace

bool standardInputIsTerminal() { return isatty(0) == 1; }
bool standardErrorIsTerminal() { return isatty(2) == 1; }

namespace {
// Some of the bytes, or -1; an interrupted write is tried again.
long writeSome(int descriptor, const char* data, std::size_t n) {
  for (;;) {
    const ssize_t w = ::write(descriptor, data, n);
    if (w >= 0 || errno != EINTR) return static_cast<long>(w);
  }
}
}  // namespace

std::ostream& reportOutput() {
  // Both live to the end of the process: the report is written up to it.
  static std::ostream* stream = nullptr;
  if (stream == nullptr) {
    std::fflush(stdout);
    // (Not inherited by a child process; a closed descriptor 1 stays one
    // for the report, whose writes then fail.)
    const int kept = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (kept >= 0) dup2(2, 1);
    g_reportDescriptor = kept;
    stream = new std::ostream(new DescriptorBuffer(kept, &writeSome));
  }
  return *stream;
}

void installFaultHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Its own stack, so that a stack overflow is reported too.
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_sp = g_fatalStack;
  stack.ss_size = sizeof g_fatalStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = onFault;
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (std::size_t k = 0; k < std::size(kFaults); ++k) sigaction(kFaults[k], &action, &g_before[k]);
}

void reportCrashes() { installFaultHandler(); }

bool answerCrashLineRequest(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kLineRequest) == 0) {
    char* end = nullptr;
    const uint64_t offset = std::strtoull(argv[3], &end, 16);
    std::vector<SourceLine> lines;
    try {
      lines = findSourceLines(argv[2], offset);
    } catch (const std::exception&) {
    }
    for (const SourceLine& l : lines)
      if (!realtime::isToolchainSource(l.file)) {
        const std::string text = " at " + l.file + ":" + std::to_string(l.line);
        writeAll(text.data(), text.size());
        break;
      }
    return true;
  }
  const ssize_t n = readlink("/proc/self/exe", g_self, sizeof g_self - 1);
  g_self[n > 0 ? n : 0] = '\0';
  return false;
}

void setFatalReportTail(const std::string& text) {
  g_fatalTailLength = 0;
  const std::size_t n = std::min(text.size(), sizeof g_fatalTail);
  std::memcpy(g_fatalTail, text.data(), n);
  g_fatalTailLength = n;
}

void setFatalReport(const std::string& line, int code) {
  static bool atExit = false;
  installFaultHandler();
  if (!atExit) {
    atExit = true;
    std::atexit(onExit);
  }
  g_fatalLength = 0;
  g_fatalTailLength = 0;
  g_fatalCode = code;
  const std::size_t n = std::min(line.size(), sizeof g_fatalLine);
  std::memcpy(g_fatalLine, line.data(), n);
  g_fatalLength = n;
}

void endProcessNow(const std::string& line, int code, const std::string& tail, LineTo to) {
  if (g_reportDescriptor >= 0 && !tail.empty()) writeTo(g_reportDescriptor, tail.data(), tail.size());
  writeTo(to == LineTo::StandardOutput ? 1 : 2, line.data(), line.size());
  endNow(code);
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// A Linux module asks no one about the keyboard: nothing to hold.
void holdKey(int, bool) {}

std::string executableDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace refhost

#if defined(QN_HOST_OWNS_EXIT)
// A module that ends the process with _exit or _Exit (from a fault handler
// of its own, say) while a fatal report is set ends it with the report. The
// tools export these (and abort, below) to the modules they load (host/CMakeLists.txt),
// so a module's call comes here before the C library's. (Not under the
// sanitizers, whose runtimes have their own _exit. The C library declares
// both noreturn.)
extern "C" void _exit(int code) {
  if (refhost::g_fatalLength != 0) {
    refhost::writeFatal();
    code = refhost::g_fatalCode;
  }
  refhost::endNow(code);
}
extern "C" void _Exit(int code) { _exit(code); }

// The same for abort: the C library's sets SIGABRT back to its default and
// raises it, past any handler, so that a module that ignores SIGABRT and
// aborts would end the process with no report. With none set, this does
// what the C library's does.
extern "C" void abort(void) {
  if (refhost::g_fatalLength != 0) {
    refhost::writeFatal();
    refhost::endNow(refhost::g_fatalCode);
  }
  sigset_t abrt;
  sigemptyset(&abrt);
  sigaddset(&abrt, SIGABRT);
  sigprocmask(SIG_UNBLOCK, &abrt, nullptr);
  raise(SIGABRT);  // a handler that returns is not the end
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
  refhost::endNow(127);
}
#endif
