// The realtime watch on 32-bit Windows. The module's import table is
// rewritten so that each watched function it imports goes through a thunk
// here; so are the module's calls to the functions its static runtime
// defines that may wait without calling into the system (winpthreads takes
// a free lock with one atomic exchange), found by the module's COFF symbol
// table. Each thunk notes the call while the host is inside an audio entry
// (the return address, and the module's return addresses found above it on
// the stack), then jumps to the function itself with the stack as it found
// it. The thunks touch only EAX, ECX and EDX, which carry no argument of a
// cdecl or stdcall function, so one form serves every calling convention
// and variadic functions too.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/CallForm.h"
#include "diagnostics/watch/RecordInterface.h"
#include "refhost/SourceLines.h"

#include "diagnostics/watch/Watched.h"
#include "diagnostics/watch/win32/Win32Imports.h"

// Imports first, then the statics; a thunk's number is its row's.
#define QN_RT_ONE(symbol, family) +1
constexpr int kImports = 0 QN_RT_WIN32_IMPORTS(QN_RT_ONE);
constexpr int kWatched = kImports QN_RT_WIN32_STATICS(QN_RT_ONE);
#undef QN_RT_ONE

extern "C" {
// Where each thunk jumps: the function the module imported or its own.
void* qn_rt_originals[kWatched];
void qn_rt_win_seen(int function, const uintptr_t* stack);
int __cdecl qn_rt_explaining_fputs(const char* text, FILE* stream);
size_t __cdecl qn_rt_explaining_fwrite(const void* data, size_t size, size_t n, FILE* stream);
int __cdecl qn_rt_explaining_fputc(int c, FILE* stream);
int __cdecl qn_rt_explaining_putc(int c, FILE* stream);
void* __cdecl qn_rt_following_malloc(size_t bytes);
void* __cdecl qn_rt_following_calloc(size_t n, size_t size);
void* __cdecl qn_rt_following_realloc(void* old, size_t bytes);
void __cdecl qn_rt_following_free(void* block);
void* __cdecl qn_rt_following_aligned_malloc(size_t bytes, size_t alignment);
void __cdecl qn_rt_following_aligned_free(void* block);
}

namespace {

// The module's image, and where its functions begin (from its symbol
// table, when it has one), for telling return addresses on the stack. Set
// by watch, before any entry runs; read only after.
uintptr_t g_codeFrom = 0, g_codeTo = 0;
std::vector<uintptr_t> g_functionStarts;
// The code addresses the module takes (its base relocations point at them:
// its virtual tables, function pointers, addresses loaded into registers),
// sorted: where a call through a register or a table may go.
std::vector<uintptr_t> g_takenAddresses;

bool inModule(uintptr_t address) { return address >= g_codeFrom && address < g_codeTo; }

// A call redirected to a thunk here goes on to the function it replaced.
uintptr_t unthunked(uintptr_t target);

// What a word on the stack may be the return address of.
enum class Call { None, To, Unknown };

// Whether the bytes before `address` are a call instruction, and where the
// call goes where that can be read: a direct call, or one through a pointer
// at a fixed place (an import's slot); through a register it is unknown.
Call callBefore(uintptr_t address, uintptr_t& target) {
  if (address < g_codeFrom + 8 || address >= g_codeTo) return Call::None;
  unsigned char before[8];
  std::memcpy(before, reinterpret_cast<const void*>(address - sizeof before), sizeof before);
  using refhost::CallForm;
  const CallForm form = refhost::callEndingAt(before);
  switch (form.kind) {
    case CallForm::Relative:
      target = unthunked(address + static_cast<uintptr_t>(static_cast<intptr_t>(form.displacement)));
      return Call::To;
    case CallForm::Slot: {  // (32-bit: the slot's own address, an import's say)
      const auto slot = static_cast<uint32_t>(form.displacement);
      if (!inModule(slot) || !inModule(slot + 3)) return Call::Unknown;
      uint32_t to = 0;
      std::memcpy(&to, reinterpret_cast<const void*>(static_cast<uintptr_t>(slot)), 4);
      target = to;
      return Call::To;
    }
    case CallForm::Register: return Call::Unknown;
    case CallForm::None: break;
  }
  return Call::None;
}

// Where a function that begins with a jump goes on to (the library's
// operator new[] is one jump to operator new), a few jumps deep.
uintptr_t throughJumps(uintptr_t target) {
  for (int k = 0; k < 4 && inModule(target) && inModule(target + 4); ++k) {
    const auto* code = reinterpret_cast<const unsigned char*>(target);
    if (code[0] == 0xE9) {
      int32_t distance = 0;
      std::memcpy(&distance, code + 1, 4);
      target += 5 + static_cast<uintptr_t>(static_cast<intptr_t>(distance));
    } else if (code[0] == 0xEB) {
      target += 2 + static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int8_t>(code[1])));
    } else {
      break;
    }
  }
  return target;
}

// Whether a call to `target` may lead to `inner`: the target (or where its
// first jump goes) lies in the module less than a megabyte before it, and
// no function the symbol table knows begins between the two (the table may
// lack some, static ones).
bool mayHold(uintptr_t target, uintptr_t inner) {
  if (!inModule(target)) return false;
  target = throughJumps(target);
  if (!inModule(target) || target > inner || inner - target >= (uintptr_t{1} << 20)) return false;
  const auto after = std::upper_bound(g_functionStarts.begin(), g_functionStarts.end(), inner);
  return after == g_functionStarts.begin() || *(after - 1) <= target;
}

// Whether a call through a register or a table may lead to `inner`: the
// function that holds it is one whose address the module takes.
bool mayBeReached(uintptr_t inner) {
  const auto after = std::upper_bound(g_takenAddresses.begin(), g_takenAddresses.end(), inner);
  return after != g_takenAddresses.begin() && mayHold(*(after - 1), inner);
}

}  // namespace

// The stack is scanned, not unwound: code built without frame pointers
// leaves no chain to follow. The callers are the chain of words each of
// which returns from a call that may lead to the frame before it: a direct
// call to the function that holds it (or to one before it with no function
// the symbol table knows between), or a call through a register or a table
// when the function that holds it is one whose address the module takes
// (a virtual hook, a function pointer). A word that is no such return
// address is skipped: a stale one from an earlier call, or data. Calls into
// the system, or into a thunk here, are never the way to the watched call.
namespace {

// The module's return addresses: `first` (an address in the module), then
// the chain on the stack from `from` up to `top`, as above; at most `most`,
// into `callers`.
int callersFrom(uintptr_t first, const uintptr_t* from, uintptr_t top, uintptr_t* callers, int most) {
  most = std::min(most, static_cast<int>(refhost::realtime::kCallers));
  int found = 0;
  callers[found++] = first;
  uintptr_t inner = first;
  for (const uintptr_t* word = from; reinterpret_cast<uintptr_t>(word) < top && word < from + 16384 && found < most;
       ++word) {
    uintptr_t target = 0;
    const Call call = callBefore(*word, target);
    if ((call == Call::To && mayHold(target, inner)) || (call == Call::Unknown && mayBeReached(inner))) {
      callers[found++] = *word;
      inner = *word;
    }
  }
  return found;
}

}  // namespace

void qn_rt_win_seen(int function, const uintptr_t* stack) {
  if (!refhost::realtime::armed()) return;
  uintptr_t callers[refhost::realtime::kCallers];
  // A return address outside the module: the entry jumped here at its end
  // (a tail call) and the word is the host's; the record names the entry.
  if (!inModule(stack[0])) {
    refhost::realtime::note(function, callers, 0);
    return;
  }
  const int found = callersFrom(stack[0], stack + 1, refhost::realtime::stackTop(), callers, refhost::realtime::kCallers);
  refhost::realtime::note(function, callers, found);
}

// A thunk for each row: note with the return address's place, then jump.
// Its number is counted by the assembler in row order, as the table below
// counts them.
#define QN_RT_THUNK(kind, symbol)                                          \
  ".set qn_rt_id_" kind #symbol ", qn_rt_next\n"                          \
  ".set qn_rt_next, qn_rt_next + 1\n"                                     \
  ".globl _qn_rt_thunk_" kind #symbol "\n"                                \
  "_qn_rt_thunk_" kind #symbol ":\n\t"                                    \
  "movl %esp, %eax\n\t"                                                   \
  "pushl %eax\n\t"                                                        \
  "pushl $qn_rt_id_" kind #symbol "\n\t"                                  \
  "call _qn_rt_win_seen\n\t"                                              \
  "addl $8, %esp\n\t"                                                     \
  "jmp *_qn_rt_originals+4*qn_rt_id_" kind #symbol "\n"
#define QN_RT_IMPORT_THUNK(symbol, family) QN_RT_THUNK("i_", symbol)
#define QN_RT_STATIC_THUNK(symbol, family) QN_RT_THUNK("s_", symbol)
__asm__(".text\n.set qn_rt_next, 0\n" QN_RT_WIN32_IMPORTS(QN_RT_IMPORT_THUNK) QN_RT_WIN32_STATICS(QN_RT_STATIC_THUNK));

#define QN_RT_DECLARE_IMPORT(symbol, family) void qn_rt_thunk_i_##symbol();
#define QN_RT_DECLARE_STATIC(symbol, family) void qn_rt_thunk_s_##symbol();
extern "C" {
QN_RT_WIN32_IMPORTS(QN_RT_DECLARE_IMPORT)
QN_RT_WIN32_STATICS(QN_RT_DECLARE_STATIC)
}

namespace refhost::realtime {
namespace {

struct Import {
  const char* name;
  void (*thunk)();
};
#define QN_RT_IMPORT_ROW(symbol, family) {#symbol, &qn_rt_thunk_i_##symbol},
#define QN_RT_STATIC_ROW(symbol, family) {#symbol, &qn_rt_thunk_s_##symbol},
const Import kImportTable[kWatched] = {QN_RT_WIN32_IMPORTS(QN_RT_IMPORT_ROW) QN_RT_WIN32_STATICS(QN_RT_STATIC_ROW)};

// The module's writes to a stream go on through the functions below: what
// goes to standard error may be the SDK's assertion text (which the
// compiler writes with fwrite, fputs and fputc), which the record explains
// after it. The functions the module imported for them are kept here, set
// with the first module watched, as every row's is.
using Fputs = int(__cdecl*)(const char*, FILE*);
using Fwrite = size_t(__cdecl*)(const void*, size_t, size_t, FILE*);
using Fputc = int(__cdecl*)(int, FILE*);
Fputs g_fputs = nullptr;
Fwrite g_fwrite = nullptr;
Fputc g_fputc = nullptr, g_putc = nullptr;

void toStandardError(FILE* stream, const char* text, size_t length) {
  // (Written through this program's own runtime, which no thunk watches.)
  if (stream == stderr && length > 0) stderrText(text, length, [](const char* t) { std::fputs(t, stderr); });
}

// The module's heap goes on through the functions below too, for the leak
// check (trackHeap): a block and where the module allocated it, found
// from the return address above the function's frame up to the thread's
// stack base.
using Malloc = void*(__cdecl*)(size_t);
using Calloc = void*(__cdecl*)(size_t, size_t);
using Realloc = void*(__cdecl*)(void*, size_t);
using Free = void(__cdecl*)(void*);
using AlignedMalloc = void*(__cdecl*)(size_t, size_t);
Malloc g_malloc = nullptr;
Calloc g_calloc = nullptr;
Realloc g_realloc = nullptr;
Free g_free = nullptr, g_alignedFree = nullptr;
AlignedMalloc g_alignedMalloc = nullptr;

// The calling thread's stack base, from its information block (NT_TIB's
// StackBase at fs:4; read directly, as NtCurrentTeb's form trips the
// compiler's bounds warning).
uintptr_t threadStackBase() {
  uintptr_t top = 0;
  __asm__("movl %%fs:4, %0" : "=r"(top));
  return top;
}

void heapAllocated(const void* block, size_t bytes, const uintptr_t* stack) {
  if (block == nullptr || !trackingHeap() || !inModule(stack[0])) return;
  constexpr int kMost = 8;
  uintptr_t callers[kMost];
  allocated(block, bytes, callers, callersFrom(stack[0], stack + 1, threadStackBase(), callers, kMost));
}

}  // namespace
}  // namespace refhost::realtime

extern "C" {
int __cdecl qn_rt_explaining_fputs(const char* text, FILE* stream) {
  const int written = refhost::realtime::g_fputs(text, stream);
  if (written >= 0) refhost::realtime::toStandardError(stream, text, std::strlen(text));
  return written;
}
size_t __cdecl qn_rt_explaining_fwrite(const void* data, size_t size, size_t n, FILE* stream) {
  const size_t written = refhost::realtime::g_fwrite(data, size, n, stream);
  refhost::realtime::toStandardError(stream, static_cast<const char*>(data), size * written);
  return written;
}
int __cdecl qn_rt_explaining_fputc(int c, FILE* stream) {
  const int written = refhost::realtime::g_fputc(c, stream);
  const char ch = static_cast<char>(c);
  if (written != EOF) refhost::realtime::toStandardError(stream, &ch, 1);
  return written;
}
// (Each takes the return address above its own frame: the module's call.)
#define QN_RT_CALLED_FROM static_cast<const uintptr_t*>(__builtin_frame_address(0)) + 1
void* __cdecl qn_rt_following_malloc(size_t bytes) {
  void* block = refhost::realtime::g_malloc(bytes);
  refhost::realtime::heapAllocated(block, bytes, QN_RT_CALLED_FROM);
  return block;
}
void* __cdecl qn_rt_following_calloc(size_t n, size_t size) {
  void* block = refhost::realtime::g_calloc(n, size);
  refhost::realtime::heapAllocated(block, n * size, QN_RT_CALLED_FROM);
  return block;
}
void* __cdecl qn_rt_following_realloc(void* old, size_t bytes) {
  void* block = refhost::realtime::g_realloc(old, bytes);
  if (block != nullptr || bytes == 0) refhost::realtime::released(old);
  refhost::realtime::heapAllocated(block, bytes, QN_RT_CALLED_FROM);
  return block;
}
void __cdecl qn_rt_following_free(void* block) {
  refhost::realtime::released(block);
  refhost::realtime::g_free(block);
}
void* __cdecl qn_rt_following_aligned_malloc(size_t bytes, size_t alignment) {
  void* block = refhost::realtime::g_alignedMalloc(bytes, alignment);
  refhost::realtime::heapAllocated(block, bytes, QN_RT_CALLED_FROM);
  return block;
}
void __cdecl qn_rt_following_aligned_free(void* block) {
  refhost::realtime::released(block);
  refhost::realtime::g_alignedFree(block);
}
#undef QN_RT_CALLED_FROM
int __cdecl qn_rt_explaining_putc(int c, FILE* stream) {
  const int written = refhost::realtime::g_putc(c, stream);
  const char ch = static_cast<char>(c);
  if (written != EOF) refhost::realtime::toStandardError(stream, &ch, 1);
  return written;
}
}

namespace refhost::realtime {
namespace {

// The rows whose thunk goes on to a function here, and where the module's
// own function for it is kept.
struct Through {
  const char* name;
  void* through;
  void** imported;
};
template <typename F>
Through row(const char* name, F through, F* imported) {
  return Through{name, reinterpret_cast<void*>(through), reinterpret_cast<void**>(imported)};
}
const Through kThrough[] = {
    row("fputs", &qn_rt_explaining_fputs, &g_fputs),
    row("fwrite", &qn_rt_explaining_fwrite, &g_fwrite),
    row("fputc", &qn_rt_explaining_fputc, &g_fputc),
    row("putc", &qn_rt_explaining_putc, &g_putc),
    row("malloc", &qn_rt_following_malloc, &g_malloc),
    row("calloc", &qn_rt_following_calloc, &g_calloc),
    row("realloc", &qn_rt_following_realloc, &g_realloc),
    row("free", &qn_rt_following_free, &g_free),
    row("_aligned_malloc", &qn_rt_following_aligned_malloc, &g_alignedMalloc),
    row("_aligned_free", &qn_rt_following_aligned_free, &g_alignedFree),
};
const Through* throughRow(int k) {
  for (const Through& t : kThrough)
    if (std::strcmp(kImportTable[k].name, t.name) == 0) return &t;
  return nullptr;
}

// The function the module imported for row `k` (null: none yet), and
// where its thunk goes on to: that function, or one above.
void* importedFor(int k) {
  const Through* t = throughRow(k);
  return t != nullptr ? *t->imported : qn_rt_originals[k];
}
void takeImport(int k, void* imported) {
  const Through* t = throughRow(k);
  if (t != nullptr) *t->imported = imported;
  qn_rt_originals[k] = t != nullptr ? t->through : imported;
}

}  // namespace
}  // namespace refhost::realtime

namespace {
uintptr_t unthunked(uintptr_t target) {
  for (int k = kImports; k < kWatched; ++k)
    if (target == reinterpret_cast<uintptr_t>(refhost::realtime::kImportTable[k].thunk))
      return reinterpret_cast<uintptr_t>(qn_rt_originals[k]);
  return target;
}
}  // namespace

namespace refhost::realtime {
namespace {


// Points each direct call (or jump) in the module's code at `target` to
// `thunk` instead. A false match would need an E8 or E9 byte inside another
// instruction followed by exactly the target's distance: one chance in
// 2^32 a place, and the module's code has some 10^5 places.
void redirectCalls(unsigned char* base, const IMAGE_NT_HEADERS* nt, uintptr_t target, uintptr_t thunk) {
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (unsigned k = 0; k < nt->FileHeader.NumberOfSections; ++k, ++section) {
    if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0 || section->Misc.VirtualSize < 5) continue;
    unsigned char* code = base + section->VirtualAddress;
    const DWORD size = section->Misc.VirtualSize;
    DWORD previous = 0;
    bool writable = false;
    for (DWORD at = 0; at + 5 <= size; ++at) {
      if (code[at] != 0xE8 && code[at] != 0xE9) continue;
      int32_t distance = 0;
      std::memcpy(&distance, code + at + 1, 4);
      const uintptr_t next = reinterpret_cast<uintptr_t>(code + at + 5);
      if (next + static_cast<uintptr_t>(distance) != target) continue;
      if (!writable) writable = VirtualProtect(code, size, PAGE_EXECUTE_READWRITE, &previous) != 0;
      if (!writable) return;
      const auto to = static_cast<int32_t>(thunk - next);
      std::memcpy(code + at + 1, &to, 4);
      at += 4;
    }
    if (writable) {
      VirtualProtect(code, size, previous, &previous);
      FlushInstructionCache(GetCurrentProcess(), code, size);
    }
  }
}

// The code addresses the module's base relocations point at, each read
// where the loader put it (every absolute address in the image has one).
std::vector<uintptr_t> takenAddresses(unsigned char* base, const IMAGE_NT_HEADERS* nt) {
  std::vector<uintptr_t> taken;
  const DWORD image = nt->OptionalHeader.SizeOfImage;
  auto inCode = [&](uintptr_t address) {
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned k = 0; k < nt->FileHeader.NumberOfSections; ++k, ++section) {
      const uintptr_t from = reinterpret_cast<uintptr_t>(base) + section->VirtualAddress;
      if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0 && address >= from &&
          address < from + section->Misc.VirtualSize)
        return true;
    }
    return false;
  };
  if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_BASERELOC) return taken;
  const IMAGE_DATA_DIRECTORY& relocations = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  if (relocations.VirtualAddress >= image || relocations.Size > image - relocations.VirtualAddress) return taken;
  for (DWORD at = 0; at + sizeof(IMAGE_BASE_RELOCATION) <= relocations.Size;) {
    IMAGE_BASE_RELOCATION block;
    std::memcpy(&block, base + relocations.VirtualAddress + at, sizeof block);
    if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > relocations.Size - at) break;
    const DWORD entries = (block.SizeOfBlock - sizeof block) / sizeof(WORD);
    for (DWORD k = 0; k < entries; ++k) {
      WORD entry = 0;
      std::memcpy(&entry, base + relocations.VirtualAddress + at + sizeof block + k * sizeof entry, sizeof entry);
      const DWORD place = block.VirtualAddress + (entry & 0x0FFFu);
      if ((entry >> 12) != IMAGE_REL_BASED_HIGHLOW || place > image - 4) continue;
      uint32_t value = 0;
      std::memcpy(&value, base + place, sizeof value);
      if (inCode(value)) taken.push_back(value);
    }
    at += block.SizeOfBlock;
  }
  std::sort(taken.begin(), taken.end());
  taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
  return taken;
}

void watchStatics(const char* path, unsigned char* base, const IMAGE_NT_HEADERS* nt) {
  for (int k = kImports; k < kWatched; ++k) {
    uint64_t offset = 0;
    if (!refhost::findSymbol(path, std::string("_") + kImportTable[k].name, offset) ||
        offset >= nt->OptionalHeader.SizeOfImage)
      continue;
    const uintptr_t target = reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(offset);
    if (qn_rt_originals[k] == nullptr) qn_rt_originals[k] = reinterpret_cast<void*>(target);
    // One module's functions per thunk: the first watched keeps it.
    if (qn_rt_originals[k] == reinterpret_cast<void*>(target))
      redirectCalls(base, nt, target, reinterpret_cast<uintptr_t>(kImportTable[k].thunk));
  }
}

bool watch(const void* inside) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(inside), &module))
    return false;
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  g_codeFrom = reinterpret_cast<uintptr_t>(base);
  g_codeTo = g_codeFrom + nt->OptionalHeader.SizeOfImage;
  g_takenAddresses = takenAddresses(base, nt);
  char path[MAX_PATH] = "";
  if (GetModuleFileNameA(module, path, MAX_PATH) != 0) {
    g_functionStarts.clear();
    for (uint64_t offset : findFunctionStarts(path))
      if (offset < nt->OptionalHeader.SizeOfImage) g_functionStarts.push_back(g_codeFrom + static_cast<uintptr_t>(offset));
    watchStatics(path, base, nt);
  }
  forEachImportSlot(module, [](const char* name, void** slot) {
    for (int k = 0; k < kImports; ++k) {
      if (std::strcmp(name, kImportTable[k].name) != 0) continue;
      void* thunk = reinterpret_cast<void*>(kImportTable[k].thunk);
      if (*slot == thunk) break;  // watched already
      if (importedFor(k) == nullptr) takeImport(k, *slot);
      if (importedFor(k) == *slot) writeImportSlot(slot, thunk);
      break;
    }
  });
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

const char* name(int function) { return function >= 0 && function < kWatched ? kImportTable[function].name : "?"; }

uintptr_t thread() { return GetCurrentThreadId(); }

int faultCallers(uintptr_t fault, const void* stack, uintptr_t* out, int most) {
  if (!inModule(fault)) {
    // A library's fault where none was watched yet (a tool that watches the
    // module only for some checks): that library, never the program itself.
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(fault), &module) ||
        module == GetModuleHandleA(nullptr) || !watch(reinterpret_cast<const void*>(fault)) || !inModule(fault))
      return 0;
  }
  // (One past the faulting instruction, as a return address is; the filter
  // runs on the faulting thread, whose stack base is its own.)
  return callersFrom(fault + 1, static_cast<const uintptr_t*>(stack), threadStackBase(), out, most);
}

// In place before main, as the posix watch is.
struct Registration {
  Registration() { registerPlatform(Platform{&watch, &locate, &name, &thread, &faultCallers}); }
} g_registration;

}  // namespace
}  // namespace refhost::realtime
