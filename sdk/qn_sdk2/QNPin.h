// An audio-side pin: where its value lives, the status the host last gave it
// and, for sample pins, the host's buffer. Created all at once by the owning
// QNModule_base's open and destroyed with it.
#pragma once

#include <cstdint>

class QNModule_base;

class QNPin {
 public:
  QNPin() noexcept;
  virtual ~QNPin();

  QNPin(const QNPin&) = delete;
  QNPin& operator=(const QNPin&) = delete;

  void setup(QNModule_base* module, int32_t index, int32_t datatype, void* variable);
  QNModule_base* getModule() { return m_module; }

  // From an EV_PIN_STATUS event: the module sees the status in its
  // onPinStatusChange; status 1 lasts only for that call.
  void onStatusChange(int32_t status);
  // The requests below go to the host through the owning object; on a pin
  // that open created but did not bind they do nothing and answer 0.
  void transmitStatus(uint32_t sampleclock, int32_t status);
  bool isSet();
  void putValue(void* ptr, int32_t value);
  // The current sample of a DT_FSAMPLE pin; asks the host twice. 0 when
  // the clock lies outside the block that starts at the buffer's start.
  float getSample();
  // A bound DT_FSAMPLE pin's sample buffer (the host's, or whatever the
  // module's own variable holds); null for any other pin. A process
  // function reads or writes its first getBlockSize() samples.
  float* getSamples() const;

  int32_t getIndex() const { return m_index; }
  int32_t getStatus() const { return m_status; }
  int32_t getDatatype() const { return m_datatype; }
  void* getVariable() const { return m_variable; }
  // The pin's own storage, as the host-interface types lay it out.
  const void* getStorage() const { return &m_storage; }

 private:
  void* m_variable;
  QNModule_base* m_module;
  int32_t m_index;
  int32_t m_status;
  int32_t m_datatype;
  union Storage {
    int16_t int16;
    uint8_t boolean;
    float real;
    int32_t int32;
    float* samples;
  } m_storage;
};
