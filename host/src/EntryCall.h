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
//
// On x86-64 Linux the call notes the same of the registers the caller keeps
// there: RBX, RBP and R12 to R15, and the stack pointer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qn_sdk2/QNRecords.h"

namespace refhost {

// What a call into an entry left different from before it. Measured on
// 32-bit Windows only; elsewhere always clean.
struct EntryDamage {
  int32_t stackMoved = 0;  // bytes; positive: the entry popped that much more than cdecl
  uint32_t registers = 0;  // a bit for each changed, below
  static constexpr uint32_t kEbx = 1, kEsi = 2, kEdi = 4, kEbp = 8;
  static constexpr uint32_t kRbx = 16, kRbp = 32, kR12 = 64, kR13 = 128, kR14 = 256, kR15 = 512;
  // The direction flag left set (both ABIs want it clear on return: the
  // caller's own string copies would run backwards), and the SSE control
  // word left other than it was (rounding, flush-to-zero, exception masks,
  // which both ABIs have the callee keep). The call puts both back.
  // (Of MXCSR only the control bits, 6 to 15, are kept: bits 0 to 5 are
  // the exceptions raised so far, which any arithmetic sets.)
  static constexpr uint32_t kMxcsrControl = 0xFFC0;
  bool directionSet = false;
  uint32_t mxcsrBefore = 0, mxcsrAfter = 0;  // control bits only
  bool clean() const { return stackMoved == 0 && registers == 0 && !directionSet && mxcsrBefore == mxcsrAfter; }
};

#if defined(_WIN32) && defined(__i386__)
// Each call's registers before (the first five words) and after it.
struct EntrySave {
  uint32_t esp, ebx, esi, edi, ebp;
  uint32_t espAfter, ebxAfter, esiAfter, ediAfter, ebpAfter;
  uint32_t mxcsr, mxcsrAfter, flagsAfter;
};
// The save area of the call running now, found by the code after the call
// through its fixed address whatever the entry did to the stack and the
// registers. Nested calls set and reset it in turn.
// (The code reaches the fields by these offsets.)
static_assert(offsetof(EntrySave, espAfter) == 20 && offsetof(EntrySave, mxcsr) == 40 &&
              offsetof(EntrySave, mxcsrAfter) == 44 && offsetof(EntrySave, flagsAfter) == 48);
extern "C" EntrySave* qn_entry_save;

inline EntryDamage damageOf(const EntrySave& s, uint32_t argumentBytes) {
  EntryDamage d;
  d.stackMoved = static_cast<int32_t>(s.espAfter - (s.esp - argumentBytes));
  d.registers = (s.ebxAfter != s.ebx ? EntryDamage::kEbx : 0u) | (s.esiAfter != s.esi ? EntryDamage::kEsi : 0u) |
                (s.ediAfter != s.edi ? EntryDamage::kEdi : 0u) | (s.ebpAfter != s.ebp ? EntryDamage::kEbp : 0u);
  d.directionSet = (s.flagsAfter & 0x400u) != 0;
  d.mxcsrBefore = s.mxcsr & EntryDamage::kMxcsrControl;
  d.mxcsrAfter = s.mxcsrAfter & EntryDamage::kMxcsrControl;
  return d;
}

// The code around the call: save, push, call, note, restore.
#define QN_ENTRY_SAVE                  \
  "movl %c[area], %%eax\n\t"           \
  "movl %%esp, 0(%%eax)\n\t"           \
  "movl %%ebx, 4(%%eax)\n\t"           \
  "movl %%esi, 8(%%eax)\n\t"           \
  "movl %%edi, 12(%%eax)\n\t"          \
  "movl %%ebp, 16(%%eax)\n\t"          \
  "stmxcsr 40(%%eax)\n\t"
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
  "movl 16(%%ecx), %%ebp\n\t"          \
  "stmxcsr 44(%%ecx)\n\t"              \
  "pushfl\n\t"                         \
  "popl 48(%%ecx)\n\t"                 \
  "cld\n\t"                            \
  "ldmxcsr 40(%%ecx)\n\t"
#endif

#if defined(__x86_64__) && defined(__linux__)
#define QN_ENTRY_CHECKS_X64 1
// rsp, rbx, rbp, r12..r15 before the call, then after it.
struct EntrySave64 {
  uint64_t before[7];
  uint64_t after[7];  // after[0]: the stack pointer's move, added to before[0]
  uint64_t called;    // the stack pointer the call was made with
  uint32_t mxcsr, mxcsrAfter;
  uint64_t flagsAfter;
};
// (The code reaches the fields by these offsets.)
static_assert(offsetof(EntrySave64, after) == 56 && offsetof(EntrySave64, called) == 112 &&
              offsetof(EntrySave64, mxcsr) == 120 && offsetof(EntrySave64, mxcsrAfter) == 124 &&
              offsetof(EntrySave64, flagsAfter) == 128);
extern "C" EntrySave64* qn_entry_save64;

inline EntryDamage damageOf(const EntrySave64& s) {
  EntryDamage d;
  d.stackMoved = static_cast<int32_t>(s.after[0] - s.before[0]);
  const uint32_t bits[] = {EntryDamage::kRbx, EntryDamage::kRbp, EntryDamage::kR12, EntryDamage::kR13,
                           EntryDamage::kR14, EntryDamage::kR15};
  for (int k = 0; k < 6; ++k)
    if (s.after[k + 1] != s.before[k + 1]) d.registers |= bits[k];
  d.directionSet = (s.flagsAfter & 0x400u) != 0;
  d.mxcsrBefore = s.mxcsr & EntryDamage::kMxcsrControl;
  d.mxcsrAfter = s.mxcsrAfter & EntryDamage::kMxcsrControl;
  return d;
}

// Saves, steps below the red zone, aligns the stack, calls R11 with the
// arguments already in RDI and RSI, notes, restores. The save area is
// reached through its fixed address, whatever the entry did. (The operands
// are moved to those registers first: as clobbered ones, none of them holds
// an operand.)
#define QN_ENTRY_CALL64                        \
  "movq qn_entry_save64(%%rip), %%rax\n\t"     \
  "movq %%rsp, 0(%%rax)\n\t"                   \
  "movq %%rbx, 8(%%rax)\n\t"                   \
  "movq %%rbp, 16(%%rax)\n\t"                  \
  "movq %%r12, 24(%%rax)\n\t"                  \
  "movq %%r13, 32(%%rax)\n\t"                  \
  "movq %%r14, 40(%%rax)\n\t"                  \
  "movq %%r15, 48(%%rax)\n\t"                  \
  "stmxcsr 120(%%rax)\n\t"                     \
  "subq $128, %%rsp\n\t"                       \
  "andq $-16, %%rsp\n\t"                       \
  "movq %%rsp, 112(%%rax)\n\t"                 \
  "call *%%r11\n\t"                            \
  "movq qn_entry_save64(%%rip), %%rax\n\t"     \
  "movq %%rsp, %%rcx\n\t"                      \
  "subq 112(%%rax), %%rcx\n\t"                 \
  "addq 0(%%rax), %%rcx\n\t"                   \
  "movq %%rcx, 56(%%rax)\n\t"                  \
  "movq %%rbx, 64(%%rax)\n\t"                  \
  "movq %%rbp, 72(%%rax)\n\t"                  \
  "movq %%r12, 80(%%rax)\n\t"                  \
  "movq %%r13, 88(%%rax)\n\t"                  \
  "movq %%r14, 96(%%rax)\n\t"                  \
  "movq %%r15, 104(%%rax)\n\t"                 \
  "stmxcsr 124(%%rax)\n\t"                     \
  "movq 112(%%rax), %%rsp\n\t"                 \
  "pushfq\n\t"                                 \
  "popq 128(%%rax)\n\t"                        \
  "cld\n\t"                                    \
  "ldmxcsr 120(%%rax)\n\t"                     \
  "movq 0(%%rax), %%rsp\n\t"                   \
  "movq 8(%%rax), %%rbx\n\t"                   \
  "movq 16(%%rax), %%rbp\n\t"                  \
  "movq 24(%%rax), %%r12\n\t"                  \
  "movq 32(%%rax), %%r13\n\t"                  \
  "movq 40(%%rax), %%r14\n\t"                  \
  "movq 48(%%rax), %%r15\n\t"
#define QN_ENTRY_CLOBBERS64 "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory", "cc", \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", \
  "xmm13", "xmm14", "xmm15"
#endif

inline EntryDamage callProcessEntry(QNProcessEntry entry, void* object) {
#if defined(QN_ENTRY_CHECKS_X64)
  EntrySave64 save{};
  EntrySave64* const outer = qn_entry_save64;
  qn_entry_save64 = &save;
  __asm__ volatile("movq %[entry], %%r11\n\t"
                   "movq %[object], %%rdi\n\t" QN_ENTRY_CALL64
                   :
                   : [entry] "r"(entry), [object] "r"(object)
                   : QN_ENTRY_CLOBBERS64);
  qn_entry_save64 = outer;
  return damageOf(save);
#elif defined(_WIN32) && defined(__i386__)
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
#if defined(QN_ENTRY_CHECKS_X64)
  EntrySave64 save{};
  EntrySave64* const outer = qn_entry_save64;
  qn_entry_save64 = &save;
  __asm__ volatile("movq %[entry], %%r11\n\t"
                   "movq %[object], %%rdi\n\t"
                   "movq %[event], %%rsi\n\t" QN_ENTRY_CALL64
                   :
                   : [entry] "r"(entry), [object] "r"(object), [event] "r"(event)
                   : QN_ENTRY_CLOBBERS64);
  qn_entry_save64 = outer;
  return damageOf(save);
#elif defined(_WIN32) && defined(__i386__)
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

}  // namespace refhost
