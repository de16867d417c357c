/*
 * Starts this same executable again with its standard streams on anonymous pipes, and opens an
 * address through the Windows shell. BenchProcess::start() creates the pipes and the process, then
 * gives the process handles and its own pipe ends to the object it returns, which closes them when
 * destroyed. Commands go in through writeLine(), replies come out through read(), and wait() turns
 * the exit code into text.
 */
#include "BenchProcess.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "refhost/Files.h"
#include "refhost/Win32CommandLine.h"

namespace qnhost {
namespace {

// The bytes a read of the pipe gave; 0 at its end or on an error.
std::size_t readSome(HANDLE pipe, char* into, std::size_t most) {
  DWORD n = 0;
  // Once the child's end is closed and the pipe is empty, ReadFile fails, which becomes the 0 that
  // marks the end.
  return ReadFile(pipe, into, static_cast<DWORD>(most), &n, nullptr) ? n : 0;
}

class Win32BenchProcess final : public BenchProcess {
 public:
  Win32BenchProcess(const PROCESS_INFORMATION& pi, HANDLE in, HANDLE out, HANDLE err)
      : m_process(pi.hProcess), m_thread(pi.hThread), m_in(in), m_out(out), m_err(err) {}
  ~Win32BenchProcess() override {
    // The wait has no time limit, so a child still running must be terminated before it.
    kill();
    wait();
    for (HANDLE h : {m_in, m_out, m_err, m_thread, m_process}) CloseHandle(h);
  }
  bool writeLine(const std::string& line) override {
    const std::string text = line + "\n";
    DWORD done = 0;
    while (done < text.size()) {
      DWORD n = 0;
      if (!WriteFile(m_in, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0)
        return false;
      done += n;
    }
    return true;
  }
  std::size_t read(Stream stream, char* into, std::size_t most) override {
    return readSome(stream == Stream::Output ? m_out : m_err, into, most);
  }
  std::string wait() override {
    // A process handle stays signalled after the end, so a repeated call returns at once with the
    // same code.
    WaitForSingleObject(m_process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    // Codes from 0xC0000000 up are error-severity NTSTATUS values: an access violation reads
    // "ended by exception 0xc0000005". The code kill() passes falls here too, as 0xc000013a.
    if (code >= 0xC0000000u) {
      char text[48];
      std::snprintf(text, sizeof text, "ended by exception 0x%08lx", static_cast<unsigned long>(code));
      return text;
    }
    return "exited with code " + std::to_string(code);
  }
  void kill() override {
    // A timeout of 0 asks for the state without waiting; a process that has ended keeps its own
    // exit code.
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) TerminateProcess(m_process, 0xC000013Au);
  }

 private:
  HANDLE m_process, m_thread, m_in, m_out, m_err;
};

// A pipe whose end `ours` stays in this process only.
bool makePipe(HANDLE& read, HANDLE& write, bool oursIsWrite) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read, &write, &inherit, 0)) return false;
  // Both ends were created inheritable, and ours is taken back here. If the child inherited the
  // write end of its own input, it would not see that input end when this process closes it.
  return SetHandleInformation(oursIsWrite ? write : read, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

std::unique_ptr<BenchProcess> BenchProcess::start(const std::vector<std::string>& args, std::string& error) {
  std::wstring self, line;
  if (!refhost::selfCommandLine(args, self, line)) {
    error = "cannot find this program's own file";
    return nullptr;
  }
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!makePipe(inRead, inWrite, true) || !makePipe(outRead, outWrite, false) || !makePipe(errRead, errWrite, false)) {
    error = "cannot make pipes";
    return nullptr;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer. Handle
  // inheritance must be on for the child to receive its three pipe ends.
  const BOOL started = CreateProcessW(self.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &pi);
  // With these left open here, reads of the child's output would not end when the child does.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    error = "cannot start this program again (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<BenchProcess>(new Win32BenchProcess(pi, inWrite, outRead, errRead));
}

}  // namespace qnhost

#include "Serve.h"

namespace qnhost {

// (shell32 loaded here only, when asked: imported, it would cost every
// start of the tool.)
bool openInBrowser(const std::string& url) {
  using Open = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  if (shell == nullptr) return false;
  FARPROC found = GetProcAddress(shell, "ShellExecuteW");
  Open open = nullptr;
  static_assert(sizeof open == sizeof found, "a function's address fits a function pointer");
  // Copying the bytes avoids a cast between unrelated function pointer types.
  std::memcpy(&open, &found, sizeof open);
  const std::wstring address = refhost::nativePath(url).wstring();
  // ShellExecuteW reports success by a value above 32; the HINSTANCE it returns is just a number.
  return open != nullptr &&
         reinterpret_cast<intptr_t>(open(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

}  // namespace qnhost
