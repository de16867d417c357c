// The realtime watch on 32-bit Windows: the module's import table is
// rewritten so that each watched function it imports goes through a thunk
// here, which notes the call (with the return address: the module's own
// code that called it) while the host is inside an audio entry, then jumps
// to the function itself with the stack as it found it. The thunks touch
// only EAX, ECX and EDX, which carry no argument of a cdecl or stdcall
// function, so one form serves every calling convention and variadic
// functions too.
#include <windows.h>

#include <cstring>

#include "../../src/RealtimeRecord.h"

// Each watched import; its number is its thunk's.
#define QN_RT_IMPORTS(X)                                                                                   \
  X(0, "malloc") X(1, "calloc") X(2, "realloc") X(3, "free") X(4, "_aligned_malloc") X(5, "_aligned_free") \
  X(6, "HeapAlloc") X(7, "HeapFree") X(8, "HeapReAlloc") X(9, "VirtualAlloc") X(10, "VirtualFree")         \
  X(11, "EnterCriticalSection") X(12, "WaitForSingleObject") X(13, "WaitForSingleObjectEx")                \
  X(14, "WaitForMultipleObjects") X(15, "Sleep") X(16, "SleepEx") X(17, "CreateFileA") X(18, "CreateFileW") \
  X(19, "ReadFile") X(20, "WriteFile") X(21, "OutputDebugStringA") X(22, "OutputDebugStringW")             \
  X(23, "fopen") X(24, "_wfopen") X(25, "fread") X(26, "fwrite") X(27, "printf") X(28, "fprintf")           \
  X(29, "vfprintf") X(30, "vprintf") X(31, "puts") X(32, "fputs") X(33, "fputc") X(34, "_write")            \
  X(35, "_read") X(36, "_open") X(37, "CreateThread") X(38, "_beginthreadex")
constexpr int kImports = 39;

extern "C" {
// Where each thunk jumps: the function the module imported.
void* qn_rt_originals[kImports];
void qn_rt_win_seen(int function, uintptr_t caller);
void qn_rt_win_seen(int function, uintptr_t caller) {
  if (qnhost::realtime::armed()) qnhost::realtime::note(function, caller);
}
}

// thunk n: push the caller's return address and n, note, drop both, jump.
#define QN_RT_THUNK(n, name)                              \
  ".globl _qn_rt_thunk" #n "\n"                           \
  "_qn_rt_thunk" #n ":\n\t"                               \
  "pushl (%esp)\n\t"                                      \
  "pushl $" #n "\n\t"                                     \
  "call _qn_rt_win_seen\n\t"                              \
  "addl $8, %esp\n\t"                                     \
  "jmp *_qn_rt_originals+" #n "*4\n"
__asm__(".text\n" QN_RT_IMPORTS(QN_RT_THUNK));

#define QN_RT_DECLARE(n, name) void qn_rt_thunk##n();
extern "C" {
QN_RT_IMPORTS(QN_RT_DECLARE)
}

namespace qnhost::realtime {
namespace {

struct Import {
  const char* name;
  void (*thunk)();
};
#define QN_RT_ROW(n, name) {name, &qn_rt_thunk##n},
const Import kImportTable[kImports] = {QN_RT_IMPORTS(QN_RT_ROW)};

void writeSlot(void** slot, void* value) {
  DWORD previous = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, previous, &previous);
}

bool watch(const void* inside) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(inside), &module))
    return false;
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return true;  // nothing imported, nothing to watch
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
    const auto* names =
        reinterpret_cast<const IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* name = reinterpret_cast<const char*>(
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
      for (int k = 0; k < kImports; ++k) {
        if (std::strcmp(name, kImportTable[k].name) != 0) continue;
        void** slot = reinterpret_cast<void**>(&slots->u1.Function);
        void* thunk = reinterpret_cast<void*>(kImportTable[k].thunk);
        if (*slot == thunk) break;  // watched already
        if (qn_rt_originals[k] == nullptr) qn_rt_originals[k] = *slot;
        if (qn_rt_originals[k] == *slot) writeSlot(slot, thunk);
        break;
      }
    }
  }
  return true;
}

bool locate(uintptr_t address, std::string& file, uint64_t& offset) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(address), &module))
    return false;
  char path[MAX_PATH] = "";
  if (GetModuleFileNameA(module, path, MAX_PATH) == 0) return false;
  file = path;
  offset = address - reinterpret_cast<uintptr_t>(module);
  return true;
}

const char* name(int function) { return function >= 0 && function < kImports ? kImportTable[function].name : "?"; }

// In place before main, as the posix watch is.
struct Registration {
  Registration() { registerPlatform(Platform{&watch, &locate, &name}); }
} g_registration;

}  // namespace
}  // namespace qnhost::realtime
