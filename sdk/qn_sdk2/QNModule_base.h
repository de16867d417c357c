/// @file
/// QNModule_base, the base class of every module's audio-side object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QNMemberPointer.h"
#include "QNRecords.h"

class QNPin;

/// Base class of every module's audio-side object (makeModule type 1).
///
/// The object embeds its QNModStruct; the record's address is the object's
/// identity towards the host, so the object is neither copied nor moved. The
/// host drives it on its audio side through the record's dispatcher, process
/// and event_handler entries, never overlapping calls into one object. It
/// deletes itself on dispatcher opcode 1 (MOD_CLOSE).
///
/// Where the hooks are called from: the dispatcher entry calls
/// dispatcher(), which calls open, close, setSampleRate, setBlockSize,
/// getPinProperties, onOpcode8, onOpcode8Value and onOpcode12 by opcode
/// (MOD_*); the event_handler entry calls handleEvent(), which calls
/// onPinStatusChange, onEventType2 or a function scheduled with callAt by
/// event type (EV_*); the process entry calls the function installed with
/// setProcessFunction. All on the host's audio side.
class QNModule_base {
 public:
  /// Fills the record; no pins yet, a process function that does nothing.
  /// `host` is the host's callback (QNModStruct's HOST_* requests go
  /// there), `host_handle` the host's word, kept in the record.
  QNModule_base(QNCallback host, intptr_t host_handle) noexcept;
  /// Destroys the pins, last first (after MOD_CLOSE).
  virtual ~QNModule_base();

  QNModule_base(const QNModule_base&) = delete;
  QNModule_base& operator=(const QNModule_base&) = delete;

  /// Objects live on the C runtime's heap: a failed allocation makes
  /// makeModule answer null instead of throwing through the boundary.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // Virtual operations, in the slot order the host interface defines.

  /// A pin received an EV_PIN_STATUS event; its getStatus() is the new
  /// status (1 only for this call). From handleEvent. Does nothing.
  virtual void onPinStatusChange(QNPin* pin);
  /// Every event the host delivers (the record's event_handler entry), with
  /// the clock at its stamp: EV_PIN_STATUS, EV_TYPE2, EV_CALL_FUNCTION.
  virtual void handleEvent(QNTimedEvent* e);
  /// Every MOD_* opcode (the record's dispatcher entry); see the opcodes.
  virtual intptr_t dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr,
                              float opt);
  /// MOD_OPEN: the base's binds the pins (HOST_PIN_COUNT, then
  /// getPinProperties, HOST_PIN_BUFFER for sample pins); a module's runs it
  /// and installs its process function.
  virtual void open();
  /// MOD_CLOSE, just before the object deletes itself. Does nothing.
  virtual void close();
  /// Not called. Does nothing.
  virtual void reservedHook(int32_t a, int32_t b);
  /// MOD_SAMPLE_RATE: stores `rate` in the record.
  virtual void setSampleRate(float rate);
  /// MOD_BLOCK_SIZE: stores `size`, the samples of the blocks to come, in the record.
  virtual void setBlockSize(int32_t size);
  /// The record's sample rate (44100 until the host says).
  virtual float getSampleRate();
  /// The record's block size: in a process function, the samples of this block.
  virtual int32_t getBlockSize();
  /// Describes pin `index` (0, 1, ... in order) into `properties`; false for
  /// the first index not described, every index after it and negative ones.
  /// From MOD_GET_PIN_PROPERTIES and the base's open. The base's: false.
  virtual bool getPinProperties(int32_t index, QNPinProperties* properties);
  /// Not called. False.
  virtual bool reservedQueryA(int32_t a);
  /// Not called. False.
  virtual bool reservedQueryB(int32_t a);
  /// MOD_OPCODE_8. Does nothing.
  virtual void onOpcode8();
  /// MOD_OPCODE_8 with a positive `index`, after onOpcode8. Does nothing.
  virtual void onOpcode8Value(int32_t index);
  /// An EV_TYPE2 event: its stamp, `data1`, and `data2`'s low 16 bits as a
  /// signed number. From handleEvent. Does nothing.
  virtual void onEventType2(uint32_t time_stamp, int32_t data1, int16_t data2);
  /// MOD_OPCODE_12 with its `value`, `index` and `ptr` (valid for the call). Does nothing.
  virtual void onOpcode12(int32_t value, int32_t index, void* ptr);

  /// Every request to the host (HOST_* opcodes, with this object's record);
  /// 0 without a host callback.
  intptr_t callHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  /// The host's sample clock (HOST_SAMPLE_CLOCK); in a process function,
  /// the clock of the block's first sample.
  uint32_t SampleClock();

  /// The pin at an audio-side index. Not range-checked; see getPinCount.
  QNPin* getPin(int32_t index);
  /// The same, or null when the host counted no pin there: a host may count
  /// fewer audio-side pins than the module describes, or none.
  QNPin* findPin(int32_t index);
  /// Number of pins bound (the host's count at the last open).
  int32_t getPinCount() const { return m_pinCount; }
  /// Clears the record, then asks getPinProperties.
  bool queryPinProperties(int32_t index, QNPinProperties* properties);

  /// Installs `f` (a `void QN_CDECL f()` member of the module class) as the
  /// function the host calls for each block, and tells the host when it
  /// changes (HOST_PROCESS_CHANGED). A function declared without QN_CDECL
  /// does not build; a virtual one is refused (the host calls the record's
  /// word directly), with an assertion report where assertions are active.
  template <class F>
  void setProcessFunction(F f) {
    static_assert(QNIsProcessFunction<F>::value,
                  "a process function is `void QN_CDECL f()`, a member of the module class");
    installProcessFunction(static_cast<QNProcessFunction>(f));
  }
  /// The process function installed.
  const QNStoredProcessFunction& getProcessFunction() const { return m_processFunction; }

  /// Asks the host to hand an event back at `time_stamp` (not in the past)
  /// through handleEvent (HOST_ADD_EVENT).
  void addEvent(uint32_t time_stamp, int32_t event_type, int32_t data1, int32_t data2,
                intptr_t data3);
  /// Schedules a call of `f` (a `void QN_CDECL f()` member of the module
  /// class, virtual or not) on this object at `time_stamp` (an
  /// EV_CALL_FUNCTION event); only the code word travels, so `f` must need
  /// no adjustment.
  template <class F>
  void callAt(uint32_t time_stamp, F f) {
    static_assert(QNIsProcessFunction<F>::value,
                  "callAt takes `void QN_CDECL f()`, a member of the module class");
    scheduleCall(time_stamp, static_cast<QNProcessFunction>(f));
  }

  /// The record makeModule hands the host.
  QNModStruct* getRecord() { return &m_record; }

  /// Fills the library's one QNProcessInfo for this object (MOD_GET_PROCESS_INFO).
  QNProcessInfo* getProcessInfo();

  /// The host's callback, as the constructor received it.
  QNCallback qnaudioMaster;

 private:
  void installProcessFunction(QNProcessFunction f);
  void scheduleCall(uint32_t time_stamp, QNProcessFunction f);
  void QN_CDECL doNothing();
  void releasePins();

  QNModStruct m_record;
  QNPin* m_pins;
  int32_t m_pinCount;
  QNStoredProcessFunction m_processFunction;
};
