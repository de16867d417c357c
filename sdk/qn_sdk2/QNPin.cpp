#include "QNPin.h"

#include <cstdint>

#include "QNAssert.h"
#include "QNModule_base.h"
#include "QNRecords.h"

QNPin::QNPin() noexcept
    : m_variable(nullptr), m_module(nullptr), m_index(0), m_status(0), m_datatype(0) {
  m_storage.samples = nullptr;
}

QNPin::~QNPin() {}

void QNPin::setup(QNModule_base* module, int32_t index, int32_t datatype, void* variable) {
  m_module = module;
  m_index = index;
  m_datatype = datatype;
  m_variable = variable;
  m_status = 0;
  m_storage.samples = nullptr;
  // The module's own variable holds the value; nothing to ask the host.
  if (variable != nullptr) return;

  switch (datatype) {
    case DT_INT16:
      m_storage.int16 = 0;
      break;
    case DT_BOOL:
      m_storage.boolean = 0;
      break;
    case DT_FSAMPLE:
      m_storage.samples = reinterpret_cast<float*>(m_module->callHost(HOST_PIN_BUFFER, m_index));
      break;
    case DT_FLOAT:
      m_storage.real = 0.0f;
      break;
    case DT_INT32:
      m_storage.int32 = 0;
      break;
    default:
      return;  // no value location
  }
  m_variable = &m_storage;
}

void QNPin::onStatusChange(int32_t status) {
  m_status = status;
  m_module->onPinStatusChange(this);
  if (status == 1) m_status = 0;
}

// An unbound pin (open made it, but no description reached it) has no
// module to ask: its requests do nothing and answer 0.

void QNPin::transmitStatus(uint32_t sampleclock, int32_t status) {
  if (m_module == nullptr) return;
  QN_ASSERT_TEXT(qnClockAtOrAfter(sampleclock, m_module->SampleClock()),
                 "sampleclock >= m_module->SampleClock()", QN_SOURCE_PIN, 77);
  m_module->callHost(HOST_PIN_STATUS, m_index, status,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(sampleclock)));
}

bool QNPin::isSet() { return m_module != nullptr && m_module->callHost(HOST_PIN_QUERY, m_index) != 0; }

void QNPin::putValue(void* ptr, int32_t value) {
  if (m_module != nullptr) m_module->callHost(HOST_PIN_PUT, m_index, value, ptr);
}

float* QNPin::getSamples() const {
  if (m_module == nullptr || m_datatype != DT_FSAMPLE || m_variable == nullptr) return nullptr;
  return *static_cast<float* const*>(m_variable);
}

float QNPin::getSample() {
  QN_ASSERT(m_datatype == DT_FSAMPLE, QN_SOURCE_PIN, 125);
  const float* buffer = getSamples();
  if (buffer == nullptr) return 0.0f;
  const uint32_t start = static_cast<uint32_t>(m_module->callHost(HOST_PIN_BUFFER_START, m_index));
  const uint32_t now = m_module->SampleClock();
  // The host promises one block from the buffer's start: a clock outside it
  // (before the start, or a block or more past it) has no sample to read.
  const uint32_t offset = now - start;
  const int32_t block = m_module->getBlockSize();
  if (block <= 0 || offset >= static_cast<uint32_t>(block)) return 0.0f;
  return buffer[offset];
}
