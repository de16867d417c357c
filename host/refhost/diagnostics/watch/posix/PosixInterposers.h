/* Between the Linux watch's interposed functions (C) and the record (C++). */
#ifndef QN_REALTIME_WATCH_H
#define QN_REALTIME_WATCH_H

#include <stddef.h>
#include <stdint.h>

#include "diagnostics/watch/Watched.h"

/* As many callers as a finding keeps (kCallers in Realtime.h). */
#define QN_RT_CALLERS 24

/* Each watched function's number: QN_RT_malloc, QN_RT_operator_new, ... */
enum {
#define QN_RT_ID(symbol, family) QN_RT_##symbol,
  QN_RT_LINUX(QN_RT_ID)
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
/* The leak check's heap (RecordInterface.h): the module's callers kept a
   block, the host program's code (set by the C++ side) to tell the host's
   blocks from the module's, and the interposers' side of it. */
#define QN_RT_HEAP_CALLERS 8
extern uintptr_t qn_rt_host_from, qn_rt_host_to;
int qn_rt_heap_tracking(void);
void qn_rt_heap_note(const void* block, size_t bytes, const uintptr_t* callers, int count);
void qn_rt_heap_forget(const void* block);
void qn_rt_heap_allocated(const void* block, size_t bytes);
void qn_rt_heap_released(const void* block);
/* What was written to standard error, for the record. */
void qn_rt_stderr_text(const char* text, size_t length);
#ifdef __cplusplus
}
#endif

#endif
