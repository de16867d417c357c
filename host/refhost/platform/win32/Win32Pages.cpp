/*
 * Puts float buffers on committed pages between two stretches of address space that are only
 * reserved, where any access faults. mapGuarded fills the PageSpan; sealing and reopening then
 * switch the access of its middle, and unmapping releases the whole.
 */
#include <windows.h>

#include "platform/Pages.h"

namespace refhost {

std::size_t pageBytes() {
  static const std::size_t page = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return page;
}

// (Also from the exception handler.)
bool protectPages(void* at, std::size_t bytes, bool writable) {
  DWORD previous = 0;
  return VirtualProtect(at, bytes, writable ? PAGE_READWRITE : PAGE_READONLY, &previous) != 0;
}

bool mapGuarded(std::size_t samples, PageSpan& span) {
  const std::size_t page = pageBytes();
  const std::size_t bytes = samples * sizeof(float);
  const std::size_t inner = (bytes + page - 1) / page * page;
  const std::size_t zone = inner;
  const std::size_t total = zone + inner + zone;
  // Reserved whole, committed between the two guard zones only.
  void* mapping = VirtualAlloc(nullptr, total, MEM_RESERVE, PAGE_NOACCESS);
  if (mapping == nullptr) return false;
  char* base = static_cast<char*>(mapping);
  if (VirtualAlloc(base + zone, inner, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    // The span is written only on success, so the reservation must be released here or its address
    // would be lost.
    VirtualFree(mapping, 0, MEM_RELEASE);
    return false;
  }
  span.mapping = mapping;
  span.size = total;
  span.zone = zone;
  // Flush against the upper zone: 1025 samples are 4100 bytes, so with 4096-byte pages inner is
  // 8192 and the first sample lies 4092 bytes into it.
  span.first = reinterpret_cast<float*>(base + zone + inner - bytes);
  return true;
}

void sealGuarded(const PageSpan& span) {
  DWORD previous = 0;
  // Only the middle: VirtualProtect fails on a range holding uncommitted pages, as both zones are.
  VirtualProtect(static_cast<char*>(span.mapping) + span.zone, span.size - 2 * span.zone, PAGE_NOACCESS, &previous);
}

bool reopenGuarded(const PageSpan& span) {
  DWORD previous = 0;
  return VirtualProtect(static_cast<char*>(span.mapping) + span.zone, span.size - 2 * span.zone, PAGE_READWRITE,
                        &previous) != 0;
}

// MEM_RELEASE wants size 0 and the reservation's own base, not span.first.
void unmapGuarded(const PageSpan& span) { VirtualFree(span.mapping, 0, MEM_RELEASE); }

}  // namespace refhost
