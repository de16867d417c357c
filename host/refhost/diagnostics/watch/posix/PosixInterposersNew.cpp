// The C++ heap's entry points, replacing the library's in the program that
// loads the module (and exported to it): noted as themselves, and their own
// malloc and free not noted again.
#include <cstdlib>
#include <new>

#include "PosixInterposers.h"

namespace {

// (Inlined into each operator: the frame beyond is its caller's, for the
// leak check's walk.)
inline __attribute__((always_inline)) void* allocate(std::size_t n) {
  qn_rt_seen(QN_RT_operator_new);
  qn_rt_hold(1);
  void* p = nullptr;
  while ((p = std::malloc(n != 0 ? n : 1)) == nullptr) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      qn_rt_hold(0);
      throw std::bad_alloc();
    }
    handler();
  }
  qn_rt_hold(0);
  qn_rt_heap_allocated(p, n);
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  qn_rt_seen(QN_RT_operator_delete);
  qn_rt_hold(1);
  std::free(p);
  qn_rt_hold(0);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
