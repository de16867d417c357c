// Calls into the module: a record's process and event_handler entries,
// which the format makes plain cdecl functions taking the object first, and
// its other entries (the two dispatchers, getModuleProperties, makeModule),
// cdecl too, through one call that takes their arguments as words.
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
#include <string>

#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNRecords.h"

namespace refhost {

// What a call into an entry left different from before it. Measured on
// 32-bit Windows and x86-64 Linux; elsewhere always clean.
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
  "movq %%rax, %%rdx\n\t"                      \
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
// (The entry's result is left in RDX, which the code after the call does
// not touch.)
#define QN_ENTRY_CLOBBERS64 "rdx", QN_ENTRY_CLOBBERS64_BUT_RDX
#define QN_ENTRY_CLOBBERS64_BUT_RDX "rax", "rcx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory", "cc", \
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

// The other entries, the dispatchers and the two exports, checked the same
// way: their arguments each widened to a word, in order, and a float
// argument's bits both in its word (pushed on 32-bit Windows) and in
// `floatBits` (XMM0 on x86-64). The result comes back as a word.
struct EntryWords {
  uintptr_t word[6];
  const void* function;
  uint32_t floatBits;
};
// (The code reaches the fields by these offsets.)
static_assert(offsetof(EntryWords, function) == 6 * sizeof(uintptr_t) &&
              offsetof(EntryWords, floatBits) == 7 * sizeof(uintptr_t));

#if defined(QN_ENTRY_CHECKS_X64) || (defined(_WIN32) && defined(__i386__))
#define QN_ENTRY_CHECKS_WORDS 1
inline uintptr_t callWordsEntry(const EntryWords& w, EntryDamage& damage) {
  uintptr_t result = 0;
#if defined(QN_ENTRY_CHECKS_X64)
  EntrySave64 save{};
  EntrySave64* const outer = qn_entry_save64;
  qn_entry_save64 = &save;
  __asm__ volatile("movq 48(%[w]), %%r11\n\t"
                   "movd 56(%[w]), %%xmm0\n\t"
                   "movq 8(%[w]), %%rsi\n\t"
                   "movq 16(%[w]), %%rdx\n\t"
                   "movq 24(%[w]), %%rcx\n\t"
                   "movq 32(%[w]), %%r8\n\t"
                   "movq 40(%[w]), %%r9\n\t"
                   "movq 0(%[w]), %%rdi\n\t" QN_ENTRY_CALL64
                   : "=&d"(result)
                   : [w] "r"(&w)
                   : QN_ENTRY_CLOBBERS64_BUT_RDX);
  qn_entry_save64 = outer;
  damage = damageOf(save);
#else
  EntrySave save{};
  EntrySave* const outer = qn_entry_save;
  qn_entry_save = &save;
  __asm__ volatile(QN_ENTRY_SAVE
                   "pushl 20(%[w])\n\t"
                   "pushl 16(%[w])\n\t"
                   "pushl 12(%[w])\n\t"
                   "pushl 8(%[w])\n\t"
                   "pushl 4(%[w])\n\t"
                   "pushl 0(%[w])\n\t"
                   "movl $0x0BADC0DE, %%ecx\n\t"
                   "call *24(%[w])\n\t" QN_ENTRY_RESTORE
                   : "=&a"(result)
                   : [w] "r"(&w), [area] "i"(&qn_entry_save)
                   : "ecx", "edx", "memory", "cc");
  qn_entry_save = outer;
  damage = damageOf(save, 24);
#endif
  return result;
}
#endif

inline intptr_t callDispatcherEntry(QNCallback entry, void* record, int32_t opcode, int32_t index, int32_t value,
                                    void* ptr, float opt, EntryDamage& damage) {
#if defined(QN_ENTRY_CHECKS_WORDS)
  uint32_t bits = 0;
  static_assert(sizeof bits == sizeof opt);
  __builtin_memcpy(&bits, &opt, sizeof bits);
  const EntryWords w{{reinterpret_cast<uintptr_t>(record), static_cast<uintptr_t>(opcode),
                      static_cast<uintptr_t>(index), static_cast<uintptr_t>(value), reinterpret_cast<uintptr_t>(ptr),
                      bits},
                     reinterpret_cast<const void*>(entry),
                     bits};
  return static_cast<intptr_t>(callWordsEntry(w, damage));
#else
  damage = EntryDamage{};
  return entry(record, opcode, index, value, ptr, opt);
#endif
}

inline void* callMakeModule(QNMakeModuleFn make, int32_t index, int32_t type, QNCallback host, intptr_t handle,
                            EntryDamage& damage) {
#if defined(QN_ENTRY_CHECKS_WORDS)
  const EntryWords w{{static_cast<uintptr_t>(index), static_cast<uintptr_t>(type), reinterpret_cast<uintptr_t>(host),
                      static_cast<uintptr_t>(handle), 0, 0},
                     reinterpret_cast<const void*>(make),
                     0};
  return reinterpret_cast<void*>(callWordsEntry(w, damage));
#else
  damage = EntryDamage{};
  return make(index, type, host, handle);
#endif
}

inline int32_t callGetModuleProperties(QNGetModulePropertiesFn describe, int32_t index, QNModuleProperties* p,
                                       EntryDamage& damage) {
#if defined(QN_ENTRY_CHECKS_WORDS)
  const EntryWords w{{static_cast<uintptr_t>(index), reinterpret_cast<uintptr_t>(p), 0, 0, 0, 0},
                     reinterpret_cast<const void*>(describe),
                     0};
  // (Only the low 32 bits of the result register are the answer.)
  return static_cast<int32_t>(static_cast<uint32_t>(callWordsEntry(w, damage)));
#else
  damage = EntryDamage{};
  return describe(index, p);
#endif
}

// "ENTRY returns with ...; and ...", naming what the damage is.
std::string describeDamage(const std::string& entry, const EntryDamage& damage);

}  // namespace refhost
