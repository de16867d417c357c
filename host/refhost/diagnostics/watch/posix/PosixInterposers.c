/* The realtime watch on Linux: the program that loads the module defines
   the functions below, one for each Linux row of ../Watched.h, and exports
   them (host/refhost/CMakeLists.txt makes the list from the same rows), so the
   module's calls, and those its C and C++ libraries make for it, come here
   first. Each notes the call on the thread inside an audio entry, then
   does what the C library's function does. In C: the C library's
   declarations carry noexcept clauses a C++ definition would have
   to repeat exactly. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include "PosixInterposers.h"

/* The heap's own entry points in glibc, beneath its public names. */
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
extern void* __libc_memalign(size_t, size_t);
extern void* __libc_valloc(size_t);
/* The fortified printf family (what printf becomes under _FORTIFY_SOURCE),
   declared by <stdio.h> only for fortified code. */
extern int __printf_chk(int, const char*, ...);
extern int __fprintf_chk(FILE*, int, const char*, ...);
extern int __vprintf_chk(int, const char*, va_list);
extern int __vfprintf_chk(FILE*, int, const char*, va_list);

uintptr_t qn_rt_module_from = 0, qn_rt_module_to = 0;

/* Set while a call is being noted: the unwinder's own calls are not the
   module's. */
static __thread int g_inside = 0;

static void toStandardError(FILE* f, const char* text, size_t length);

struct Walk {
  uintptr_t module[QN_RT_CALLERS]; /* the callers inside the module, nearest first */
  int found;
  int depth;
};

static _Unwind_Reason_Code step(struct _Unwind_Context* context, void* data) {
  struct Walk* w = (struct Walk*)data;
  const uintptr_t ip = (uintptr_t)_Unwind_GetIP(context);
  /* Frame 0 is step's caller's, frame 1 this file's function. */
  if (++w->depth <= 2) return _URC_NO_REASON;
  if (ip >= qn_rt_module_from && ip < qn_rt_module_to) {
    w->module[w->found++] = ip;
    if (w->found == QN_RT_CALLERS) return _URC_END_OF_STACK;
  } else if (w->found > 0) {
    return _URC_END_OF_STACK; /* out of the module again: the host's frames */
  }
  return w->depth > 64 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

__attribute__((noinline)) static void seen(int function) {
  if (g_inside || !qn_rt_armed()) return;
  g_inside = 1;
  struct Walk w;
  memset(&w, 0, sizeof w);
  _Unwind_Backtrace(step, &w);
  /* Armed, this is the audio thread inside the module: with none of the
     module's frames beneath it, the call was the entry's own jump at its
     end (a tail call), which the record names at the entry. */
  qn_rt_note(function, w.module, w.found);
  g_inside = 0;
}

/* The heap as the leak check follows it: a block is the module's when the
   first frame beyond the heap's own functions and the system's libraries
   lies in the module (a block the host allocates inside its callback, with
   the module's frames further out, is the host's). */
uintptr_t qn_rt_host_from = 0, qn_rt_host_to = 0;
static __thread int g_following = 0;

struct HeapWalk {
  uintptr_t module[QN_RT_HEAP_CALLERS];
  int found;
  int depth;
  int host;
};

static _Unwind_Reason_Code heapStep(struct _Unwind_Context* context, void* data) {
  struct HeapWalk* w = (struct HeapWalk*)data;
  const uintptr_t ip = (uintptr_t)_Unwind_GetIP(context);
  /* Frame 0 is the tracker's, frame 1 the heap function's. */
  if (++w->depth <= 2) return _URC_NO_REASON;
  if (ip >= qn_rt_module_from && ip < qn_rt_module_to) {
    w->module[w->found++] = ip;
    return w->found == QN_RT_HEAP_CALLERS ? _URC_END_OF_STACK : _URC_NO_REASON;
  }
  if (w->found > 0) return _URC_END_OF_STACK;
  if (ip >= qn_rt_host_from && ip < qn_rt_host_to) {
    w->host = 1;
    return _URC_END_OF_STACK;
  }
  return w->depth > 64 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

__attribute__((noinline)) void qn_rt_heap_allocated(const void* block, size_t bytes) {
  if (block == NULL || g_following || !qn_rt_heap_tracking()) return;
  g_following = 1;
  struct HeapWalk w;
  memset(&w, 0, sizeof w);
  _Unwind_Backtrace(heapStep, &w);
  if (w.found > 0 && !w.host) qn_rt_heap_note(block, bytes, w.module, w.found);
  g_following = 0;
}

void qn_rt_heap_released(const void* block) {
  if (block == NULL || g_following || !qn_rt_heap_tracking()) return;
  g_following = 1;
  qn_rt_heap_forget(block);
  g_following = 0;
}

/* Called with g_inside set by operator new and delete (PosixInterposersNew.cpp),
   so the heap calls they make are theirs. */
void qn_rt_seen(int function) { seen(function); }
void qn_rt_hold(int on) { g_inside += on ? 1 : -1; }

const char* const qn_rt_names[] = {
#define QN_RT_NAME(symbol, family) #symbol,
    QN_RT_LINUX_C(QN_RT_NAME)
#undef QN_RT_NAME
    "operator new", "operator delete"};
_Static_assert(sizeof qn_rt_names / sizeof qn_rt_names[0] == QN_RT_COUNT, "a name for each row of QN_RT_LINUX");

/* Each row's definition below is marked; a row without one fails to link. */
#define QN_RT_DEFINED(symbol) const char qn_rt_defined_##symbol = 1;
#define QN_RT_DECLARE_MARK(symbol, family) extern const char qn_rt_defined_##symbol;
QN_RT_LINUX_C(QN_RT_DECLARE_MARK)
#define QN_RT_MARK(symbol, family) &qn_rt_defined_##symbol,
__attribute__((used)) static const char* const qn_rt_defined[] = {QN_RT_LINUX_C(QN_RT_MARK)};

/* The C library's own (the heap's through its __libc_ names instead),
   found on first use: a preloaded library (a sanitizer's runtime) may call
   one before this program's constructors have run. */
#define QN_RT_REAL(symbol, family)                                                        \
  static __typeof__(symbol)* real_##symbol;                                               \
  __attribute__((unused)) static __typeof__(symbol)* the_##symbol(void) {                 \
    __typeof__(symbol)* f = __atomic_load_n(&real_##symbol, __ATOMIC_ACQUIRE);             \
    if (f == NULL) {                                                                      \
      /* (Through memcpy: C has no cast from an object pointer to a function's.) */       \
      void* found = dlsym(RTLD_NEXT, #symbol);                                            \
      memcpy(&f, &found, sizeof f);                                                       \
      __atomic_store_n(&real_##symbol, f, __ATOMIC_RELEASE);                               \
    }                                                                                     \
    return f;                                                                             \
  }
QN_RT_LINUX_C(QN_RT_REAL)
#undef QN_RT_REAL

__attribute__((constructor)) static void registerTheWatch(void) { qn_rt_register(); }

/* A function that notes its call and passes its arguments on as they are. */
#define QN_RT_FORWARD(type, symbol, params, args) \
  QN_RT_DEFINED(symbol)                           \
  type symbol params {                            \
    seen(QN_RT_##symbol);                         \
    return the_##symbol() args;                    \
  }

/* The heap. */
QN_RT_DEFINED(malloc)
void* malloc(size_t n) {
  seen(QN_RT_malloc);
  void* p = __libc_malloc(n);
  if (!g_inside) qn_rt_heap_allocated(p, n);
  return p;
}
QN_RT_DEFINED(calloc)
void* calloc(size_t n, size_t size) {
  seen(QN_RT_calloc);
  void* p = __libc_calloc(n, size);
  if (!g_inside) qn_rt_heap_allocated(p, n * size);
  return p;
}
QN_RT_DEFINED(realloc)
void* realloc(void* p, size_t n) {
  seen(QN_RT_realloc);
  void* q = __libc_realloc(p, n);
  if (q != NULL || n == 0) qn_rt_heap_released(p);
  if (!g_inside) qn_rt_heap_allocated(q, n);
  return q;
}
QN_RT_DEFINED(free)
void free(void* p) {
  if (p != NULL) seen(QN_RT_free);
  qn_rt_heap_released(p);
  __libc_free(p);
}
QN_RT_DEFINED(posix_memalign)
int posix_memalign(void** out, size_t alignment, size_t n) {
  seen(QN_RT_posix_memalign);
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22; /* EINVAL */
  void* p = __libc_memalign(alignment, n);
  if (p == NULL) return 12; /* ENOMEM */
  if (!g_inside) qn_rt_heap_allocated(p, n);
  *out = p;
  return 0;
}
QN_RT_DEFINED(aligned_alloc)
void* aligned_alloc(size_t alignment, size_t n) {
  seen(QN_RT_aligned_alloc);
  void* p = __libc_memalign(alignment, n);
  if (!g_inside) qn_rt_heap_allocated(p, n);
  return p;
}
QN_RT_DEFINED(memalign)
void* memalign(size_t alignment, size_t n) {
  seen(QN_RT_memalign);
  void* p = __libc_memalign(alignment, n);
  if (!g_inside) qn_rt_heap_allocated(p, n);
  return p;
}
QN_RT_DEFINED(valloc)
void* valloc(size_t n) {
  seen(QN_RT_valloc);
  void* p = __libc_valloc(n);
  if (!g_inside) qn_rt_heap_allocated(p, n);
  return p;
}
QN_RT_FORWARD(void*, mmap, (void* at, size_t n, int protection, int flags, int fd, off_t offset),
              (at, n, protection, flags, fd, offset))
QN_RT_FORWARD(int, munmap, (void* at, size_t n), (at, n))
QN_RT_DEFINED(mremap)
void* mremap(void* at, size_t n, size_t to, int flags, ...) {
  seen(QN_RT_mremap);
  void* fixed = NULL;
  /* (The new address is passed only with MREMAP_FIXED.) */
  if ((flags & MREMAP_FIXED) != 0) {
    va_list ap;
    va_start(ap, flags);
    fixed = va_arg(ap, void*);
    va_end(ap);
  }
  return the_mremap()(at, n, to, flags, fixed);
}

/* Locks and waits. */
QN_RT_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
QN_RT_FORWARD(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
QN_RT_FORWARD(int, pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const struct timespec* t), (m, c, t))
QN_RT_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
QN_RT_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
QN_RT_FORWARD(int, pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const struct timespec* t), (l, t))
QN_RT_FORWARD(int, pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const struct timespec* t), (l, t))
QN_RT_FORWARD(int, pthread_rwlock_clockrdlock, (pthread_rwlock_t * l, clockid_t c, const struct timespec* t),
              (l, c, t))
QN_RT_FORWARD(int, pthread_rwlock_clockwrlock, (pthread_rwlock_t * l, clockid_t c, const struct timespec* t),
              (l, c, t))
QN_RT_FORWARD(int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
QN_RT_FORWARD(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
QN_RT_FORWARD(int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t),
              (c, m, t))
QN_RT_FORWARD(int, pthread_cond_clockwait,
              (pthread_cond_t * c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t), (c, m, clock, t))
QN_RT_FORWARD(int, sem_wait, (sem_t * s), (s))
QN_RT_FORWARD(int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
QN_RT_FORWARD(int, sem_clockwait, (sem_t * s, clockid_t c, const struct timespec* t), (s, c, t))
QN_RT_FORWARD(int, pthread_join, (pthread_t t, void** result), (t, result))
QN_RT_FORWARD(int, poll, (struct pollfd * fds, nfds_t n, int timeout), (fds, n, timeout))
QN_RT_FORWARD(int, ppoll, (struct pollfd * fds, nfds_t n, const struct timespec* t, const sigset_t* mask),
              (fds, n, t, mask))
QN_RT_FORWARD(int, select, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
QN_RT_FORWARD(int, pselect, (int n, fd_set* r, fd_set* w, fd_set* e, const struct timespec* t, const sigset_t* mask),
              (n, r, w, e, t, mask))
QN_RT_FORWARD(int, epoll_wait, (int fd, struct epoll_event* events, int most, int timeout), (fd, events, most, timeout))
QN_RT_FORWARD(int, epoll_pwait, (int fd, struct epoll_event* events, int most, int timeout, const sigset_t* mask),
              (fd, events, most, timeout, mask))

/* A system call made directly (C++20's semaphores and atomic waits wait on
   a futex so) is noted when it may block: a futex wait or a sleep. Its six
   arguments are passed on as the C libraries' own syscall() takes them,
   register-sized, whatever the call uses. */
static int blocks(long number, long op) {
  if (number == SYS_futex) {
    switch (op & FUTEX_CMD_MASK) {
      case FUTEX_WAKE: case FUTEX_WAKE_OP: case FUTEX_WAKE_BITSET: case FUTEX_REQUEUE: case FUTEX_CMP_REQUEUE:
      case FUTEX_UNLOCK_PI: return 0;
      default: return 1;
    }
  }
  return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}
QN_RT_DEFINED(syscall)
long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (int k = 0; k < 6; ++k) a[k] = va_arg(ap, long);
  va_end(ap);
  if (blocks(number, a[1])) seen(QN_RT_syscall);
  return the_syscall()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

/* Sleeps. */
QN_RT_FORWARD(int, nanosleep, (const struct timespec* t, struct timespec* left), (t, left))
QN_RT_FORWARD(int, clock_nanosleep, (clockid_t clock, int flags, const struct timespec* t, struct timespec* left),
              (clock, flags, t, left))
QN_RT_FORWARD(int, usleep, (useconds_t us), (us))
QN_RT_FORWARD(unsigned, sleep, (unsigned s), (s))

/* Files and the console. */
QN_RT_DEFINED(open)
int open(const char* path, int flags, ...) {
  seen(QN_RT_open);
  va_list ap;
  va_start(ap, flags);
  const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, int) : 0;
  va_end(ap);
  return the_open()(path, flags, mode);
}
QN_RT_DEFINED(openat)
int openat(int dir, const char* path, int flags, ...) {
  seen(QN_RT_openat);
  va_list ap;
  va_start(ap, flags);
  const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, int) : 0;
  va_end(ap);
  return the_openat()(dir, path, flags, mode);
}
QN_RT_FORWARD(ssize_t, read, (int fd, void* data, size_t n), (fd, data, n))
QN_RT_FORWARD(ssize_t, write, (int fd, const void* data, size_t n), (fd, data, n))
QN_RT_FORWARD(ssize_t, readv, (int fd, const struct iovec* v, int n), (fd, v, n))
QN_RT_FORWARD(ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))
QN_RT_FORWARD(ssize_t, pread, (int fd, void* data, size_t n, off_t at), (fd, data, n, at))
QN_RT_FORWARD(ssize_t, pwrite, (int fd, const void* data, size_t n, off_t at), (fd, data, n, at))
QN_RT_FORWARD(ssize_t, pread64, (int fd, void* data, size_t n, off64_t at), (fd, data, n, at))
QN_RT_FORWARD(ssize_t, pwrite64, (int fd, const void* data, size_t n, off64_t at), (fd, data, n, at))
QN_RT_FORWARD(FILE*, fopen, (const char* path, const char* mode), (path, mode))
QN_RT_FORWARD(size_t, fread, (void* data, size_t size, size_t n, FILE* f), (data, size, n, f))
QN_RT_DEFINED(fwrite)
size_t fwrite(const void* data, size_t size, size_t n, FILE* f) {
  seen(QN_RT_fwrite);
  const size_t written = the_fwrite()(data, size, n, f);
  toStandardError(f, (const char*)data, size * written);
  return written;
}
QN_RT_FORWARD(int, vfprintf, (FILE * f, const char* format, va_list ap), (f, format, ap))
QN_RT_DEFINED(vprintf)
int vprintf(const char* format, va_list ap) {
  seen(QN_RT_vprintf);
  return the_vfprintf()(stdout, format, ap);
}
QN_RT_DEFINED(fprintf)
int fprintf(FILE* f, const char* format, ...) {
  seen(QN_RT_fprintf);
  va_list ap;
  va_start(ap, format);
  const int n = the_vfprintf()(f, format, ap);
  va_end(ap);
  return n;
}
QN_RT_DEFINED(printf)
int printf(const char* format, ...) {
  seen(QN_RT_printf);
  va_list ap;
  va_start(ap, format);
  const int n = the_vfprintf()(stdout, format, ap);
  va_end(ap);
  return n;
}
QN_RT_FORWARD(int, __vfprintf_chk, (FILE * f, int flag, const char* format, va_list ap), (f, flag, format, ap))
QN_RT_DEFINED(__vprintf_chk)
int __vprintf_chk(int flag, const char* format, va_list ap) {
  seen(QN_RT___vprintf_chk);
  return the___vfprintf_chk()(stdout, flag, format, ap);
}
QN_RT_DEFINED(__fprintf_chk)
int __fprintf_chk(FILE* f, int flag, const char* format, ...) {
  seen(QN_RT___fprintf_chk);
  va_list ap;
  va_start(ap, format);
  const int n = the___vfprintf_chk()(f, flag, format, ap);
  va_end(ap);
  return n;
}
QN_RT_DEFINED(__printf_chk)
int __printf_chk(int flag, const char* format, ...) {
  seen(QN_RT___printf_chk);
  va_list ap;
  va_start(ap, format);
  const int n = the___vfprintf_chk()(stdout, flag, format, ap);
  va_end(ap);
  return n;
}
QN_RT_FORWARD(int, puts, (const char* s), (s))
/* What goes to standard error may be the SDK's assertion text (which the
   compiler writes with fwrite, fputs and fputc): the record explains it,
   its own writes unwatched. */
static void toStandardError(FILE* f, const char* text, size_t length) {
  if (f != stderr || length == 0) return;
  ++g_inside;
  qn_rt_stderr_text(text, length);
  --g_inside;
}
QN_RT_DEFINED(fputs)
int fputs(const char* s, FILE* f) {
  seen(QN_RT_fputs);
  const int written = the_fputs()(s, f);
  if (written >= 0) toStandardError(f, s, strlen(s));
  return written;
}
QN_RT_DEFINED(fputc)
int fputc(int c, FILE* f) {
  seen(QN_RT_fputc);
  const int written = the_fputc()(c, f);
  const char ch = (char)c;
  if (written != EOF) toStandardError(f, &ch, 1);
  return written;
}
QN_RT_DEFINED(putc)
int putc(int c, FILE* f) {
  seen(QN_RT_putc);
  const int written = the_putc()(c, f);
  const char ch = (char)c;
  if (written != EOF) toStandardError(f, &ch, 1);
  return written;
}
QN_RT_FORWARD(int, putchar, (int c), (c))
QN_RT_FORWARD(int, fflush, (FILE * f), (f))

/* Threads. */
QN_RT_FORWARD(int, pthread_create, (pthread_t * t, const pthread_attr_t* attributes, void* (*body)(void*), void* argument),
              (t, attributes, body, argument))
