/// @file
/// QNPin, a pin of an audio-side object.
#pragma once

#include <cstdint>

class QNModule_base;

/// An audio-side pin: where its value lives, the status the host last gave
/// it and, for sample pins, the host's buffer. Created all at once by the
/// owning QNModule_base's open and destroyed with it; used on the host's
/// audio side only.
class QNPin {
 public:
  QNPin() noexcept;
  virtual ~QNPin();

  QNPin(const QNPin&) = delete;
  QNPin& operator=(const QNPin&) = delete;

  /// Binds the pin (from open): its object, audio-side index, DT_* type and
  /// the module's variable for it, or null for the pin's own storage (a
  /// DT_FSAMPLE pin then asks the host for its buffer, HOST_PIN_BUFFER).
  void setup(QNModule_base* module, int32_t index, int32_t datatype, void* variable);
  /// The object the pin belongs to.
  QNModule_base* getModule() { return m_module; }

  /// From an EV_PIN_STATUS event: the module sees the status in its
  /// onPinStatusChange; status 1 lasts only for that call.
  void onStatusChange(int32_t status);
  // The requests below go to the host through the owning object; on a pin
  // that open created but did not bind they do nothing and answer 0.

  /// Tells the host the pin's status from `sampleclock` on (HOST_PIN_STATUS;
  /// not before the current clock, asserted).
  void transmitStatus(uint32_t sampleclock, int32_t status);
  /// Whether the host says the pin is set (HOST_PIN_QUERY).
  bool isSet();
  /// Hands the host a value for the pin (HOST_PIN_PUT).
  void putValue(void* ptr, int32_t value);
  /// The current sample of a DT_FSAMPLE pin; asks the host twice. 0 when
  /// the clock lies outside the block that starts at the buffer's start.
  float getSample();
  /// A bound DT_FSAMPLE pin's sample buffer (the host's, or whatever the
  /// module's own variable holds); null for any other pin. A process
  /// function reads or writes its first getBlockSize() samples, no more.
  float* getSamples() const;

  /// The pin's audio-side index.
  int32_t getIndex() const { return m_index; }
  /// The status the host last sent (0 at first; 0 again after a status 1 was seen).
  int32_t getStatus() const { return m_status; }
  /// The DT_* type it was bound with.
  int32_t getDatatype() const { return m_datatype; }
  /// Where the value lives: the module's variable or the pin's own storage.
  void* getVariable() const { return m_variable; }
  /// The pin's own storage, as the host-interface types lay it out.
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
