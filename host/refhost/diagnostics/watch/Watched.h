/* What the realtime watch sees, on each target, by family: the one list
   from which each platform layer makes its interposers or thunks, its
   names and its numbering, the build its export list, and the tests the
   table in docs/qnval.md. None of these functions has a bound on its time.

   A row is X(symbol, family). A symbol's finding names it as it stands,
   but for "operator_new" and "operator_delete" (the C++ heap's, each for
   all its mangled forms), named with a space. Included by C and C++; no
   platform header. */
#ifndef QN_WATCHED_H
#define QN_WATCHED_H

#define QN_RT_FAMILIES(X)                                                                      \
  X(HEAP, "heap") X(LOCK, "locks and waits") X(SLEEP, "sleeps") X(IO, "file and console I/O") \
  X(LOAD, "library loading") X(THREAD, "threads")

/* Linux: defined by the program that loads the module and exported to it
   (posix/PosixInterposers.c, the C++ heap in PosixInterposersNew.cpp).
   Library loading is not among them: dlopen finds a library by its
   caller's search path, which a replacement would change. */
#define QN_RT_LINUX(X) QN_RT_LINUX_C(X) X(operator_new, HEAP) X(operator_delete, HEAP)
/* (The C library's, one row a symbol.) */
#define QN_RT_LINUX_C(X)                                                                                          \
  X(malloc, HEAP) X(calloc, HEAP) X(realloc, HEAP) X(free, HEAP) X(posix_memalign, HEAP) X(aligned_alloc, HEAP)   \
  X(memalign, HEAP) X(valloc, HEAP) X(mmap, HEAP) X(munmap, HEAP) X(mremap, HEAP)                                \
  X(pthread_mutex_lock, LOCK) X(pthread_mutex_timedlock, LOCK) X(pthread_mutex_clocklock, LOCK)                   \
  X(pthread_rwlock_rdlock, LOCK) X(pthread_rwlock_wrlock, LOCK) X(pthread_rwlock_timedrdlock, LOCK)               \
  X(pthread_rwlock_timedwrlock, LOCK) X(pthread_rwlock_clockrdlock, LOCK) X(pthread_rwlock_clockwrlock, LOCK)     \
  X(pthread_spin_lock, LOCK) X(pthread_cond_wait, LOCK) X(pthread_cond_timedwait, LOCK)                           \
  X(pthread_cond_clockwait, LOCK) X(sem_wait, LOCK) X(sem_timedwait, LOCK) X(sem_clockwait, LOCK)                 \
  X(pthread_join, LOCK) X(syscall, LOCK) X(poll, LOCK) X(ppoll, LOCK) X(select, LOCK) X(pselect, LOCK)            \
  X(epoll_wait, LOCK) X(epoll_pwait, LOCK)                                                                        \
  X(nanosleep, SLEEP) X(clock_nanosleep, SLEEP) X(usleep, SLEEP) X(sleep, SLEEP)                                  \
  X(open, IO) X(openat, IO) X(read, IO) X(write, IO) X(readv, IO) X(writev, IO) X(pread, IO) X(pwrite, IO)        \
  X(pread64, IO) X(pwrite64, IO) X(fopen, IO) X(fread, IO) X(fwrite, IO) X(printf, IO) X(fprintf, IO)            \
  X(vprintf, IO) X(vfprintf, IO) X(__printf_chk, IO) X(__fprintf_chk, IO) X(__vprintf_chk, IO)                    \
  X(__vfprintf_chk, IO) X(puts, IO) X(fputs, IO) X(fputc, IO) X(putc, IO) X(putchar, IO) X(fflush, IO)            \
  X(pthread_create, THREAD)

/* The C++ heap's symbols, for the export list: new and new[], plain and
   nothrow, delete and delete[], plain and sized, for 64 and 32 bits. */
#define QN_RT_LINUX_CXX_SYMBOLS                                                                                   \
  "_Znwm _Znam _Znwj _Znaj _ZnwmRKSt9nothrow_t _ZnamRKSt9nothrow_t _ZnwjRKSt9nothrow_t _ZnajRKSt9nothrow_t "      \
  "_ZdlPv _ZdaPv _ZdlPvm _ZdaPvm _ZdlPvj _ZdaPvj"

/* 32-bit Windows: what the module imports from the system DLLs, by name,
   rewritten in its import table. */
#define QN_RT_WIN32_IMPORTS(X)                                                                                  \
  X(malloc, HEAP) X(calloc, HEAP) X(realloc, HEAP) X(free, HEAP) X(_aligned_malloc, HEAP) X(_aligned_free, HEAP) \
  X(HeapAlloc, HEAP) X(HeapFree, HEAP) X(HeapReAlloc, HEAP) X(VirtualAlloc, HEAP) X(VirtualFree, HEAP)          \
  X(LocalAlloc, HEAP) X(LocalReAlloc, HEAP) X(LocalFree, HEAP) X(GlobalAlloc, HEAP) X(GlobalReAlloc, HEAP)      \
  X(GlobalFree, HEAP)                                                                                           \
  X(EnterCriticalSection, LOCK) X(AcquireSRWLockExclusive, LOCK) X(AcquireSRWLockShared, LOCK)                  \
  X(SleepConditionVariableCS, LOCK) X(SleepConditionVariableSRW, LOCK) X(WaitOnAddress, LOCK)                   \
  X(WaitForSingleObject, LOCK) X(WaitForSingleObjectEx, LOCK) X(WaitForMultipleObjects, LOCK)                   \
  X(WaitForMultipleObjectsEx, LOCK) X(SignalObjectAndWait, LOCK)                                                \
  X(Sleep, SLEEP) X(SleepEx, SLEEP)                                                                             \
  X(CreateFileA, IO) X(CreateFileW, IO) X(ReadFile, IO) X(WriteFile, IO) X(WriteConsoleA, IO)                   \
  X(WriteConsoleW, IO) X(OutputDebugStringA, IO) X(OutputDebugStringW, IO) X(fopen, IO) X(_wfopen, IO)          \
  X(fread, IO) X(fwrite, IO) X(printf, IO) X(fprintf, IO) X(vfprintf, IO) X(vprintf, IO) X(puts, IO)            \
  X(fputs, IO) X(fputc, IO) X(putc, IO) X(putchar, IO) X(_write, IO) X(_read, IO) X(_open, IO)                  \
  X(LoadLibraryA, LOAD) X(LoadLibraryW, LOAD) X(LoadLibraryExA, LOAD) X(LoadLibraryExW, LOAD)                   \
  X(FreeLibrary, LOAD)                                                                                          \
  X(CreateThread, THREAD) X(_beginthreadex, THREAD) X(_beginthread, THREAD)

/* 32-bit Windows: the functions of the module's own static runtime
   (winpthreads) that may wait without calling into the system, found by
   the module's COFF symbol table and redirected at their call sites. */
#define QN_RT_WIN32_STATICS(X)                                                                   \
  X(pthread_mutex_lock, LOCK) X(pthread_mutex_timedlock, LOCK) X(pthread_rwlock_rdlock, LOCK)    \
  X(pthread_rwlock_wrlock, LOCK) X(pthread_rwlock_timedrdlock, LOCK)                             \
  X(pthread_rwlock_timedwrlock, LOCK) X(pthread_spin_lock, LOCK) X(pthread_cond_wait, LOCK)      \
  X(pthread_cond_timedwait, LOCK) X(sem_wait, LOCK) X(sem_timedwait, LOCK) X(pthread_join, LOCK) \
  X(nanosleep, SLEEP)

#endif
