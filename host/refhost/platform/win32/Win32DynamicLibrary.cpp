#include "refhost/DynamicLibrary.h"
#include "refhost/ProcessEnd.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "refhost/Files.h"
#include "refhost/Realtime.h"
#include "refhost/Win32CommandLine.h"

#include "diagnostics/watch/win32/Win32Imports.h"
#include "platform/Pages.h"
#include "io/ReportOutput.h"

namespace refhost {
namespace {

// The keys the host holds for the modules it answers, by virtual-key code.
volatile LONG g_held[256];

// The module's GetAsyncKeyState: the top bit of a key the host holds.
SHORT WINAPI hostAsyncKeyState(int virtualKey) {
  return virtualKey >= 0 && virtualKey < 256 && g_held[virtualKey] != 0 ? static_cast<SHORT>(0x8000) : 0;
}

class WindowsLibrary final : public DynamicLibrary {
 public:
  explicit WindowsLibrary(HMODULE handle) : m_handle(handle) {}
  ~WindowsLibrary() override { FreeLibrary(m_handle); }
  WindowsLibrary(const WindowsLibrary&) = delete;
  WindowsLibrary& operator=(const WindowsLibrary&) = delete;

  void* symbol(const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(m_handle, name));
  }

  // The module's import slots of GetAsyncKeyState go to the host's.
  bool answerKeyboard() override {
    forEachImportSlot(m_handle, [](const char* name, void** slot) {
      if (std::strcmp(name, "GetAsyncKeyState") == 0) writeImportSlot(slot, reinterpret_cast<void*>(&hostAsyncKeyState));
    });
    return true;
  }

 private:
  HMODULE m_handle;
};

std::string lastErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = text != nullptr ? text : "error " + std::to_string(code);
  // Messages with inserts ("Bad EXE format for %1.") are kept as the code.
  if (result.find('%') != std::string::npos) result = "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  return result;
}

}  // namespace

void holdKey(int virtualKey, bool held) {
  if (virtualKey >= 0 && virtualKey < 256) InterlockedExchange(&g_held[virtualKey], held ? 1 : 0);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& full, const std::string& name,
                                                     std::string& error) {
  // By its full path: a bare or relative name would be looked up beside the
  // executable first and could load another file of the same name.
  const std::wstring wide = nativePath(full).wstring();
  // No error dialog for a file that is not a library.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const std::string why = handle == nullptr ? lastErrorText() : std::string();
  SetErrorMode(previous);
  if (handle == nullptr) {
    error = "cannot load '" + name + "': " + why;
    return nullptr;
  }
  return std::make_unique<WindowsLibrary>(handle);
}

namespace {

char g_fatalLine[512];
DWORD g_fatalLength = 0;
UINT g_fatalCode = 0;

// The report's tail for a fatal end (setFatalReport), and where the report
// goes (reportOutput's handle, once made).
char g_fatalTail[512];
DWORD g_fatalTailLength = 0;
HANDLE g_reportHandle = INVALID_HANDLE_VALUE;

// The report's tail, then the line: what a fatal end leaves.
void writeFatal() {
  DWORD written = 0;
  if (g_reportHandle != INVALID_HANDLE_VALUE && g_fatalTailLength > 0)
    WriteFile(g_reportHandle, g_fatalTail, g_fatalTailLength, &written, nullptr);
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_fatalLine, g_fatalLength, &written, nullptr);
}

LPTOP_LEVEL_EXCEPTION_FILTER g_before = nullptr;  // the filter before ours

// "crash: exception 0xC0000005 at Module.qnm+0x15a0 at /src/Module.cpp:42":
// where the faulting instruction lies, in the module's own line where its
// debug information has it.
// Then the module's frames that called it: ", from Module.qnm+0x1620 at
// /src/Module.cpp:60".
void writeCrash(const EXCEPTION_RECORD& r, const CONTEXT* context) {
  char head[64];
  std::snprintf(head, sizeof head, "crash: exception 0x%08lX at ", static_cast<unsigned long>(r.ExceptionCode));
  const auto fault = reinterpret_cast<uintptr_t>(r.ExceptionAddress);
  // (One past the instruction: the lookup takes return addresses.)
  std::string line = head + realtime::whereIs({fault + 1});
  if (context != nullptr)
    for (uintptr_t caller : realtime::faultCallers(fault, reinterpret_cast<const void*>(context->Esp)))
      line += ", from " + realtime::whereIs({caller});
  line += "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// A write into a page the guard compare watches: opened and marked, and the
// write goes on (see platform/Pages.h). First of all handlers, ahead of any
// frame handler of the module's, for which the write never faulted.
LONG WINAPI onWatchedWrite(EXCEPTION_POINTERS* fault) {
  const EXCEPTION_RECORD* r = fault != nullptr ? fault->ExceptionRecord : nullptr;
  if (r != nullptr && r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2 &&
      r->ExceptionInformation[0] == 1 && openWatchedPage(static_cast<uintptr_t>(r->ExceptionInformation[1])))
    return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI onFault(EXCEPTION_POINTERS* fault) {
  const EXCEPTION_RECORD* r = fault != nullptr ? fault->ExceptionRecord : nullptr;
  const UINT code = r != nullptr ? static_cast<UINT>(r->ExceptionCode) : 0xC0000001u;
  // A fault while this one is reported (the lookup reads the module's
  // files, on what stack is left) ends the process at once.
  static LONG reporting = 0;
  if (InterlockedIncrement(&reporting) > 1) TerminateProcess(GetCurrentProcess(), g_fatalLength != 0 ? g_fatalCode : code);
  if (r != nullptr && r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2) {
    char line[256];
    const std::size_t n = describeFault(static_cast<uintptr_t>(r->ExceptionInformation[1]), line, sizeof line);
    DWORD written = 0;
    if (n > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
  }
  // (Not after a stack overflow: too little stack is left for the lookup.)
  if (r != nullptr && r->ExceptionCode != EXCEPTION_STACK_OVERFLOW) writeCrash(*r, fault->ContextRecord);
  if (g_fatalLength == 0) {
    const LONG before = g_before != nullptr ? g_before(fault) : EXCEPTION_CONTINUE_SEARCH;
    InterlockedDecrement(&reporting);
    if (before != EXCEPTION_CONTINUE_SEARCH) return before;
    // The process ends with the exception's code, as it would unhandled,
    // but without the system's crash debugger (Wine starts one by
    // default): a tool's child would leave it running in its job.
    TerminateProcess(GetCurrentProcess(), code);
  }
  writeFatal();
  TerminateProcess(GetCurrentProcess(), g_fatalCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

void onExit() {
  if (g_fatalLength == 0) return;
  writeFatal();
  TerminateProcess(GetCurrentProcess(), g_fatalCode);
}

}  // namespace

bool standardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}
bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {
// Some of the bytes, or -1.
long writeSome(int descriptor, const char* data, std::size_t n) {
  return _write(descriptor, data, n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n));
}
}  // namespace

std::ostream& reportOutput() {
  // Both live to the end of the process: the report is written up to it.
  static std::ostream* stream = nullptr;
  if (stream == nullptr) {
    std::fflush(stdout);
    const int kept = _dup(1);
    if (kept >= 0) {
      g_reportHandle = reinterpret_cast<HANDLE>(_get_osfhandle(kept));
      _setmode(kept, _O_BINARY);
      _dup2(2, 1);
      // A module that writes to the process's handle, not the C runtime's.
      SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    }
    stream = new std::ostream(new DescriptorBuffer(kept, &writeSome));
  }
  return *stream;
}

void installFaultHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Room for the filter to run after a stack overflow.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  g_before = SetUnhandledExceptionFilter(onFault);
  AddVectoredExceptionHandler(1, onWatchedWrite);
}

void reportCrashes() { installFaultHandler(); }

// (The crash filter looks the line up itself.)
bool answerCrashLineRequest(int, char**) { return false; }

void setFatalReportTail(const std::string& text) {
  g_fatalTailLength = 0;
  const std::size_t n = std::min(text.size(), sizeof g_fatalTail);
  std::memcpy(g_fatalTail, text.data(), n);
  g_fatalTailLength = static_cast<DWORD>(n);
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
  g_fatalCode = static_cast<UINT>(code);
  const std::size_t n = std::min(line.size(), sizeof g_fatalLine);
  std::memcpy(g_fatalLine, line.data(), n);
  g_fatalLength = static_cast<DWORD>(n);
}

void endProcessNow(const std::string& line, int code, const std::string& tail, LineTo to) {
  DWORD written = 0;
  if (g_reportHandle != INVALID_HANDLE_VALUE && !tail.empty())
    WriteFile(g_reportHandle, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr);
  WriteFile(GetStdHandle(to == LineTo::StandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), line.data(),
            static_cast<DWORD>(line.size()), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  for (;;) {
  }
}

}  // namespace refhost

// The C runtime's own split of the wide command line (msvcrt's export, by
// the rules that made argv): no shell32 to load, which costs each of the
// tools' processes some 40 ms under Wine.
struct QnStartInfo {
  int newMode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                                      QnStartInfo* startInfo);

namespace refhost {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  QnStartInfo start{0};
  if (__wgetmainargs(&n, &wide, &environment, 0, &start) != 0 || wide == nullptr)
    return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int k = 0; k < n; ++k) args.push_back(utf8Path(std::filesystem::path(wide[k])));
  return args;
}

namespace {
// One argument as the C runtime's command-line parser reads it back.
std::wstring commandLineArgument(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}
}  // namespace

bool selfCommandLine(const std::vector<std::string>& args, std::wstring& self, std::wstring& commandLine) {
  wchar_t file[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, file, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  self.assign(file, n);
  commandLine = commandLineArgument(self);
  for (const std::string& a : args) commandLine += L" " + commandLineArgument(nativePath(a).wstring());
  return true;
}

std::string executableDirectory() {
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return ".\\";
  std::string path(buffer, n);
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
}

}  // namespace refhost
