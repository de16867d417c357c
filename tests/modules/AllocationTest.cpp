// No event path and no process call of either module allocates: every
// malloc of the process is counted while a path runs (the shipped native
// libraries, the minimal host callback).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

#include "Paths.h"
#include "refhost/DynamicLibrary.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
bool g_counting = false;
long g_allocations = 0;
}  // namespace

// The whole process's allocator, the loaded modules' included.
extern "C" void* malloc(std::size_t n) {
  if (g_counting) ++g_allocations;
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t m) {
  if (g_counting) ++g_allocations;
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, std::size_t n) {
  if (g_counting) ++g_allocations;
  return __libc_realloc(p, n);
}
extern "C" int posix_memalign(void** out, std::size_t a, std::size_t n) {
  if (g_counting) ++g_allocations;
  *out = __libc_memalign(a, n);
  return *out != nullptr ? 0 : 12;
}
extern "C" void* aligned_alloc(std::size_t a, std::size_t n) {
  if (g_counting) ++g_allocations;
  return __libc_memalign(a, n);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

long allocationsOf(const std::string& name, bool baseline) {
  std::unique_ptr<qnbench::Path> path =
      qnbench::makePath(name, baseline ? qnbench::Side::Baseline : qnbench::Side::Module, qnbench::Callback::Minimal,
                        refhost::executableDirectory());
  if (!path) return -1;
  for (int k = 0; k < 10; ++k) path->run();
  g_allocations = 0;
  g_counting = true;
  for (int k = 0; k < 1000; ++k) path->run();
  g_counting = false;
  return g_allocations;
}

TEST(AllocationTest, EventPathsAndProcessNeverAllocate) {
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    const std::string name = info.name;
    if (name.rfind("gui/", 0) != 0 && name.rfind("process/", 0) != 0 && name.rfind("samples/", 0) != 0 &&
        name.rfind("getModuleProperties/", 0) != 0)
      continue;
    EXPECT_EQ(allocationsOf(name, false), 0) << name;
  }
}

TEST(AllocationTest, ObjectsTakeOneAllocationEach) {
  // Creating an object is the one allocation a module makes; the pin array
  // stays unallocated when the host counts no pins.
  for (const char* name : {"cycle/audio kb_dblClkReset", "cycle/gui kb_dblClkReset", "cycle/audio Module",
                           "cycle/gui Module"})
    EXPECT_EQ(allocationsOf(name, false), 1000) << name;
  // A host that counts pins gets one array of them besides.
  for (const char* name : {"cycle/audio kb_dblClkReset, every pin counted", "cycle/audio Module, every pin counted"})
    EXPECT_EQ(allocationsOf(name, false), 2000) << name;
}

TEST(AllocationTest, TheCounterSeesAllocations) {
  g_allocations = 0;
  g_counting = true;
  void* p = std::malloc(16);
  g_counting = false;
  std::free(p);
  EXPECT_EQ(g_allocations, 1);
}

}  // namespace
