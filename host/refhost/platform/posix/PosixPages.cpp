/*
 * Maps float buffers between two inaccessible zones, so that an access running off the buffer's
 * pages faults instead of reaching other memory. Sealing, reopening and unmapping work from the
 * PageSpan that mapGuarded filled.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "platform/Pages.h"

namespace refhost {

std::size_t pageBytes() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// (Also from the fault handler: mprotect is a system call.)
bool protectPages(void* at, std::size_t bytes, bool writable) {
  return mprotect(at, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0;
}

bool mapGuarded(std::size_t samples, PageSpan& span) {
  const std::size_t page = pageBytes();
  const std::size_t bytes = samples * sizeof(float);
  // Whole pages: with 4096-byte pages, 1000 samples take 4000 bytes and inner is 4096. Zero
  // samples make total 0, which mmap refuses.
  const std::size_t inner = (bytes + page - 1) / page * page;
  const std::size_t zone = inner;
  const std::size_t total = zone + inner + zone;
  void* mapping = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return false;
  char* base = static_cast<char*>(mapping);
  if (mprotect(base + zone, inner, PROT_READ | PROT_WRITE) != 0) {
    munmap(mapping, total);
    return false;
  }
  span.mapping = mapping;
  span.size = total;
  span.zone = zone;
  // The samples end where the upper zone begins, so one past the last faults at once; the slack
  // lies in front.
  span.first = reinterpret_cast<float*>(base + zone + inner - bytes);
  return true;
}

void sealGuarded(const PageSpan& span) { mprotect(span.mapping, span.size, PROT_NONE); }

bool reopenGuarded(const PageSpan& span) {
  return mprotect(static_cast<char*>(span.mapping) + span.zone, span.size - 2 * span.zone, PROT_READ | PROT_WRITE) == 0;
}

void unmapGuarded(const PageSpan& span) { munmap(span.mapping, span.size); }

}  // namespace refhost
