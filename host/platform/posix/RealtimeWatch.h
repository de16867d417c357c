/* Between the Linux watch's interposed functions (C) and the record (C++). */
#ifndef QN_REALTIME_WATCH_H
#define QN_REALTIME_WATCH_H

#include <stdint.h>

/* Each function watched, with the name a finding carries. */
#define QN_RT_FUNCTIONS(X)                                                    \
  X(QN_RT_MALLOC, "malloc") X(QN_RT_CALLOC, "calloc") X(QN_RT_REALLOC, "realloc") \
  X(QN_RT_FREE, "free") X(QN_RT_POSIX_MEMALIGN, "posix_memalign")              \
  X(QN_RT_ALIGNED_ALLOC, "aligned_alloc") X(QN_RT_NEW, "operator new")         \
  X(QN_RT_DELETE, "operator delete") X(QN_RT_MUTEX_LOCK, "pthread_mutex_lock")  \
  X(QN_RT_COND_WAIT, "pthread_cond_wait") X(QN_RT_SEM_WAIT, "sem_wait")         \
  X(QN_RT_JOIN, "pthread_join") X(QN_RT_NANOSLEEP, "nanosleep")                 \
  X(QN_RT_USLEEP, "usleep") X(QN_RT_SLEEP, "sleep") X(QN_RT_OPEN, "open")       \
  X(QN_RT_READ, "read") X(QN_RT_WRITE, "write") X(QN_RT_FOPEN, "fopen")         \
  X(QN_RT_FREAD, "fread") X(QN_RT_FWRITE, "fwrite") X(QN_RT_PRINTF, "printf")   \
  X(QN_RT_PUTS, "puts") X(QN_RT_FFLUSH, "fflush") X(QN_RT_THREAD, "pthread_create")

/* As many callers as a finding keeps (kCallers in Realtime.h). */
#define QN_RT_CALLERS 24

enum {
#define QN_RT_ID(id, name) id,
  QN_RT_FUNCTIONS(QN_RT_ID)
#undef QN_RT_ID
  QN_RT_COUNT
};

#ifdef __cplusplus
extern "C" {
#endif
extern const char* const qn_rt_names[];
/* The module's code, for the callers (set by watchModule). */
extern uintptr_t qn_rt_module_from, qn_rt_module_to;
int qn_rt_armed(void);
void qn_rt_note(int function, const uintptr_t* callers, int count);
/* Tells the record that this program sees the calls. */
void qn_rt_register(void);
void qn_rt_seen(int function);
void qn_rt_hold(int on);
#ifdef __cplusplus
}
#endif

#endif
