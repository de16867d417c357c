// The test module's wide-text buffers, each ending against an inaccessible
// page, so that a scan past a text's end faults where it happens instead of
// stopping by luck at whatever zero lies after the buffer. The SDK asks for
// them as calloc(units, sizeof(char16_t)); this module's own calloc and
// free (kept inside this library by its export list) take those, and hand
// everything else to the C library's.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace {

struct Guarded {
  void* mapping;
  std::size_t size;
  void* block;
};
// The module is driven by one thread; a test holds a few texts at a time.
Guarded g_blocks[64];

}  // namespace

extern "C" void* calloc(std::size_t n, std::size_t size) {
  if (size != sizeof(char16_t) || n == 0 || n > (1u << 20)) return __libc_calloc(n, size);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = n * size;
  const std::size_t inner = (bytes + page - 1) / page * page;
  for (Guarded& g : g_blocks) {
    if (g.mapping != nullptr) continue;
    void* m = mmap(nullptr, inner + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    mprotect(static_cast<char*>(m) + inner, page, PROT_NONE);
    g = Guarded{m, inner + page, static_cast<char*>(m) + inner - bytes};
    return g.block;
  }
  return __libc_calloc(n, size);
}

extern "C" void free(void* p) {
  for (Guarded& g : g_blocks)
    if (g.mapping != nullptr && g.block == p) {
      munmap(g.mapping, g.size);
      g = Guarded{};
      return;
    }
  __libc_free(p);
}
