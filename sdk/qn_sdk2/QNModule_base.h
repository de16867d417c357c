// Base class of every module's audio-side object (makeModule type 1).
//
// The object embeds its QNModStruct; the record's address is the object's
// identity towards the host, so the object is neither copied nor moved. The
// host drives it through the record's dispatcher, process and event_handler
// entries, never overlapping calls into one object. It deletes itself on
// dispatcher opcode 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QNMemberPointer.h"
#include "QNRecords.h"

class QNPin;

class QNModule_base {
 public:
  QNModule_base(QNCallback host, intptr_t host_handle) noexcept;
  virtual ~QNModule_base();

  QNModule_base(const QNModule_base&) = delete;
  QNModule_base& operator=(const QNModule_base&) = delete;

  // Objects live on the C runtime's heap: a failed allocation makes
  // makeModule answer null instead of throwing through the boundary.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // Virtual operations, in the slot order the host interface defines.
  virtual void onPinStatusChange(QNPin* pin);
  virtual void handleEvent(QNTimedEvent* e);
  virtual intptr_t dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr,
                              float opt);
  virtual void open();
  virtual void close();
  virtual void reservedHook(int32_t a, int32_t b);
  virtual void setSampleRate(float rate);
  virtual void setBlockSize(int32_t size);
  virtual float getSampleRate();
  virtual int32_t getBlockSize();
  // Describes pin `index` (0, 1, ... in order) into `properties`; false for
  // the first index not described, every index after it and negative ones.
  virtual bool getPinProperties(int32_t index, QNPinProperties* properties);
  virtual bool reservedQueryA(int32_t a);
  virtual bool reservedQueryB(int32_t a);
  virtual void onOpcode8();
  virtual void onOpcode8Value(int32_t index);
  virtual void onEventType2(uint32_t time_stamp, int32_t data1, int16_t data2);
  virtual void onOpcode12(int32_t value, int32_t index, void* ptr);

  // Every request to the host; 0 without a host callback.
  intptr_t callHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  uint32_t SampleClock();

  // The pin at an audio-side index. Not range-checked; see getPinCount.
  QNPin* getPin(int32_t index);
  // The same, or null when the host counted no pin there: a host may count
  // fewer audio-side pins than the module describes, or none.
  QNPin* findPin(int32_t index);
  // Number of pins in m_pins (the host's count at the last open).
  int32_t getPinCount() const { return m_pinCount; }
  // Clears the record, then asks getPinProperties.
  bool queryPinProperties(int32_t index, QNPinProperties* properties);

  // Installs `f` (a `void QN_CDECL f()` member of the module class) as the
  // function the host calls for each block, and tells the host when it
  // changes. A function declared without QN_CDECL does not build; a virtual
  // one is refused (the host calls the record's word directly), with an
  // assertion report where assertions are active.
  template <class F>
  void setProcessFunction(F f) {
    static_assert(QNIsProcessFunction<F>::value,
                  "a process function is `void QN_CDECL f()`, a member of the module class");
    installProcessFunction(static_cast<QNProcessFunction>(f));
  }
  const QNStoredProcessFunction& getProcessFunction() const { return m_processFunction; }

  // Asks the host to hand an event back at `time_stamp` (not in the past).
  void addEvent(uint32_t time_stamp, int32_t event_type, int32_t data1, int32_t data2,
                intptr_t data3);
  // Schedules a call of `f` (a `void QN_CDECL f()` member of the module
  // class, virtual or not) on this object at `time_stamp`; only the code
  // word travels, so `f` must need no adjustment.
  template <class F>
  void callAt(uint32_t time_stamp, F f) {
    static_assert(QNIsProcessFunction<F>::value,
                  "callAt takes `void QN_CDECL f()`, a member of the module class");
    scheduleCall(time_stamp, static_cast<QNProcessFunction>(f));
  }

  QNModStruct* getRecord() { return &m_record; }

  // Fills the library's one QNProcessInfo for this object (opcode 13).
  QNProcessInfo* getProcessInfo();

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
