// Calls of a record's process and event_handler entries, which the format
// makes plain cdecl functions taking the object first.
//
// On 32-bit Windows they are made with ECX holding garbage. A member
// function that lacks the cdecl attribute is thiscall there and takes its
// object from ECX: such an entry then fails on every call, instead of only
// when the caller happens to have left the object's address in ECX. The
// call also notes what the entry left different from what cdecl keeps: the
// stack pointer (a stdcall entry pops its own arguments) and EBX, ESI, EDI
// and EBP; it puts them back before the compiler's code runs on. (Its stack
// needs only 4-byte alignment; 32-bit Linux, whose calls keep 16 and which
// has no thiscall, calls them plainly.)
#pragma once

#include <cstdint>

#include "qn_sdk2/QNRecords.h"

namespace qnhost {

// What a call into an entry left different from before it. Measured on
// 32-bit Windows only; elsewhere always clean.
struct EntryDamage {
  int32_t stackMoved = 0;  // bytes; positive: the entry popped that much more than cdecl
  uint32_t registers = 0;  // kEbx | kEsi | kEdi | kEbp, for each changed
  static constexpr uint32_t kEbx = 1, kEsi = 2, kEdi = 4, kEbp = 8;
  bool clean() const { return stackMoved == 0 && registers == 0; }
};

#if defined(_WIN32) && defined(__i386__)
// Each call's registers before (the first five words) and after it.
struct EntrySave {
  uint32_t esp, ebx, esi, edi, ebp;
  uint32_t espAfter, ebxAfter, esiAfter, ediAfter, ebpAfter;
};
// The save area of the call running now, found by the code after the call
// through its fixed address whatever the entry did to the stack and the
// registers. Nested calls set and reset it in turn.
extern "C" EntrySave* qn_entry_save;

inline EntryDamage damageOf(const EntrySave& s, uint32_t argumentBytes) {
  EntryDamage d;
  d.stackMoved = static_cast<int32_t>(s.espAfter - (s.esp - argumentBytes));
  d.registers = (s.ebxAfter != s.ebx ? EntryDamage::kEbx : 0u) | (s.esiAfter != s.esi ? EntryDamage::kEsi : 0u) |
                (s.ediAfter != s.edi ? EntryDamage::kEdi : 0u) | (s.ebpAfter != s.ebp ? EntryDamage::kEbp : 0u);
  return d;
}

// The code around the call: save, push, call, note, restore.
#define QN_ENTRY_SAVE                  \
  "movl %c[area], %%eax\n\t"           \
  "movl %%esp, 0(%%eax)\n\t"           \
  "movl %%ebx, 4(%%eax)\n\t"           \
  "movl %%esi, 8(%%eax)\n\t"           \
  "movl %%edi, 12(%%eax)\n\t"          \
  "movl %%ebp, 16(%%eax)\n\t"
#define QN_ENTRY_RESTORE               \
  "movl %c[area], %%ecx\n\t"           \
  "movl %%esp, 20(%%ecx)\n\t"          \
  "movl %%ebx, 24(%%ecx)\n\t"          \
  "movl %%esi, 28(%%ecx)\n\t"          \
  "movl %%edi, 32(%%ecx)\n\t"          \
  "movl %%ebp, 36(%%ecx)\n\t"          \
  "movl 0(%%ecx), %%esp\n\t"           \
  "movl 4(%%ecx), %%ebx\n\t"           \
  "movl 8(%%ecx), %%esi\n\t"           \
  "movl 12(%%ecx), %%edi\n\t"          \
  "movl 16(%%ecx), %%ebp\n\t"
#endif

inline EntryDamage callProcessEntry(QNProcessEntry entry, void* object) {
#if defined(_WIN32) && defined(__i386__)
  EntrySave save{};
  EntrySave* const outer = qn_entry_save;
  qn_entry_save = &save;
  __asm__ volatile(QN_ENTRY_SAVE
                   "pushl %[object]\n\t"
                   "movl $0x0BADC0DE, %%ecx\n\t"
                   "call *%[entry]\n\t" QN_ENTRY_RESTORE
                   :
                   : [entry] "r"(entry), [object] "r"(object), [area] "i"(&qn_entry_save)
                   : "eax", "ecx", "edx", "memory", "cc");
  qn_entry_save = outer;
  return damageOf(save, 4);
#else
  entry(object);
  return EntryDamage{};
#endif
}

inline EntryDamage callEventEntry(QNEventEntry entry, void* object, QNTimedEvent* event) {
#if defined(_WIN32) && defined(__i386__)
  EntrySave save{};
  EntrySave* const outer = qn_entry_save;
  qn_entry_save = &save;
  __asm__ volatile(QN_ENTRY_SAVE
                   "pushl %[event]\n\t"
                   "pushl %[object]\n\t"
                   "movl $0x0BADC0DE, %%ecx\n\t"
                   "call *%[entry]\n\t" QN_ENTRY_RESTORE
                   :
                   : [entry] "r"(entry), [object] "r"(object), [event] "r"(event), [area] "i"(&qn_entry_save)
                   : "eax", "ecx", "edx", "memory", "cc");
  qn_entry_save = outer;
  return damageOf(save, 8);
#else
  entry(object, event);
  return EntryDamage{};
#endif
}

}  // namespace qnhost
