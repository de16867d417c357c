// Calls of a record's process and event_handler entries, which the format
// makes plain cdecl functions taking the object first.
//
// On 32-bit Windows they are made with ECX holding garbage. A member
// function that lacks the cdecl attribute is thiscall there and takes its
// object from ECX: such an entry then fails on every call, instead of only
// when the caller happens to have left the object's address in ECX. (Its
// stack needs only 4-byte alignment; 32-bit Linux, whose calls keep 16 and
// which has no thiscall, calls them plainly.)
#pragma once

#include "qn_sdk2/QNRecords.h"

namespace qnhost {

inline void callProcessEntry(QNProcessEntry entry, void* object) {
#if defined(_WIN32) && defined(__i386__)
  __asm__ volatile(
      "pushl %1\n\t"
      "movl $0x0BADC0DE, %%ecx\n\t"
      "call *%0\n\t"
      "addl $4, %%esp"
      :
      : "r"(entry), "r"(object)
      : "eax", "ecx", "edx", "memory", "cc");
#else
  entry(object);
#endif
}

inline void callEventEntry(QNEventEntry entry, void* object, QNTimedEvent* event) {
#if defined(_WIN32) && defined(__i386__)
  __asm__ volatile(
      "pushl %2\n\t"
      "pushl %1\n\t"
      "movl $0x0BADC0DE, %%ecx\n\t"
      "call *%0\n\t"
      "addl $8, %%esp"
      :
      : "r"(entry), "r"(object), "r"(event)
      : "eax", "ecx", "edx", "memory", "cc");
#else
  entry(object, event);
#endif
}

}  // namespace qnhost
