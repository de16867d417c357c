/// @file
/// Member-function pointers as the host sees them.
///
/// A process function (and an EV_CALL_FUNCTION target) is a member function
/// without arguments, cdecl on 32-bit Windows, whose first word is a code
/// address the host may call with the object's address. A library stores it in
/// one of two forms, chosen at compile time by QN_MEMBER_POINTER_FORM:
///   2: the compiler's own two words: code address (for a virtual function,
///      1 plus the byte offset of its virtual-table slot), then the adjustment
///      added to the object's address.
///   4: four words laid out here: code address, adjustment, virtual-base
///      pointer offset, virtual-base table index.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "QNAbi.h"
#include "QNRecords.h"

#if !defined(QN_MEMBER_POINTER_FORM)
#  error "QN_MEMBER_POINTER_FORM must be defined to 2 or 4 by the build"
#endif

class QNModule_base;

typedef void (QN_CDECL QNModule_base::*QNProcessFunction)();

/// The compiler's representation of QNProcessFunction (two words).
struct QNMemberPointerWords {
  uintptr_t code;
  intptr_t adjustment;
};
static_assert(sizeof(QNProcessFunction) == sizeof(QNMemberPointerWords),
              "two-word member-function pointers expected");

struct QNMemberPointer4 {
  uintptr_t code;
  int32_t adjustment;
  int32_t vbptr_offset;
  int32_t vbtable_index;
};

#if QN_ABI_32BIT
static_assert(sizeof(QNProcessFunction) == 8);
static_assert(sizeof(QNMemberPointer4) == 16);
#endif

inline QNMemberPointerWords qnWordsOf(QNProcessFunction f) noexcept {
  QNMemberPointerWords words;
  std::memcpy(&words, &f, sizeof words);
  return words;
}

/// A virtual function's code word is 1 plus its slot's offset in the virtual
/// table; member functions are at least 2-byte aligned, so real code words
/// are even.
inline bool qnIsVirtual(QNProcessFunction f) noexcept { return (qnWordsOf(f).code & 1u) != 0; }

/// True for `void QN_CDECL M::f()` with M a module class. On 32-bit Windows
/// a member function declared without QN_CDECL has another type (thiscall
/// takes `this` in ECX, where the host passes nothing), which the compiler
/// would convert without a word.
template <class F>
struct QNIsProcessFunction : std::false_type {};
template <class M>
struct QNIsProcessFunction<void (QN_CDECL M::*)()> : std::is_base_of<QNModule_base, M> {};

/// A member pointer to the function whose code word is `code`, adjustment 0.
inline QNProcessFunction qnFromCodeWord(uintptr_t code) noexcept {
  const QNMemberPointerWords words{code, 0};
  QNProcessFunction f;
  std::memcpy(&f, &words, sizeof f);
  return f;
}

#if QN_MEMBER_POINTER_FORM == 4
typedef QNMemberPointer4 QNStoredProcessFunction;
enum : int32_t { QN_PROCESS_CONVENTION = QN_PROCESS_CONVENTION_FOUR_WORD };

inline QNStoredProcessFunction qnStore(QNProcessFunction f) noexcept {
  const QNMemberPointerWords words = qnWordsOf(f);
  return QNStoredProcessFunction{words.code, static_cast<int32_t>(words.adjustment), 0, 0};
}
inline uintptr_t qnCodeWord(const QNStoredProcessFunction& f) noexcept { return f.code; }
inline bool qnSameFunction(const QNStoredProcessFunction& a,
                           const QNStoredProcessFunction& b) noexcept {
  if (a.code != b.code) return false;
  if (a.code == 0) return true;
  return a.adjustment == b.adjustment && a.vbptr_offset == b.vbptr_offset &&
         a.vbtable_index == b.vbtable_index;
}
#elif QN_MEMBER_POINTER_FORM == 2
typedef QNProcessFunction QNStoredProcessFunction;
enum : int32_t { QN_PROCESS_CONVENTION = QN_PROCESS_CONVENTION_TWO_WORD };

inline QNStoredProcessFunction qnStore(QNProcessFunction f) noexcept { return f; }
inline uintptr_t qnCodeWord(const QNStoredProcessFunction& f) noexcept {
  return qnWordsOf(f).code;
}
/// The language's own equality: same code word, and the same adjustment
/// unless both are null.
inline bool qnSameFunction(const QNStoredProcessFunction& a,
                           const QNStoredProcessFunction& b) noexcept {
  return a == b;
}
#else
#  error "QN_MEMBER_POINTER_FORM must be 2 or 4"
#endif
