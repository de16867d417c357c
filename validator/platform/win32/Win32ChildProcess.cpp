#include "ChildProcess.h"

#include <windows.h>

#include <cwchar>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "refhost/Files.h"
#include "refhost/Win32CommandLine.h"

namespace qnval {
namespace {

std::wstring wide(const std::string& utf8) { return refhost::nativePath(utf8).wstring(); }

// Every child is in this job, which kills them when this process ends,
// however it ends.
HANDLE childJob() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (j != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return j;
  }();
  return job;
}

// The last of what a child writes to standard error, read from its pipe
// on a thread of its own until every writer has closed it.
// Owned by its thread's caller; left to the thread (never freed) when the
// thread cannot be ended, since it still writes to it.
struct StderrTail {
  static constexpr std::size_t kKept = 1u << 20;
  HANDLE pipe;
  std::mutex lock;
  std::string kept;

  static DWORD WINAPI read(void* self) {
    auto* t = static_cast<StderrTail*>(self);
    char chunk[65536];
    DWORD n = 0;
    while (ReadFile(t->pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) {
      const std::lock_guard<std::mutex> hold(t->lock);
      t->kept.append(chunk, n);
      if (t->kept.size() > 2 * kKept) t->kept.erase(0, t->kept.size() - kKept);
    }
    return 0;
  }
  std::string last() {
    const std::lock_guard<std::mutex> hold(lock);
    return kept.size() > kKept ? kept.substr(kept.size() - kKept) : kept;
  }
};

// The processes in the job still running, but for the console host the
// system starts beside a console program (conhost.exe), which is not the
// module's and ends with its program.
int startedInTheJob(std::vector<DWORD>& members) {
  if (childJob() == nullptr) return 0;
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 256;
  if (!QueryInformationJobObject(childJob(), JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) return 0;
  int found = 0;
  for (DWORD k = 0; k < ids.list.NumberOfProcessIdsInList && k < 256; ++k) {
    const ULONG_PTR id = k == 0 ? ids.list.ProcessIdList[0] : ids.more[k - 1];
    members.push_back(static_cast<DWORD>(id));
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) continue;
    wchar_t image[MAX_PATH] = L"";
    DWORD size = MAX_PATH;
    const bool named = QueryFullProcessImageNameW(process, 0, image, &size) != 0;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    const wchar_t* base = named ? std::wcsrchr(image, L'\\') : nullptr;
    base = base != nullptr ? base + 1 : image;
    if (running && _wcsicmp(base, L"conhost.exe") != 0) ++found;
  }
  return found;
}

// The system's own processes, which a process that ended long ago started
// and which no module's process does: under Wine the services wineboot
// started, whose parent's id a member may have been given again (ending
// them left the next test to start them, holding its output open).
bool systemService(const wchar_t* image) {
  for (const wchar_t* name : {L"services.exe", L"winedevice.exe", L"plugplay.exe", L"svchost.exe", L"rpcss.exe",
                              L"explorer.exe", L"wineboot.exe"})
    if (_wcsicmp(image, name) == 0) return true;
  return false;
}

// Ends the processes whose parent was one of `members`, and theirs: one
// that a member was starting as the job ended may have escaped it (seen
// under Wine). Not the system's services (above).
void endChildrenOf(std::vector<DWORD> members) {
  for (int round = 0; round < 4 && !members.empty(); ++round) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    std::vector<DWORD> children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (std::find(members.begin(), members.end(), entry.th32ParentProcessID) == members.end()) continue;
      if (std::find(members.begin(), members.end(), entry.th32ProcessID) != members.end()) continue;
      if (systemService(entry.szExeFile)) continue;
      if (HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
        TerminateProcess(child, 1);
        CloseHandle(child);
      }
      children.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    members.insert(members.end(), children.begin(), children.end());
    if (children.empty()) return;
  }
}

}  // namespace

std::string ChildStatus::describe() const {
  if (!started) return "could not be started";
  if (timedOut) return "timed out";
  char buffer[64];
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

const char* ChildStatus::how() const {
  return !started ? "not started" : timedOut ? "timed out" : static_cast<unsigned>(code) >= 0xC0000000u ? "crashed" : "exited";
}

ChildStatus runSelf(const std::vector<std::string>& args, const std::vector<std::string>&,
                    const std::string& stderrPath, double timeoutSeconds) {
  ChildStatus status;
  std::wstring self, commandLine;
  if (!refhost::selfCommandLine(args, self, commandLine)) return status;

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Standard error through a pipe whose tail is kept, then written to the
  // scratch file: a module that prints without end fills no disk.
  HANDLE readEnd = nullptr, err = INVALID_HANDLE_VALUE;
  if (CreatePipe(&readEnd, &err, &inherit, 0)) SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  else readEnd = nullptr, err = INVALID_HANDLE_VALUE;
  auto* tail = new StderrTail{readEnd, {}, {}};
  HANDLE reader = readEnd != nullptr ? CreateThread(nullptr, 0, &StderrTail::read, tail, 0, nullptr) : nullptr;
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = nul;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // Started suspended, so that it is in the job before it runs anything.
  const BOOL created = CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                      DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                                      &process);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  auto keepTail = [&] {
    if (reader == nullptr) {
      delete tail;
      if (readEnd != nullptr) CloseHandle(readEnd);
      return;
    }
    // Done when every writer has closed its end; a process outside the job
    // that holds one gets a moment, then the read is cancelled.
    bool ended = WaitForSingleObject(reader, 2000) == WAIT_OBJECT_0;
    if (!ended) {
      CancelSynchronousIo(reader);
      ended = WaitForSingleObject(reader, 1000) == WAIT_OBJECT_0;
    }
    std::ofstream(refhost::nativePath(stderrPath), std::ios::binary | std::ios::trunc) << tail->last();
    CloseHandle(reader);
    if (ended) {
      CloseHandle(readEnd);
      delete tail;
    }
  };
  if (!created) {
    keepTail();
    return status;
  }
  if (childJob() != nullptr) AssignProcessToJobObject(childJob(), process.hProcess);
  ResumeThread(process.hThread);
  status.started = true;

  const DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds * 1000));
  if (waited == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    status.timedOut = true;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    status.code = static_cast<int>(code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // What the child started is in the job too, and ends here.
  std::vector<DWORD> members;
  status.survivors = startedInTheJob(members);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (childJob() != nullptr &&
      QueryInformationJobObject(childJob(), JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                nullptr) &&
      accounting.ActiveProcesses > 0) {
    // Ended again until none is left: a process its parent was starting as
    // the job ended joins it after (seen under Wine: a waiting command that
    // then held the report's pipe for minutes).
    for (int k = 0; k < 100; ++k) {
      TerminateJobObject(childJob(), 1);
      Sleep(10);
      if (!QueryInformationJobObject(childJob(), JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr) ||
          accounting.ActiveProcesses == 0)
        break;
    }
  }
  endChildrenOf(members);
  // After the job has ended, so that no writer holds the pipe open.
  keepTail();
  return status;
}

void becomeChild() {}

std::string scratchPath(const std::string& name) {
  wchar_t dir[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, dir);
  return (n == 0 || n >= MAX_PATH ? std::string(".\\") : refhost::utf8Path(std::filesystem::path(dir))) + name;
}

void removeFile(const std::string& path) { DeleteFileW(wide(path).c_str()); }

bool processRuns(int id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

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
