/// @file
/// Base class of every module's GUI-side object (makeModule type 2), and the
/// pin accessor QNGuiPin through which it reads and writes its pins' values.
///
/// The object embeds its QNGuiStruct, whose address is its identity towards
/// the host, so it is neither copied nor moved. The host drives it through the
/// record's dispatcher entry, one call at a time for the whole library (all GUI
/// objects share one accessor); a hook may be re-entered while it waits in a
/// host request, e.g. a pin write echoed back as opcode 7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <type_traits>

#include "QNRecords.h"
#include "QNText.h"

class QNGUI_base;

/// Stops the process for a GUI object without a host callback; out of line
/// and cold.
[[noreturn]] void qnMissingHostCallback() noexcept;

struct QNPoint {
  int32_t x;
  int32_t y;
};

/// A pin of a GUI object, by the index the host gives it. A plain value: it
/// holds no resource and does not own `owner`.
class QNGuiPin {
 public:
  int32_t getIndex() const { return index; }
  QNGUI_base* getOwner() const { return owner; }
  void init(int32_t p_index, QNGUI_base* p_owner) {
    index = p_index;
    owner = p_owner;
  }

  /// The pin's value as the host holds it (GUI_HOST_READ_PIN_VALUE), as an
  /// int32 (bool and integer pins) or the same 32 bits as a float.
  int32_t getValueInt();
  /// See getValueInt.
  float getValueFloat();
  /// Writes the pin's value in the host (GUI_HOST_WRITE_PIN_VALUE, the value
  /// in `value`); the host may report it back as opcode 7 before this returns.
  void setValueInt(int32_t v);
  /// The same for a float pin (the value in `opt`).
  void setValueFloat(float v);
  /// Copies of the host's text; empty when the host has none to give. They
  /// convert to the standard strings where a module wants those.
  QNText getValueText();
  QNWideText getValueWideText();
  /// Hands the host a zero-terminated text, valid for the call.
  void setValueText(const char* s);
  /// Anything with c_str(): a standard string, a QNText.
  template <class S, class = decltype(std::declval<const S&>().c_str())>
  void setValueText(const S& s) {
    setValueText(static_cast<const char*>(s.c_str()));
  }

  int32_t index;
  QNGUI_base* owner;

 private:
  uint32_t readSlot();
};

/// Base class of every module's GUI-side object (makeModule type 2): the
/// host calls its record's dispatcher on its user-interface side, which
/// calls the hooks below by opcode (GUI_*).
class QNGUI_base {
 public:
  QNGUI_base(QNCallback host, intptr_t host_handle) noexcept;
  virtual ~QNGUI_base();

  QNGUI_base(const QNGUI_base&) = delete;
  QNGUI_base& operator=(const QNGUI_base&) = delete;

  /// Objects live on the C runtime's heap: a failed allocation makes
  /// makeModule answer null instead of throwing through the boundary.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // Virtual operations, in the slot order the host interface defines; the
  // hooks for opcodes 6 and 7 stand last. Every hook is called by the host
  // on its user-interface side, through the record's dispatcher, one call
  // at a time for all GUI objects of the library. Pointers the host passes
  // are valid for the call only. A hook that writes a pin may be re-entered
  // through an echo: the host may report the write back (opcode 7) before
  // the write returns. The defaults do nothing (opcode 10's answers false).

  /// Every opcode (the base's runs the table below); neither module replaces it.
  virtual intptr_t dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr,
                              float opt);
  /// Opcode 0: the object is set up; `flag` is true when the index word is
  /// 1. The format does not say what the host means by the flag, nor
  /// whether a patch's stored pin values are in the slots by then; a module
  /// should work either way (kb_dblClkReset writes its default interval only
  /// when the flag is false and the slot holds 0). The reference host
  /// (qnhost's `init`) sends it when the script says, after what the script
  /// set before it.
  virtual void initialise(bool flag);
  /// Opcode 1, before the object deletes itself.
  virtual void close();
  /// Opcode 2: an index and a host record whose meaning is the host's.
  virtual void onGuiOpcode2(int32_t index, void* ptr);
  /// Opcodes 3, 4 and 5: a host record, a float and a point (index, value).
  virtual void onGuiOpcode3(void* ptr, float opt, QNPoint point);
  virtual void onGuiOpcode4(void* ptr, float opt, QNPoint point);
  virtual void onGuiOpcode5(void* ptr, float opt, QNPoint point);
  /// Opcodes 8 and 9: a host record.
  virtual void onGuiOpcode8(void* ptr);
  virtual void onGuiOpcode9(void* ptr);
  /// Opcode 10: a question; true answers 1.
  virtual bool onGuiOpcode10();
  /// Opcodes 11 and 12: an index.
  virtual void onGuiOpcode11(int32_t index);
  virtual void onGuiOpcode12(int32_t index);
  /// Opcode 6: the value and index words in that order, and a host record.
  virtual void onGuiOpcode6(int32_t value, int32_t index, void* ptr);
  /// Opcode 7: the pin `pin` names changed value in the host. `pin` is this
  /// call's own accessor, not the shared one of getPin. May arrive as the
  /// echo of this object's own write, inside that write.
  virtual void onGuiPinValueChanged(QNGuiPin& pin);

  /// Every request of the GUI side to the host. A null callback stops the
  /// process (with the assertion's report where assertions are active).
  intptr_t callHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) {
    if (qnaudioMaster == nullptr) qnMissingHostCallback();
    return qnaudioMaster(&m_record, opcode, index, value, ptr, opt);
  }
  /// Requests no module of this SDK sends: GUI_HOST_OPCODE_8 with index
  /// `a`, value `b` and `p`; 18, 19 and 20 with `p` (20: true when the host
  /// answers non-zero).
  void callHost8(int32_t a, int32_t b, void* p);
  /// See callHost8.
  void callHost18(void* p);
  /// See callHost8.
  void callHost19(void* p);
  /// See callHost8.
  bool callHost20(void* p);

  /// Re-aims the library's one shared accessor at (index, this) and returns
  /// it: finish with one pin before asking for the next.
  QNGuiPin& getPin(int32_t index) {
    s_sharedPin.init(index, this);
    return s_sharedPin;
  }

  /// The record makeModule hands the host.
  QNGuiStruct* getRecord() { return &m_record; }

  /// The host's callback, as the constructor received it.
  QNCallback qnaudioMaster;

 private:
  /// The library's one shared accessor, common to all its GUI objects.
  static QNGuiPin s_sharedPin;

  QNGuiStruct m_record;
};

/// The value accessors are inline: a pin read or write costs the module one
/// call of the host callback, as if written by hand.
inline uint32_t QNGuiPin::readSlot() {
  uint32_t slot = 0;
  owner->callHost(GUI_HOST_READ_PIN_VALUE, index, 0, &slot);
  return slot;
}

inline int32_t QNGuiPin::getValueInt() {
  const uint32_t bits = readSlot();
  int32_t v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline float QNGuiPin::getValueFloat() {
  const uint32_t bits = readSlot();
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline void QNGuiPin::setValueInt(int32_t v) { owner->callHost(GUI_HOST_WRITE_PIN_VALUE, index, v); }

inline void QNGuiPin::setValueFloat(float v) {
  owner->callHost(GUI_HOST_WRITE_PIN_VALUE, index, 0, nullptr, v);
}

/// The opcode table of QNGUI_base::dispatcher, for the object `self`. Where
/// Self is a final class, each hook named here is its overrider and is called
/// directly. (A class cannot hide a hook under another signature: the build
/// rejects that with -Woverloaded-virtual.)
template <class Self>
inline intptr_t qnDispatchGui(Self& self, int32_t opcode, int32_t index, int32_t value, void* ptr,
                              float opt) {
  // The host's most frequent call first.
  if (opcode == GUI_PIN_VALUE_CHANGED) {
    QNGuiPin pin{index, &self};
    self.onGuiPinValueChanged(pin);
    return 0;
  }
  switch (static_cast<uint32_t>(opcode)) {
    case GUI_INITIALISE:
      self.initialise(index == 1);
      return 0;
    case GUI_CLOSE:
      self.close();
      delete &self;
      return 1;
    case GUI_OPCODE_2:
      self.onGuiOpcode2(index, ptr);
      return 0;
    case GUI_OPCODE_3:
      self.onGuiOpcode3(ptr, opt, QNPoint{index, value});
      return 0;
    case GUI_OPCODE_4:
      self.onGuiOpcode4(ptr, opt, QNPoint{index, value});
      return 0;
    case GUI_OPCODE_5:
      self.onGuiOpcode5(ptr, opt, QNPoint{index, value});
      return 0;
    case GUI_OPCODE_6:
      self.onGuiOpcode6(value, index, ptr);
      return 0;
    case GUI_OPCODE_8:
      self.onGuiOpcode8(ptr);
      return 0;
    case GUI_OPCODE_9:
      self.onGuiOpcode9(ptr);
      return 0;
    case GUI_OPCODE_10:
      return self.onGuiOpcode10() ? 1 : 0;
    case GUI_OPCODE_11:
      self.onGuiOpcode11(index);
      return 0;
    case GUI_OPCODE_12:
      self.onGuiOpcode12(index);
      return 0;
    default:
      return 0;
  }
}

/// The record's dispatcher entry for objects of the final class GuiSide
/// (makeModule installs it). Like the base's entry it makes one call of the
/// object's dispatcher; when the class keeps the base's, that call is the
/// table above with the class's own hooks, compiled into the entry.
template <class GuiSide>
__attribute__((flatten)) intptr_t QN_CDECL qnGuiDispatcherEntry(void* record, int32_t opcode,
                                                                int32_t index, int32_t value,
                                                                void* ptr, float opt) noexcept {
  static_assert(std::is_final_v<GuiSide>, "only a final class's overriders are known");
  auto* object =
      static_cast<GuiSide*>(static_cast<QNGUI_base*>(static_cast<QNGuiStruct*>(record)->object));
  using BaseDispatcher = intptr_t (QNGUI_base::*)(int32_t, int32_t, int32_t, void*, float);
  if constexpr (std::is_same_v<decltype(&GuiSide::dispatcher), BaseDispatcher>)
    return qnDispatchGui(*object, opcode, index, value, ptr, opt);
  else
    return object->dispatcher(opcode, index, value, ptr, opt);
}
