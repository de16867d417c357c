/* The realtime watch on Linux: the program that loads the module defines
   the functions below and exports them (host/CMakeLists.txt), so the
   module's calls, and those its C and C++ libraries make for it, come here
   first. Each notes the call while the host is inside an audio entry, then
   does what the C library's function does. In C: the C library's
   declarations carry noexcept clauses a C++ definition would have
   to repeat exactly. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include "RealtimeWatch.h"

/* The heap's own entry points in glibc, beneath its public names. */
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
extern void* __libc_memalign(size_t, size_t);

uintptr_t qn_rt_module_from = 0, qn_rt_module_to = 0;

/* Set while a call is being noted: the unwinder's own calls are not the
   module's. */
static __thread int g_inside = 0;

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

/* Called with g_inside set by operator new and delete (RealtimeWatchNew.cpp),
   so the heap calls they make are theirs. */
void qn_rt_seen(int function) { seen(function); }
void qn_rt_hold(int on) { g_inside += on ? 1 : -1; }

const char* const qn_rt_names[] = {
#define QN_RT_NAME(id, name) name,
    QN_RT_FUNCTIONS(QN_RT_NAME)
#undef QN_RT_NAME
};

/* The C library's own, found once, before any module runs. */
#define QN_RT_REAL(type, name, params) static type(*real_##name) params;
QN_RT_REAL(int, pthread_mutex_lock, (pthread_mutex_t*))
QN_RT_REAL(int, pthread_cond_wait, (pthread_cond_t*, pthread_mutex_t*))
QN_RT_REAL(int, pthread_cond_timedwait, (pthread_cond_t*, pthread_mutex_t*, const struct timespec*))
QN_RT_REAL(int, sem_wait, (sem_t*))
QN_RT_REAL(int, sem_timedwait, (sem_t*, const struct timespec*))
QN_RT_REAL(int, pthread_join, (pthread_t, void**))
QN_RT_REAL(int, nanosleep, (const struct timespec*, struct timespec*))
QN_RT_REAL(int, clock_nanosleep, (clockid_t, int, const struct timespec*, struct timespec*))
QN_RT_REAL(int, usleep, (useconds_t))
QN_RT_REAL(unsigned, sleep, (unsigned))
QN_RT_REAL(int, open, (const char*, int, ...))
QN_RT_REAL(int, openat, (int, const char*, int, ...))
QN_RT_REAL(ssize_t, read, (int, void*, size_t))
QN_RT_REAL(ssize_t, write, (int, const void*, size_t))
QN_RT_REAL(FILE*, fopen, (const char*, const char*))
QN_RT_REAL(size_t, fread, (void*, size_t, size_t, FILE*))
QN_RT_REAL(size_t, fwrite, (const void*, size_t, size_t, FILE*))
QN_RT_REAL(int, vfprintf, (FILE*, const char*, va_list))
QN_RT_REAL(int, puts, (const char*))
QN_RT_REAL(int, fputs, (const char*, FILE*))
QN_RT_REAL(int, fputc, (int, FILE*))
QN_RT_REAL(int, putchar, (int))
QN_RT_REAL(int, fflush, (FILE*))
QN_RT_REAL(int, pthread_create, (pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))
#undef QN_RT_REAL

__attribute__((constructor)) static void findTheRealOnes(void) {
  g_inside = 1;
  /* (Through memcpy: C has no cast from an object pointer to a function's.) */
#define QN_RT_FIND(name)                    \
  {                                         \
    void* found = dlsym(RTLD_NEXT, #name);  \
    memcpy(&real_##name, &found, sizeof found); \
  }
  QN_RT_FIND(pthread_mutex_lock) QN_RT_FIND(pthread_cond_wait) QN_RT_FIND(pthread_cond_timedwait)
  QN_RT_FIND(sem_wait) QN_RT_FIND(sem_timedwait) QN_RT_FIND(pthread_join) QN_RT_FIND(nanosleep)
  QN_RT_FIND(clock_nanosleep) QN_RT_FIND(usleep) QN_RT_FIND(sleep) QN_RT_FIND(open) QN_RT_FIND(openat)
  QN_RT_FIND(read) QN_RT_FIND(write) QN_RT_FIND(fopen) QN_RT_FIND(fread) QN_RT_FIND(fwrite)
  QN_RT_FIND(vfprintf) QN_RT_FIND(puts) QN_RT_FIND(fputs) QN_RT_FIND(fputc) QN_RT_FIND(putchar)
  QN_RT_FIND(fflush) QN_RT_FIND(pthread_create)
#undef QN_RT_FIND
  g_inside = 0;
  qn_rt_register();
}

/* The heap. */
void* malloc(size_t n) {
  seen(QN_RT_MALLOC);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  seen(QN_RT_CALLOC);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  seen(QN_RT_REALLOC);
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p != NULL) seen(QN_RT_FREE);
  __libc_free(p);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  seen(QN_RT_POSIX_MEMALIGN);
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22; /* EINVAL */
  void* p = __libc_memalign(alignment, n);
  if (p == NULL) return 12; /* ENOMEM */
  *out = p;
  return 0;
}
void* aligned_alloc(size_t alignment, size_t n) {
  seen(QN_RT_ALIGNED_ALLOC);
  return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n) {
  seen(QN_RT_ALIGNED_ALLOC);
  return __libc_memalign(alignment, n);
}

/* Locks and waits. */
int pthread_mutex_lock(pthread_mutex_t* m) {
  seen(QN_RT_MUTEX_LOCK);
  return real_pthread_mutex_lock(m);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  seen(QN_RT_COND_WAIT);
  return real_pthread_cond_wait(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
  seen(QN_RT_COND_WAIT);
  return real_pthread_cond_timedwait(c, m, t);
}
int sem_wait(sem_t* s) {
  seen(QN_RT_SEM_WAIT);
  return real_sem_wait(s);
}
int sem_timedwait(sem_t* s, const struct timespec* t) {
  seen(QN_RT_SEM_WAIT);
  return real_sem_timedwait(s, t);
}
int pthread_join(pthread_t t, void** result) {
  seen(QN_RT_JOIN);
  return real_pthread_join(t, result);
}

/* Sleeps. */
int nanosleep(const struct timespec* t, struct timespec* left) {
  seen(QN_RT_NANOSLEEP);
  return real_nanosleep(t, left);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* t, struct timespec* left) {
  seen(QN_RT_NANOSLEEP);
  return real_clock_nanosleep(clock, flags, t, left);
}
int usleep(useconds_t us) {
  seen(QN_RT_USLEEP);
  return real_usleep(us);
}
unsigned sleep(unsigned s) {
  seen(QN_RT_SLEEP);
  return real_sleep(s);
}

/* Files and the console. */
int open(const char* path, int flags, ...) {
  seen(QN_RT_OPEN);
  va_list ap;
  va_start(ap, flags);
  const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, int) : 0;
  va_end(ap);
  return real_open(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  seen(QN_RT_OPEN);
  va_list ap;
  va_start(ap, flags);
  const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, int) : 0;
  va_end(ap);
  return real_openat(dir, path, flags, mode);
}
ssize_t read(int fd, void* data, size_t n) {
  seen(QN_RT_READ);
  return real_read(fd, data, n);
}
ssize_t write(int fd, const void* data, size_t n) {
  seen(QN_RT_WRITE);
  return real_write(fd, data, n);
}
FILE* fopen(const char* path, const char* mode) {
  seen(QN_RT_FOPEN);
  return real_fopen(path, mode);
}
size_t fread(void* data, size_t size, size_t n, FILE* f) {
  seen(QN_RT_FREAD);
  return real_fread(data, size, n, f);
}
size_t fwrite(const void* data, size_t size, size_t n, FILE* f) {
  seen(QN_RT_FWRITE);
  return real_fwrite(data, size, n, f);
}
int vfprintf(FILE* f, const char* format, va_list ap) {
  seen(QN_RT_PRINTF);
  return real_vfprintf(f, format, ap);
}
int vprintf(const char* format, va_list ap) {
  seen(QN_RT_PRINTF);
  return real_vfprintf(stdout, format, ap);
}
int fprintf(FILE* f, const char* format, ...) {
  seen(QN_RT_PRINTF);
  va_list ap;
  va_start(ap, format);
  const int n = real_vfprintf(f, format, ap);
  va_end(ap);
  return n;
}
int printf(const char* format, ...) {
  seen(QN_RT_PRINTF);
  va_list ap;
  va_start(ap, format);
  const int n = real_vfprintf(stdout, format, ap);
  va_end(ap);
  return n;
}
int puts(const char* s) {
  seen(QN_RT_PUTS);
  return real_puts(s);
}
int fputs(const char* s, FILE* f) {
  seen(QN_RT_PUTS);
  return real_fputs(s, f);
}
int fputc(int c, FILE* f) {
  seen(QN_RT_PUTS);
  return real_fputc(c, f);
}
int putchar(int c) {
  seen(QN_RT_PUTS);
  return real_putchar(c);
}
int fflush(FILE* f) {
  seen(QN_RT_FFLUSH);
  return real_fflush(f);
}

/* Threads. */
int pthread_create(pthread_t* t, const pthread_attr_t* attributes, void* (*body)(void*), void* argument) {
  seen(QN_RT_THREAD);
  return real_pthread_create(t, attributes, body, argument);
}
