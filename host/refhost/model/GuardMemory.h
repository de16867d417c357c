// Marks the guard samples around a sample buffer as memory nobody may touch,
// for the memory checkers this build runs under: AddressSanitizer in the
// sanitizer build, valgrind's memcheck natively (its requests cost nothing
// outside it). A module that reads or writes past its buffer is then
// stopped or reported by the checker; writes the host finds itself are
// reported by its own guard check.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#  include <sanitizer/asan_interface.h>
#  define QN_GUARD_CLOSE(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#  define QN_GUARD_OPEN(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#elif !defined(_WIN32) && defined(__has_include)
#  if __has_include(<valgrind/memcheck.h>)
#    include <valgrind/memcheck.h>
#    define QN_GUARD_CLOSE(p, n) ((void)VALGRIND_MAKE_MEM_NOACCESS((p), (n)))
#    define QN_GUARD_OPEN(p, n) ((void)VALGRIND_MAKE_MEM_DEFINED((p), (n)))
#  endif
#endif
#if !defined(QN_GUARD_CLOSE)
#  define QN_GUARD_CLOSE(p, n) ((void)(p), (void)(n))
#  define QN_GUARD_OPEN(p, n) ((void)(p), (void)(n))
#endif

namespace refhost {

inline void closeGuard(void* at, std::size_t bytes) { QN_GUARD_CLOSE(at, bytes); }
inline void openGuard(void* at, std::size_t bytes) { QN_GUARD_OPEN(at, bytes); }

}  // namespace refhost
