// The Linux watch's side in C++: the record's entry points for the C
// interposers, the module's range, and where an address lies.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "diagnostics/watch/RecordInterface.h"
#include "PosixInterposers.h"

namespace refhost::realtime {
namespace {

// The highest address of the loaded object whose base is `base`.
struct Range {
  uintptr_t base;
  uintptr_t end;
};

// The dl_iterate_phdr callback: returning 0 moves on to the next object, 1 ends the walk. With no
// match `end` keeps the 0 that watch gave it, which watch takes as failure.
int findEnd(dl_phdr_info* info, std::size_t, void* data) {
  auto* r = static_cast<Range*>(data);
  if (info->dlpi_addr != r->base) return 0;
  for (int k = 0; k < info->dlpi_phnum; ++k) {
    const ElfW(Phdr)& p = info->dlpi_phdr[k];
    // p_memsz, not p_filesz, so zero-filled data counts too: base 0x10000 with a segment at 0x3000
    // of 0x1500 bytes gives an exclusive end of 0x14500.
    if (p.p_type == PT_LOAD) r->end = std::max<uintptr_t>(r->end, info->dlpi_addr + p.p_vaddr + p.p_memsz);
  }
  return 1;
}

bool watch(const void* inside) {
  Dl_info info;
  if (dladdr(inside, &info) == 0 || info.dli_fbase == nullptr) return false;
  Range r{reinterpret_cast<uintptr_t>(info.dli_fbase), 0};
  dl_iterate_phdr(findEnd, &r);
  if (r.end <= r.base) return false;
  // Set only once both ends are known, so a failed call leaves the earlier range in place.
  qn_rt_module_from = r.base;
  qn_rt_module_to = r.end;
  return true;
}

bool locate(uintptr_t address, std::string& file, uint64_t& offset) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fbase == nullptr || info.dli_fname == nullptr)
    return false;
  file = info.dli_fname;
  // Relative to where the object was loaded, so it is the same from run to run: 0x11234 in an
  // object based at 0x10000 gives 0x1234.
  offset = address - reinterpret_cast<uintptr_t>(info.dli_fbase);
  return true;
}

const char* name(int function) { return function >= 0 && function < QN_RT_COUNT ? qn_rt_names[function] : "?"; }

uintptr_t thread() { return static_cast<uintptr_t>(pthread_self()); }

}  // namespace
}  // namespace refhost::realtime

extern "C" int qn_rt_armed(void) { return refhost::realtime::armed() ? 1 : 0; }
// The C walk stops at QN_RT_CALLERS entries; the two constants are defined apart, so a change to
// one alone must not build.
static_assert(QN_RT_CALLERS == refhost::realtime::kCallers);
extern "C" void qn_rt_note(int function, const uintptr_t* callers, int count) {
  refhost::realtime::note(function, callers, count);
}
extern "C" void qn_rt_stderr_text(const char* text, size_t length) {
  // The C side raises g_inside around this call, so the fputs here is not noted as the module's.
  refhost::realtime::stderrText(text, length, [](const char* explanation) { std::fputs(explanation, stderr); });
}
extern "C" int qn_rt_heap_tracking(void) { return refhost::realtime::trackingHeap() ? 1 : 0; }
extern "C" void qn_rt_heap_note(const void* block, size_t bytes, const uintptr_t* callers, int count) {
  refhost::realtime::allocated(block, bytes, callers, count);
}
extern "C" void qn_rt_heap_forget(const void* block) { refhost::realtime::released(block); }
extern "C" void qn_rt_register(void) {
  using namespace refhost::realtime;
  // The host program's own code: the first object loaded.
  Range program{0, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* r = static_cast<Range*>(data);
        r->base = info->dlpi_addr;
        // A program linked at a fixed address has dlpi_addr 0 while its segments start at, say,
        // 0x400000; the lowest segment gives the true start in either case.
        uintptr_t lowest = UINTPTR_MAX;
        for (int k = 0; k < info->dlpi_phnum; ++k) {
          const ElfW(Phdr)& p = info->dlpi_phdr[k];
          if (p.p_type != PT_LOAD) continue;
          lowest = std::min<uintptr_t>(lowest, info->dlpi_addr + p.p_vaddr);
          r->end = std::max<uintptr_t>(r->end, info->dlpi_addr + p.p_vaddr + p.p_memsz);
        }
        r->base = lowest;
        return 1;
      },
      &program);
  qn_rt_host_from = program.base;
  qn_rt_host_to = program.end;
  // The last entry, which finds a fault's callers on Windows, is null here.
  registerPlatform(Platform{&watch, &locate, &name, &thread, nullptr});
}
