/*
 * Relaunches the running executable as a child process with a time limit and turns the outcome
 * into readable text. The launcher quotes its arguments into one command line, sends the child's
 * standard error to a file the caller names, waits, and records a start, a timeout or an exit code
 * in a status, which can then describe itself. Small helpers supply a temporary path, file
 * deletion, memory use and the process id.
 */
#include "Platform.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>

namespace qnval {
namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string quote(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote, so the pending run is doubled there and one
    // more escapes the quote: one backslash and a quote become three and a quote.
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // A trailing run is doubled so the closing quote still ends the argument.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

std::string ChildStatus::describe() const {
  if (!started) return "could not be started";
  if (timedOut) return "timed out";
  char buffer[64];
  // Exception codes come back as negative ints; -1073741819, for example, is 0xC0000005 once
  // unsigned.
  const unsigned code32 = static_cast<unsigned>(code);
  if (code32 >= 0xC0000000u) {
    const char* what = code32 == 0xC0000005u   ? " (access violation)"
                       : code32 == 0xC00000FDu ? " (stack overflow)"
                       : code32 == 0xC0000409u ? " (stack buffer overrun or fast fail)"
                       : code32 == 0xC000001Du ? " (illegal instruction)"
                                               : "";
    std::snprintf(buffer, sizeof buffer, "crashed with exception 0x%08X%s", code32, what);
    return buffer;
  }
  if (code == 3) return "exited with code 3 (abort)";
  return "exited with code " + std::to_string(code);
}

ChildStatus runSelf(const std::vector<std::string>& args, const std::string& stderrPath,
                    double timeoutSeconds) {
  ChildStatus status;
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  // A result of MAX_PATH means the path was cut short, so nothing is launched.
  if (n == 0 || n >= MAX_PATH) return status;
  std::string commandLine = quote(self);
  for (const std::string& a : args) commandLine += " " + quote(a);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE err = CreateFileA(stderrPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = nul;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  std::string mutableLine = commandLine;
  const BOOL created = CreateProcessA(self, &mutableLine[0], nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  // The child holds its own inherited copies, so these are closed whether or not it started.
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!created) return status;
  status.started = true;

  // Seconds become whole milliseconds: 2.5 waits 2500.
  const DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds * 1000));
  if (waited == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    // Termination is asynchronous; this wait returns once the child has really ended.
    WaitForSingleObject(process.hProcess, INFINITE);
    status.timedOut = true;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    status.code = static_cast<int>(code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

std::string scratchPath(const std::string& name) {
  char dir[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, dir);
  // The system's path already ends in a backslash, so the name is appended directly; on failure
  // the current directory is used.
  return (n == 0 || n >= MAX_PATH ? std::string(".\\") : std::string(dir)) + name;
}

void removeFile(const std::string& path) { DeleteFileA(path.c_str()); }

uint64_t processMemoryBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof counters))
    return 0;
  // The process's commit charge. PagefileUsage holds it on Windows as
  // PrivateUsage does; Wine fills only the former.
  return counters.PagefileUsage;
}

int processId() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace qnval
